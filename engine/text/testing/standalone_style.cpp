/*
 * Builds a text style from font bytes by filling in its private data by hand and then running
 * prepareStyle on it, with made-up URIs standing in for the names a log line would show.
 */
#include "engine/text/testing/standalone_style.h"

#include <fstream>
#include <iterator>

#include "engine/text/text_style_private.h"

namespace engine::testing {

std::shared_ptr<TextStyleSharedData> makeStandaloneStyle(std::string fontBytes, const StandaloneStyleSpec& spec) {
    auto style = std::make_shared<TextStyleSharedData>(&TextStyleSharedDataLoader::instance(),
                                                       URI("builtin", "text_style_sd/standalone"));
    TextStyleSharedData::Impl& d = style->impl();
    d.styleName = "standalone";
    d.fontUri = URI("memory", "standalone.ttf");
    d.font = std::make_shared<TrueTypeFontResource>(&TrueTypeFontResourceLoader::instance(), d.fontUri,
                                                    std::move(fontBytes));
    style->addDependency(d.font);
    // Drops the fraction: a size of 24.9 becomes 24.
    d.fontSize = uint32_t(spec.size);
    d.outlineSize = spec.outline;
    d.prebuiltAtlas = spec.prebuiltAtlas;
    d.characters = spec.characters;
    d.breakCharacters = spec.breakCharacters;
    // Comes last because it works from the fields set above.
    if (!prepareStyle(*style, style->getUri().toString())) return nullptr;
    return style;
}

std::string readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // An unreadable path and an empty file both give an empty string, so a caller cannot tell them
    // apart.
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace engine::testing
