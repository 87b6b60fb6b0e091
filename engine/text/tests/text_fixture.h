#pragma once
// The text tests' world: the test database mounted (styles "body", "title", "broken",
// "missing" and test-only ones, DejaVu Sans under the "font" scheme, the text corpus
// under "corpus"), a writeable
// scheme "scratch" over a temporary directory for fonts a test writes itself, and a
// scheme "counted" whose files count how often they are read.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/foundation/uri.h"
#include "engine/images/image.h"
#include "engine/text/testing/image_loader_stub.h"
#include "engine/text/text_style.h"
#include "engine/text/text_texture_private.h"

namespace engine::testing {

class TextFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces "scratch://font.ttf", the font of the style "scratch".
    void writeScratchFont(const std::string& bytes);
    // The shared data of a style through the manager, as the text-texture loader asks.
    static std::shared_ptr<TextStyleSharedData> loadStyle(const std::string& name);
    static URI styleUri(const std::string& name) { return URI("builtin", "text_style_sd/" + name); }
    // Whole reads of "counted://" files so far.
    static int countedReads();

    std::string m_scratchDir;
};

// Text textures over the test database, with the stand-in "image" loader.
class TextTextureFixture : public TextFixture {
public:
    // A fresh "builtin://empty_texttexture" with the style set (when it loads).
    static std::shared_ptr<TextTextureResourceInstance> makeText(const std::string& style);

protected:
    void SetUp() override;

    // setText and update, device scale and aspect 1.
    static void layOut(TextTextureResourceInstance& text, const std::string& utf8, const TextOptions& options,
                       bool force = false);

    ImageLoaderStub* m_images = nullptr;
};

// DejaVu Sans as the system installs it.
const std::string& dejaVuSansBytes();

// Compares an 8-bit image with tests/golden/<name>.png: at most 8 levels apart per
// pixel and at most 0.5% of the pixels differing. On a mismatch the actual image is
// written to the test temporary directory. ENGINE_TEXT_UPDATE_GOLDEN=1 rewrites the
// golden file instead, after an intended change.
void expectMatchesGolden(const Image& image, const std::string& name);
// The same for an RGBA image, with at most 1% of the samples differing.
void expectMatchesGoldenRgba(const Image& image, const std::string& name);

}  // namespace engine::testing
