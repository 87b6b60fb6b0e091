#pragma once
// Text styles. A style is a named, per-language entry of the asset database: a font,
// a size, an optional outline, the characters it pre-renders and the language's
// line-break characters. Loading one builds its shared data: a FreeType face opened
// through AGG's font engine with AGG's glyph cache, a second FreeType face on the
// same font bytes for HarfBuzz (AGG keeps its own face private), sizes scaled to the
// display, and, when the style asks for it, one glyph atlas of all its characters.
// Every text of the style shares that object; it is mutable (texts set its size
// before measuring) and main-thread only. TextStyles is the registry through which
// scripts and text controls load styles by name; it only remembers them weakly.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/math.h"
#include "engine/resources/resource.h"

namespace engine {

class TrueTypeFontResource;

// One character's glyph record in an atlas or a measured-glyph map.
struct TextGlyphInfo {
    uint32_t codePoint = 0;
    // The glyph's pixel bounds from the glyph cache.
    Rect<float> glyphBounds{};
    // In an atlas: the packed cell. In a measured-glyph map: a rectangle of the cell's
    // size centred on (0, 0).
    Rect<float> cell{};
    Vector2<float> texCoordMin{};
    Vector2<float> texCoordMax{};
    // Measured-glyph maps only: the glyph's box plus its outline, in pixels.
    Vector2<float> measuredSize{};
};

using TextGlyphMap = std::map<uint32_t, TextGlyphInfo>;

class TextStyleSharedData : public Resource {
    ENGINE_CLASS(TextStyleSharedData)
public:
    // Fields, font engine and shaping font: text_style_private.h.
    struct Impl;

    TextStyleSharedData(ResourceLoader* loader, const URI& uri);
    ~TextStyleSharedData() override;

    Impl& impl() { return *m_impl; }
    const Impl& impl() const { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

// Builds shared data for URIs "builtin://text_style_sd/<name>". Registered under no
// name: the text-texture loader passes it explicitly.
class TextStyleSharedDataLoader : public ResourceLoader {
    ENGINE_CLASS(TextStyleSharedDataLoader)
public:
    static TextStyleSharedDataLoader& instance();

    Result load(Resources& resources, const Lookup& lookup, const URI& requested, const URI& file,
                const ResourceOptions& options) override;
};

class TextStyles {
public:
    // The style loaded from "builtin://text_styles/<name>" through the style loader;
    // empty when it cannot be loaded (the registry is then left as it was).
    static std::shared_ptr<Resource> load(const std::string& name);
    // Unloads that URI from the manager and forgets the name.
    static void unload(const std::string& name);

    // The loader of "text_styles/" URIs. The text-texture module installs its loader
    // here; until one is installed every load fails.
    static void setStyleLoader(ResourceLoader* loader);
};

// The style name of a "builtin://text_style_sd/<name>" or "builtin://text_styles/<name>"
// URI: everything after the first "/" of the path; empty when there is nothing.
std::string styleNameOf(const URI& uri);

// The display's scale for every style: computed at the first style load of the
// process from "display.size" and "display.scale", then kept.
float computeFontScale();

}  // namespace engine
