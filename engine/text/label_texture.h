#pragma once
// The picture side of a label: its text and format, the texture scale worked out
// from the screen and the UI camera, the texture made through the resource
// manager's "image" data loads, and the size in UI units that follows from it.
// The Label control holds one; it stands here without the window classes.

#include <memory>
#include <optional>
#include <string>

#include "engine/foundation/math.h"
#include "engine/text/text_format.h"

namespace engine {

class TextureResource;

class LabelTexture {
public:
    LabelTexture();
    ~LabelTexture();
    LabelTexture(const LabelTexture&) = delete;
    LabelTexture& operator=(const LabelTexture&) = delete;

    // Image pixels per UI unit averaged over x and y, from the screen size in
    // pixels, the display scale and the camera's world size; empty when the screen
    // size is not positive or the world size has a component that is 0 or not finite
    // (no scale can be had: the label then renders nothing).
    static std::optional<float> textureScaleFor(const Vector2<int>& screen, float displayScale,
                                                const Vector2<float>& worldSize);

    // Sets the scale (and its inverse) and renders again.
    void setTextureScale(float scale);
    float getTextureScale() const { return m_textureScale; }
    float getInverseTextureScale() const { return m_inverseTextureScale; }

    // Renders again when the text differs; false when it did not.
    bool setText(const std::string& text);
    const std::string& getText() const { return m_text; }
    void setFormat(const TextFormat& format);
    const TextFormat& getFormat() const { return m_format; }

    // Lets the current texture go, then makes the picture of the text; an empty text
    // has no texture and size (0, 0).
    void update();
    void release();

    const std::shared_ptr<TextureResource>& getTexture() const { return m_texture; }
    // The picture's size in UI units: its pixel size times the inverse scale.
    Vector2<float> getSize() const { return *m_size; }
    // How many textures have been made, for tests.
    int getRenderCount() const { return m_renders; }

private:
    TextFormat m_format;
    std::string m_text;
    float m_textureScale = 1.0f;
    float m_inverseTextureScale = 1.0f;
    std::shared_ptr<TextureResource> m_texture;
    // Shared with the texture's generator, which may run again after a lost context
    // and may outlive this object.
    std::shared_ptr<Vector2<float>> m_size;
    int m_renders = 0;
};

}  // namespace engine
