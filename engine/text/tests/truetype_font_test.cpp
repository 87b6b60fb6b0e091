/*
 * Exercises font files loaded through the resource manager: sharing a loaded font, trying again
 * after a missing file, an empty file, and the reported memory size. The fixture supplies the URI
 * schemes, one that counts its reads and one backed by a directory the tests write to. Results are
 * kept in local pointers, so the fonts compared are alive together.
 */
#include "engine/text/truetype_font.h"

#include <gtest/gtest.h>

#include "engine/foundation/testing/log_capture.h"
#include "engine/resources/resources.h"
#include "engine/text/tests/text_fixture.h"

namespace engine {
namespace {

using testing::LogCapture;
using TrueTypeFont = testing::TextFixture;

std::shared_ptr<TrueTypeFontResource> loadFont(const URI& uri) {
    return TrueTypeFontResource::fastCastShared(Resources::get().load(uri));
}

TEST_F(TrueTypeFont, TwoLoadsShareOneObjectAndOneRead) {
    auto first = loadFont("counted://DejaVuSans.ttf");
    ASSERT_TRUE(first);
    auto second = loadFont("counted://DejaVuSans.ttf");
    EXPECT_EQ(first, second);
    // A second read would mean the cached object was missed, even if the bytes came out equal.
    EXPECT_EQ(countedReads(), 1);
    EXPECT_EQ(first->getBytes(), testing::dejaVuSansBytes());
    EXPECT_EQ(first->getUri().toString(), "counted://DejaVuSans.ttf");

    // Through the loader by name as well, as a style asks for its font.
    auto byLoader = TrueTypeFontResource::fastCastShared(
        Resources::get().load(URI("counted://DejaVuSans.ttf"), &TrueTypeFontResourceLoader::instance()));
    EXPECT_EQ(byLoader, first);
    EXPECT_EQ(countedReads(), 1);
}

TEST_F(TrueTypeFont, AMissingFileLeavesNoEntryAndIsTriedAgain) {
    Resources& resources = Resources::get();
    // Taken before the failing load, to show that it leaves no object behind.
    const size_t alive = resources.getAliveCount();
    LogCapture log;
    EXPECT_FALSE(loadFont("scratch://later.ttf"));
    EXPECT_TRUE(log.contains("TrueTypeFontResourceLoader::load - Unable to load TTF 'scratch://later.ttf'."))
        << log.joined();
    EXPECT_EQ(resources.getAliveCount(), alive);
    EXPECT_FALSE(resources.findLoaded(URI("scratch://later.ttf")));

    writeScratchFont("bytes");
    // The helper writes font.ttf, so the file is renamed to the name that was missing before.
    std::rename((m_scratchDir + "/font.ttf").c_str(), (m_scratchDir + "/later.ttf").c_str());
    auto font = loadFont("scratch://later.ttf");
    ASSERT_TRUE(font);
    EXPECT_EQ(font->getBytes(), "bytes");
}

TEST_F(TrueTypeFont, AZeroLengthFileLoadsAndFailsOnlyInTheStyle) {
    writeScratchFont("");
    auto font = loadFont("scratch://font.ttf");
    ASSERT_TRUE(font);
    EXPECT_EQ(font->getLength(), 0u);

    LogCapture log;
    EXPECT_FALSE(loadStyle("scratch"));
    // The loader accepts empty bytes; the failure surfaces when the style opens its font.
    EXPECT_TRUE(log.contains(
        "TextStyleSharedDataLoader::load - Could not initialize AGG engine with 'builtin://text_style_sd/scratch'."))
        << log.joined();
}

TEST_F(TrueTypeFont, MemorySizeDoesNotCountTheBytes) {
    writeScratchFont("");
    auto empty = loadFont("scratch://font.ttf");
    auto large = loadFont("font://DejaVuSans.ttf");
    ASSERT_TRUE(empty && large);
    // Makes sure the two files differ greatly in size, or equal memory sizes would prove little.
    EXPECT_GT(large->getLength(), 100000u);
    EXPECT_EQ(large->getMemorySize(), empty->getMemorySize());
}

}  // namespace
}  // namespace engine
