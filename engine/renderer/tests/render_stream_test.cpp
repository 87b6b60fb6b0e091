#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/foundation/testing/log_capture.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_stream.h"
#include "engine/renderer/tests/sprite_scene.h"

namespace engine::renderer {
namespace {

using engine::testing::LogCapture;

std::vector<uint16_t> opcodes(const uint8_t* data, uint32_t used, bool* failed = nullptr) {
    RenderStreamWalker walker(data, used);
    RenderRecord record;
    std::vector<uint16_t> out;
    while (walker.next(record)) out.push_back(record.opcode);
    if (failed) *failed = walker.failed();
    return out;
}

// A stream of a viewport record, then `bad` (a raw record), then a draw.
std::vector<uint8_t> streamAround(const std::vector<uint8_t>& bad) {
    RenderBatch batch;
    batch.pushViewport(0, 0, 1, 1);
    std::vector<uint8_t> out(batch.data(), batch.data() + batch.used());
    out.insert(out.end(), bad.begin(), bad.end());
    RenderBatch tail;
    tail.pushDrawArrays(5, 0, 3);
    out.insert(out.end(), tail.data(), tail.data() + tail.used());
    return out;
}

TEST(RenderStreamWalker, WalksRecordsInOrderAndPassesOverUnknownOpcodes) {
    RenderBatch batch;
    batch.pushBindDefaultFramebuffer();
    batch.pushDebugMarker("frame");
    // An opcode from a later format: handed out so executors can pass over it.
    const uint8_t unknown[8] = {99, 0, 8, 0, 1, 2, 3, 4};
    batch.push(unknown);
    const float v[4] = {};
    batch.pushUniformVec4Array(0, v, 1);
    batch.pushDrawArrays(5, 0, 3);
    bool failed = true;
    EXPECT_EQ(opcodes(batch.data(), batch.used(), &failed), (std::vector<uint16_t>{1, 25, 99, 52, 19}));
    EXPECT_FALSE(failed);
    EXPECT_EQ(formatRenderBatch(batch),
              "BindDefaultFramebuffer\n"
              "InsertDebugMarker \"frame\"\n"
              "Unknown opcode=99 size=8\n"
              "UniformVec4Array location=0 count=1 v=(0 0 0 0)\n"
              "DrawArrays primitive=5 first=0 count=3\n");
}

TEST(RenderStreamWalker, RefusesMalformedRecordsLogsOnceAndStops) {
    struct Case {
        const char* name;
        std::vector<uint8_t> record;
    };
    const Case cases[] = {
        {"size 0", {4, 0, 0, 0}},
        {"size 2", {4, 0, 2, 0}},
        {"size not a multiple of 4", {10, 0, 6, 0, 0, 0, 0, 0}},
        {"runs past the end", {4, 0, 0xFC, 0xFF, 0, 0, 0, 0}},
        {"shorter than its opcode's record", {4, 0, 8, 0, 0, 0, 0, 0}},
        {"longer than its opcode's record", {24, 0, 8, 0, 0, 0, 0, 0}},
        {"text without terminator", {25, 0, 8, 0, 'a', 'b', 'c', 'd'}},
        {"text record without text", {23, 0, 4, 0}},
        {"vector count that does not match the size", {52, 0, 16, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"vectors behind an address", {52, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"negative vector count", {52, 0, 16, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const auto stream = streamAround(c.record);
        bool failed = false;
        EXPECT_EQ(opcodes(stream.data(), static_cast<uint32_t>(stream.size()), &failed),
                  (std::vector<uint16_t>{4})) << "nothing after the bad record is handed out";
        EXPECT_TRUE(failed);
        EXPECT_EQ(log.count("RenderStreamWalker - ERROR - record at offset 20"), 1u) << log.joined();
        EXPECT_EQ(log.lines().size(), 1u);
        // The printer shows what came before and says why it stopped.
        const std::string text = formatRenderStream(stream.data(), static_cast<uint32_t>(stream.size()));
        EXPECT_EQ(text.rfind("Viewport x=0 y=0 width=1 height=1\nerror: record at offset 20", 0), 0u) << text;
    }
}

TEST(RenderStreamWalker, RefusesAStreamEndingInsideAHeader) {
    LogCapture log;
    RenderBatch batch;
    batch.pushBindDefaultFramebuffer();
    bool failed = false;
    EXPECT_EQ(opcodes(batch.data(), 6, &failed), (std::vector<uint16_t>{1}));
    EXPECT_TRUE(failed);
    EXPECT_EQ(log.count("RenderStreamWalker - ERROR"), 1u);
}

TEST(RenderStreamWalker, SpritePassPrintsAsTheCheckedInText) {
    SpriteScene scene;
    RenderBatch batch;
    scene.writeFrame(batch);
    const std::string actual = formatRenderBatch(batch);
    const std::string path = std::string(ENGINE_RENDERER_TEST_DATA) + "/sprite_pass.txt";
    if (std::getenv("ENGINE_UPDATE_EXPECTED")) std::ofstream(path) << actual;
    std::ifstream file(path);
    ASSERT_TRUE(file) << "missing " << path << " (run once with ENGINE_UPDATE_EXPECTED=1 to write it)";
    std::stringstream expected;
    expected << file.rdbuf();
    EXPECT_EQ(actual, expected.str());
    EXPECT_EQ(scene.material->runs, 1);
}

TEST(RenderStreamWalker, DumpSwitchLogsTheRequestedNumberOfFrames) {
    // Read once, at the first call: this is the only test that makes it.
    setenv("ENGINE_DUMP_RENDER_BATCH", "1", 1);
    LogCapture log;
    RenderBatch batch;
    batch.pushViewport(1, 2, 3, 4);
    batch.pushDrawArrays(5, 0, 3);
    dumpRenderBatchIfRequested(batch);
    dumpRenderBatchIfRequested(batch);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"RenderBatch dump - 36 bytes",
                                                     "  Viewport x=1 y=2 width=3 height=4",
                                                     "  DrawArrays primitive=5 first=0 count=3"}));
    unsetenv("ENGINE_DUMP_RENDER_BATCH");
}

}  // namespace
}  // namespace engine::renderer
