// Texts in the sample bundle's own styles, through its asset database as the
// application mounts it: a wrapped text breaks between words, at the language's
// break characters.
#include <gtest/gtest.h>

#include <string>

#include "engine/files/dedaro_db.h"
#include "engine/files/dedaro_resolver.h"
#include "engine/files/files.h"
#include "engine/localization/lstring.h"
#include "engine/resources/resources.h"
#include "engine/text/testing/image_loader_stub.h"
#include "engine/text/text_layout.h"
#include "engine/text/text_style.h"
#include "engine/text/text_texture_private.h"

namespace engine {
namespace {

class SampleWrapping : public ::testing::Test {
protected:
    void SetUp() override {
        Dedaro& dedaro = Dedaro::get();
        dedaro.initialize(Dedaro::English, Dedaro::English, Dedaro::UnitedStates,
                          std::make_shared<TypeResolver>(std::vector<std::string>{"iphone"}));
        auto db = DirectoryDedaroDb::create(std::string(ENGINE_SAMPLE_BUNDLE_DIR) + "/engine_sd.dedarodb");
        ASSERT_TRUE(db);
        ASSERT_TRUE(dedaro.mount(db));
        // The default manifest's "engine" scheme reads the mounted databases.
        Files::instance().applyManifest(Files::Manifest());
        testing::ImageLoaderStub::install();
    }
};

// Each line of the wrapped text is whole words of it: it starts at the text's start
// or after a space, and ends at its end or before one.
TEST_F(SampleWrapping, BodyTextBreaksBetweenWords) {
    const std::string sentence = "The quick brown fox jumps over the lazy dog and keeps running far away";
    auto text = std::static_pointer_cast<TextTextureResourceInstance>(
        TextTextureResource::fastCastShared(Resources::get().load(URI("builtin", "empty_texttexture"))));
    ASSERT_TRUE(text);
    text->setStyle("body");
    ASSERT_EQ(text->getStyle(), "body");
    TextOptions options;
    options.height = 24;
    options.wrapping = 150;
    text->setText(localization::lstring(sentence), options, 1.0f, 1.0f);
    text->update(options, false);
    const TextLayoutState& layout = text->layout();
    ASSERT_GT(layout.lines.size(), 2u);
    size_t searchFrom = 0;
    for (const TextLine& line : layout.lines) {
        std::string words;
        for (const auto& run : line.runs)
            for (const TextGlyphPlacement& placement : run) words.push_back(char(placement.codePoint));
        while (!words.empty() && words.back() == ' ') words.pop_back();
        while (!words.empty() && words.front() == ' ') words.erase(words.begin());
        SCOPED_TRACE(words);
        const size_t at = sentence.find(words, searchFrom);
        ASSERT_NE(at, std::string::npos);
        EXPECT_TRUE(at == 0 || sentence[at - 1] == ' ');
        const size_t end = at + words.size();
        EXPECT_TRUE(end == sentence.size() || sentence[end] == ' ');
        searchFrom = end;
    }
}

}  // namespace
}  // namespace engine
