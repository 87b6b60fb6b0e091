#pragma once
// A label shows one line of UTF-8 text in a TextFormat. Its picture is drawn by the
// label rasteriser at the display's pixel density and shown as the sprite's
// texture, and the label sizes itself to the picture, so that it is always exactly
// as large as its text. The texture scale (image pixels per unit of the UI camera's
// world) is worked out once, when the label is created; sizes stay in UI units.
// Labels take no input.

#include <string>

#include "engine/text/label_texture.h"
#include "engine/text/text_format.h"
#include "engine/ui/control.h"

namespace engine {

class Label : public Control {
    ENGINE_CLASS(Label)
public:
    Label() = default;
    ~Label() override;

    // The control's, then no input, no text and scale 1: a text set before spawning
    // is lost, the format stays.
    void initialize() override;
    // The window's, then the texture scale from the engine's screen size,
    // "display.scale" and the root window's camera, then the first render. Without a
    // root window, a screen size or a camera with a usable world size it logs, keeps
    // scale 1 and renders nothing until the text or the format changes.
    void created() override;
    // Lets the picture go, then the actor's.
    void destroy() override;
    // As the control's, but input stays off.
    void enable() override;

    // Copies the whole format and renders again.
    void setFormat(const TextFormat& format);
    const TextFormat& getFormat() const { return picture.getFormat(); }
    // Renders again when the text differs from the current one.
    void setText(const std::string& text);
    const std::string& getText() const { return picture.getText(); }

    // The old picture goes, then the new one is made and the label takes its size;
    // an empty text leaves no texture and size (0, 0).
    void updateTexture();
    // Detaches the picture from the sprite and lets it go.
    void releaseTexture();

    float getTextureScale() const { return picture.getTextureScale(); }
    float getInverseTextureScale() const { return picture.getInverseTextureScale(); }
    // How many pictures have been made, for tests.
    int getRenderCount() const { return picture.getRenderCount(); }

private:
    // Drops the sprite's texture (the picture or the window's white one), so the old
    // picture is gone before a new one is made.
    void detachTexture();
    // Shows the picture just made and takes its size.
    void showPicture();

    LabelTexture picture;
};

}  // namespace engine
