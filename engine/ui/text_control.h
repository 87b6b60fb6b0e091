#pragma once
// The Text control shows a localized string laid out from TrueType fonts. It owns a
// text texture of its own that lays the string out in a text style and makes the
// glyph (and outline) textures; the control turns the texture's quads into a
// triangle mesh, draws it with the builtin text materials and sizes itself to the
// laid-out text. Glyphs are rasterised at the density at which they reach the
// screen: the device scale comes from the root window's UI camera, worked out at
// the first text or options change that finds a usable camera.
// Nothing is laid out until the control has both a text and options.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/math.h"
#include "engine/text/text_layout.h"
#include "engine/ui/control.h"

namespace engine {

class TextTextureResource;
class VertexDescription;

namespace localization {
class lstring;
}

struct TextFx {
    bool drop_shadow = false;
    Vector2<float> shadow_offset{1.0f, -1.0f};
    Color<float> shadow_color{0, 0, 0, 1};
};

class Text : public Control {
    ENGINE_CLASS(Text)
public:
    Text();
    ~Text() override;

    // The window's, then no input, the text material and an empty dynamic mesh.
    void created() override;

    // Takes the style's shared data (an unknown style changes nothing) and rebuilds
    // the mesh from the texture's current quads.
    void setStyle(const std::string& name);
    // Empty without a text texture or a style.
    const std::string& getStyle() const;

    // Stored; laid out once options have been given. A text of more than
    // kMaxTextLength code points is refused with a log line: false, the old text stays.
    bool setText(const localization::lstring& text);
    const localization::lstring& getText() const;

    // Options are cleaned first (non-finite numbers take their defaults), then
    // compared with the stored ones: only layout-relevant changes lay the text out
    // again, a colour change alone only sets the material constants.
    void setOptions(const TextOptions& options);
    const TextOptions& getOptions() const;
    int32_t getAlign() const;
    float getHeight() const;
    float getLineSpacing() const;
    int32_t getTabSpacing() const;
    int32_t getWrapping() const;

    // The scale localization applied to the text; 1 without a text texture.
    float getLocalizedScale() const;
    // Lays the text out again at `scale` when it is below the current localized
    // scale, so that several texts can share the smallest one.
    void setMatchLocalizedScale(float scale);

    // A change switches the material (shadowed or plain) and sets the constants.
    void setFx(const TextFx& fx);
    const TextFx& getFx() const;

    // Vertical pixels per UI unit, and the horizontal ones over the vertical, from
    // the root window's UI camera and the engine's screen. False (and (1, 1)) when
    // something it needs is missing or unusable.
    bool calculateTextureDeviceScale();
    Vector2<float> getDeviceScale() const;

    // Null when the builtin load failed.
    const std::shared_ptr<TextTextureResource>& getTextTexture() const;
    // How many layouts have run, for tests.
    int getLayoutCount() const;

    // Vertex position (3 floats) and texture coordinates (2 floats), 20 bytes.
    static const VertexDescription& meshDescription();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace engine
