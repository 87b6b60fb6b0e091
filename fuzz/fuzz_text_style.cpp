// Font bytes of any kind through a text style: the faces are opened (AGG's font engine
// and the shaping face), a small style atlas is built and rasterised, a text's own
// atlas is measured, packed and rasterised, and a short text is shaped. A style is
// either refused or fully usable; an accepted atlas keeps every cell inside it.
#include <hb.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/foundation/log.h"
#include "engine/images/image.h"
#include "engine/text/glyph_atlas.h"
#include "engine/text/testing/standalone_style.h"
#include "engine/text/text_style_private.h"

namespace {

void checkCells(const engine::TextGlyphMap& cells, engine::Vector2<int> size) {
    for (const auto& [codePoint, info] : cells) {
        if (info.cell.min.x < 0 || info.cell.min.y < 0 || info.cell.max.x > float(size.x) ||
            info.cell.max.y > float(size.y)) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dbg::setEchoToStderr(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    engine::testing::StandaloneStyleSpec spec;
    spec.size = 16.0f;
    spec.outline = 1.0f;
    spec.prebuiltAtlas = true;
    spec.characters = {'A', 'O', 'g', '%', 0x300, 0x10300, 0x416};
    auto style = engine::testing::makeStandaloneStyle(std::string(reinterpret_cast<const char*>(data), size), spec);
    if (!style) return 0;
    engine::TextStyleSharedData::Impl& d = style->impl();
    if (!d.shapingFont || d.atlasWidth > 1024 || d.atlasHeight > 1024) std::abort();
    checkCells(d.glyphMap, {d.atlasWidth, d.atlasHeight});
    engine::Image image;
    engine::renderStyleAtlas(*style, engine::RenderTypeGlyph, image);
    engine::renderStyleAtlas(*style, engine::RenderTypeOutline, image);

    engine::TextAtlasState text;
    text.style = style;
    text.text = text.atlasCharacters = {'W', 'a', 'g', 0x416};
    text.fontSize = 12.0f;
    text.outlineWidth = 1.0f;
    engine::findCharacterSizes(text, true);
    if (engine::buildTextAtlas(text, true)) {
        checkCells(text.atlas, text.textureSize);
        engine::renderTextAtlas(text, engine::RenderTypeOutline, image);
    }

    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, "AVg\xD0\x96", -1, 0, -1);
    hb_shape(d.shapingFont, buffer, nullptr, 0);
    hb_buffer_destroy(buffer);
    return 0;
}
