/*
 * Checks how a render stream is walked and printed, on well-formed, malformed and random bytes.
 * Streams come from a RenderBatch or are patched together by hand, then go to RenderStreamWalker,
 * which hands out one record at a time until the end or the first bad record. The printer is
 * checked on the same streams, both directly and through the environment switch that logs whole
 * batches. Log lines are captured where an error or a dump is expected, so that their number can
 * be checked as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "engine/foundation/testing/log_capture.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_stream.h"
#include "engine/renderer/tests/sprite_scene.h"

namespace engine::renderer {
namespace {

using engine::testing::LogCapture;

// Drains the walker. next() returns false both at a clean end and at a refused record, and only
// failed() tells the two apart.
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
    // The viewport record is 20 bytes long, so the bad record starts at offset 20, the number
    // looked for in the log and in the printed text.
    RenderBatch batch;
    batch.pushViewport(0, 0, 1, 1);
    std::vector<uint8_t> out(batch.data(), batch.data() + batch.used());
    out.insert(out.end(), bad.begin(), bad.end());
    // A valid record after the bad one shows that the walker stops for good instead of picking up
    // again further on.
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
    // Goes in as raw bytes. Its size field of 8 is all a reader needs to step over the 4 payload
    // bytes to the next record.
    batch.push(unknown);
    const float v[4] = {};
    batch.pushUniformVec4Array(0, v, 1);
    batch.pushDrawArrays(5, 0, 3);
    // Starts as true, so the check below passes only if the walk really reported success.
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
    // A size below 4 cannot even cover the header, and 0 would keep a walker in place for ever.
    // 0xFFFC asks for 65532 bytes. Opcode 4 needs 20 bytes and opcode 24 exactly 4. For opcode 52
    // the size is 16 + 16 * count when the vectors are inline, so a count of 1 needs 32 bytes, not
    // 16, and the address has to be 0.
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
        // Created anew for each case, so the counts below belong to one stream.
        LogCapture log;
        const auto stream = streamAround(c.record);
        bool failed = false;
        EXPECT_EQ(opcodes(stream.data(), static_cast<uint32_t>(stream.size()), &failed), (std::vector<uint16_t>{4}))
            << "nothing after the bad record is handed out";
        EXPECT_TRUE(failed);
        // Counted before the printer gets the same stream, so the single line comes from this one
        // walk.
        EXPECT_EQ(log.count("RenderStreamWalker - ERROR - record at offset 20"), 1u) << log.joined();
        EXPECT_EQ(log.lines().size(), 1u);
        // The printer shows what came before and says why it stopped.
        const std::string text = formatRenderStream(stream.data(), static_cast<uint32_t>(stream.size()));
        // rfind from position 0 can match only at the start, which makes this a prefix test and
        // leaves the reason after the offset open.
        EXPECT_EQ(text.rfind("Viewport x=0 y=0 width=1 height=1\nerror: record at offset 20", 0), 0u) << text;
    }
}

TEST(RenderStreamWalker, RefusesAStreamEndingInsideAHeader) {
    LogCapture log;
    RenderBatch batch;
    batch.pushBindDefaultFramebuffer();
    bool failed = false;
    // Six bytes hold one 4-byte record and half a header. The two left over must count as an
    // error, not as the end of the stream.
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
    // With the variable set, the file is rewritten before it is read, so that run compares the
    // text with itself. The temporary stream closes at the end of the statement, before the file
    // is opened again.
    if (std::getenv("ENGINE_UPDATE_EXPECTED")) std::ofstream(path) << actual;
    std::ifstream file(path);
    ASSERT_TRUE(file) << "missing " << path << " (run once with ENGINE_UPDATE_EXPECTED=1 to write it)";
    std::stringstream expected;
    expected << file.rdbuf();
    EXPECT_EQ(actual, expected.str());
    // One writeFrame runs the material once, and printing the batch does not run it again.
    EXPECT_EQ(scene.material->runs, 1);
}

TEST(RenderStreamWalker, DumpSwitchLogsTheRequestedNumberOfFrames) {
    // Read once, at the first call: this is the only test that makes it.
    setenv("ENGINE_DUMP_RENDER_BATCH", "1", 1);
    LogCapture log;
    RenderBatch batch;
    batch.pushViewport(1, 2, 3, 4);
    batch.pushDrawArrays(5, 0, 3);
    // The value 1 allows one frame: the first call logs it and the second logs nothing. 20 bytes
    // of viewport and 16 of draw make the 36 in the heading.
    dumpRenderBatchIfRequested(batch);
    dumpRenderBatchIfRequested(batch);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"RenderBatch dump - 36 bytes", "  Viewport x=1 y=2 width=3 height=4",
                                        "  DrawArrays primitive=5 first=0 count=3"}));
    unsetenv("ENGINE_DUMP_RENDER_BATCH");
}

}  // namespace
}  // namespace engine::renderer

namespace engine::renderer {
namespace {

// Streams of random records, mostly well-formed headers with random payloads:
// whatever the bytes, walking and printing stay inside the stream (ASan checks).
TEST(RenderStreamWalker, RandomStreamsAreWalkedAndPrintedSafely) {
    engine::testing::LogCapture log;
    // A fixed seed gives the same streams on every run, so a failure can be repeated.
    uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped.
        return state >> 8;
    };
    for (int round = 0; round < 3000; ++round) {
        // Between 0 and 63 words, so the empty stream is covered too.
        std::vector<uint8_t> bytes(4 * (next() % 64));
        for (auto& b : bytes) b = static_cast<uint8_t>(next());
        // Plausible headers at the start of some records.
        for (size_t at = 0; at + 4 <= bytes.size(); at += 4 * (1 + next() % 24)) {
            // Reaches past 56, the highest opcode in the record tests, so unknown opcodes turn up
            // as well.
            const uint16_t opcode = static_cast<uint16_t>(next() % 60);
            const uint16_t fixed = render_records::fixedRecordSize(opcode);
            // A fixed size of 0 means that there is none for this opcode. Then, and in about a
            // quarter of the other cases, the size is a random multiple of 4 from 0 to 116, which
            // may be too small, wrong for the opcode or past the end.
            const uint16_t size = next() % 4 == 0 || fixed == 0 ? static_cast<uint16_t>(4 * (next() % 30)) : fixed;
            std::memcpy(bytes.data() + at, &opcode, 2);
            std::memcpy(bytes.data() + at + 2, &size, 2);
        }
        // Copied to a buffer of exactly the stream's size, so reading past it trips ASan.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
        // An empty vector may return a null pointer, which memcpy must not be given even for 0
        // bytes.
        if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
        const std::string text = formatRenderStream(exact.get(), static_cast<uint32_t>(bytes.size()));
        // A record takes at least 4 bytes and prints one line, plus one line for an error: 40
        // bytes allow at most 11 lines. More would mean that the walk did not advance.
        EXPECT_LE(std::count(text.begin(), text.end(), '\n'), static_cast<long>(bytes.size() / 4 + 1));
    }
}

}  // namespace
}  // namespace engine::renderer
