/*
 * Turns a label's text, format and scale into a texture. The setters store their value and end in
 * update(), which drops the old texture and gives the resource manager a closure that draws the
 * picture; setText skips this when the text is unchanged. The closure also writes the size in UI
 * units, so the size is known only once it has run.
 */
#include "engine/text/label_texture.h"

#include <any>
#include <cmath>

#include "engine/foundation/log.h"
#include "engine/images/image.h"
#include "engine/resources/gpu_resources.h"
#include "engine/resources/resources.h"
#include "engine/text/label_rasteriser.h"
#include "engine/text/text_texture.h"

namespace engine {

LabelTexture::LabelTexture() : m_size(std::make_shared<Vector2<float>>()) {}

LabelTexture::~LabelTexture() { release(); }

std::optional<float> LabelTexture::textureScaleFor(const Vector2<int>& screen, float displayScale,
                                                   const Vector2<float>& worldSize) {
    if (screen.x <= 0 || screen.y <= 0) return std::nullopt;
    if (!std::isfinite(worldSize.x) || !std::isfinite(worldSize.y) || worldSize.x == 0 || worldSize.y == 0)
        return std::nullopt;
    // Pixels per unit on each axis, summed here and halved below: an 800x600 screen over a 400x300
    // world at display scale 1 gives 2 + 2, so 2.
    const float d = displayScale * screen.x / worldSize.x + displayScale * screen.y / worldSize.y;
    if (!std::isfinite(d) || d <= 0) return std::nullopt;
    return d / 2;
}

void LabelTexture::setTextureScale(float scale) {
    m_textureScale = scale;
    m_inverseTextureScale = 1.0f / scale;
    update();
}

bool LabelTexture::setText(const std::string& text) {
    if (text == m_text) return false;
    m_text = text;
    update();
    return true;
}

void LabelTexture::setFormat(const TextFormat& format) {
    m_format = format;
    update();
}

void LabelTexture::release() {
    if (!m_texture) return;
    // Moved out first, so m_texture is already null while unload runs and a second release returns
    // at once.
    std::shared_ptr<TextureResource> texture = std::move(m_texture);
    Resources::get().unload(texture);
}

void LabelTexture::update() {
    release();
    // A fresh cell: a generator of an older texture must not size this one.
    m_size = std::make_shared<Vector2<float>>();
    if (m_text.empty()) return;
    // The generator keeps its own copies, so it can draw again after a lost context
    // whatever has become of this object.
    ImageGenerator generator = [text = m_text, format = m_format, scale = m_textureScale,
                                inverse = m_inverseTextureScale, size = m_size](Image& image) {
        // A refused drawing leaves the size cell as it was, (0, 0) on a first run.
        if (!renderTextToImage(image, text, format, scale)) return;
        *size = {image.getSize().x * inverse, image.getSize().y * inverse};
    };
    ++m_renders;
    m_texture = TextureResource::fastCastShared(
        Resources::get().loadFromData("image", std::any(std::move(generator)), OptionValue()));
}

}  // namespace engine
