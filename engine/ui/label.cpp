/*
 * Shows a text as a window whose material carries the picture's texture. Each change follows one
 * order: take the texture off the material, change the picture, then put the new texture and size
 * on the window. created adds the scale that fits the text to the screen and the root window's
 * camera.
 */
#include "engine/ui/label.h"

#include <optional>

#include "engine/foundation/device_info.h"
#include "engine/foundation/log.h"
#include "engine/renderer/material.h"
#include "engine/scene/camera.h"
#include "engine/scene/engine.h"
#include "engine/ui/root_window.h"

ENGINE_CLASS_IMPL(engine::Label, engine::Control)

namespace engine {

Label::~Label() = default;

void Label::initialize() {
    Control::initialize();
    // Follows the base call, so that a label starts without input whatever the base has set;
    // enable keeps it that way by not calling the base version.
    setReceiveInput(false);
    detachTexture();
    // Neither call renders: the text is empty by then.
    picture.setText("");
    picture.setTextureScale(1.0f);
}

void Label::created() {
    Control::created();
    RootWindow* root = getRootWindow();
    if (!root) {
        dbg::print(
            "Error! Label::created - Trying to create a Label without having a root window, resolution "
            "independent text may not function correctly");
        return;
    }
    const Engine* engine = getEngine();
    // A missing engine counts as a screen of size zero, so both cases end in the message below and
    // the scale stays at the 1 set by initialize.
    const Vector2<int> screen = engine ? engine->getScreenSize() : Vector2<int>{0, 0};
    if (screen.x <= 0 || screen.y <= 0) {
        dbg::print(
            "Error! Label::initialize - Trying to create a Label without the framebuffer size set on the "
            "engine, resolution independent text may not function correctly");
        return;
    }
    const float displayScale = DeviceInfo::instance().getFloat("display.scale").value_or(1.0f);
    const Camera* camera = root->getCamera();
    // A world size with a zero component would give an infinite scale: it counts as
    // no camera.
    const std::optional<float> scale =
        camera ? LabelTexture::textureScaleFor(screen, displayScale, camera->getWorldSize()) : std::nullopt;
    if (!scale) {
        dbg::print(
            "Error! Label::initialize - Trying to create a Label without a window camera, resolution "
            "independent text may not function correctly");
        return;
    }
    detachTexture();
    picture.setTextureScale(*scale);
    showPicture();
}

void Label::destroy() {
    // Comes before the base call because detaching the texture goes through the window's material
    // binding.
    releaseTexture();
    Control::destroy();
}

void Label::enable() {
    setReceiveInput(false);
    callControlCallback(getOnEnable());
}

void Label::setFormat(const TextFormat& format) {
    detachTexture();
    picture.setFormat(format);
    showPicture();
}

void Label::setText(const std::string& text) {
    // Setting the same text again costs no new picture; updateTexture has no such check and always
    // updates it.
    if (text == getText()) return;
    detachTexture();
    picture.setText(text);
    showPicture();
}

void Label::updateTexture() {
    detachTexture();
    picture.update();
    showPicture();
}

void Label::releaseTexture() {
    detachTexture();
    picture.release();
}

void Label::detachTexture() {
    const std::shared_ptr<MaterialBinding>& binding = getMaterialBinding();
    if (binding && binding->textures[0]) setTexture(0, nullptr);
}

void Label::showPicture() {
    if (const std::shared_ptr<TextureResource>& texture = picture.getTexture()) setTexture(0, texture);
    // Runs even when there is no texture, so the window takes the picture's size in that case too;
    // slot 0 was already emptied by detachTexture.
    setSize(picture.getSize());
}

}  // namespace engine
