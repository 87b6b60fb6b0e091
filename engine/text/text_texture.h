#pragma once
// Text textures: one laid-out text of one style, the quads that show it and up to
// two 8-bit textures, its glyphs and their outlines. The same class stands for a
// style as a whole ("builtin://text_styles/<name>"): when the style pre-builds an
// atlas, that resource's textures are the style-wide atlases every text of the style
// shares. Any other text gets an atlas of its own characters or one picture of
// itself. Textures are never edited: each new picture is a new texture made through
// the resource manager (key "image", an image generator), and the old one is let go.
// Text controls use "builtin://empty_texttexture", a fresh object per request.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/math.h"
#include "engine/resources/resource.h"
#include "engine/text/glyph_atlas.h"
#include "engine/text/text_layout.h"

namespace engine {

class Image;
class TextureResource;

namespace localization {
class lstring;
}

// What a texture made from data with the key "image" is given: it fills the image
// with the picture, on creation and again whenever the texture is rebuilt.
using ImageGenerator = std::function<void(Image&)>;

class TextTextureResource : public Resource {
    ENGINE_CLASS(TextTextureResource)
public:
    using RenderType = TextRenderType;

    using Resource::Resource;

    // Takes the shared data of the style loaded by name; an unknown style changes
    // nothing.
    virtual void setStyle(const std::string& name) = 0;
    virtual const std::string& getStyle() const = 0;
    // Points, after update.
    virtual Vector2<float> getSize() const = 0;
    virtual const std::vector<TextQuad>& getQuads() const = 0;
    // The glyph texture for RenderTypeGlyph, the outline texture for RenderTypeOutline;
    // empty for any other value or when there is none.
    virtual std::shared_ptr<TextureResource> getTexture(int32_t type) const = 0;
    virtual std::shared_ptr<TextStyleSharedData> getSharedData() const = 0;
    virtual float getLocalizedScale() const = 0;
    // A scale the localized scale is lowered to when it is smaller; 0 for none.
    virtual void setMatchLocalizedScale(float scale) = 0;
    // Measures the text's glyphs; update lays it out. Nothing happens without a style.
    virtual void setText(const localization::lstring& text, const TextOptions& options, float deviceScale,
                         float deviceAspect) = 0;
    // Lays the text out, makes or keeps its textures and builds the quads.
    virtual void update(const TextOptions& options, bool forceRepack) = 0;
};

// "builtin://empty_texttexture" (registered by name) and "builtin://text_styles/<name>"
// (passed explicitly by TextStyles).
class TextTextureResourceLoader : public ResourceLoader {
    ENGINE_CLASS(TextTextureResourceLoader)
public:
    static TextTextureResourceLoader& instance();

    Result load(Resources& resources, const Lookup& lookup, const URI& requested, const URI& file,
                const ResourceOptions& options) override;
};

}  // namespace engine
