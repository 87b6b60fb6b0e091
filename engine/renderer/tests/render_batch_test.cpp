/*
 * Drives RenderBatch through pushes and resets, then checks its byte counts, its capacity and the
 * records read back from its buffer. Pushing doubles the capacity when a record doesn't fit, while
 * reset() empties the batch and judges how much the finished frame used, so capacity and the waste
 * count carry over between frames. The tests therefore fill first and reset second, and growTo()
 * reaches a chosen capacity without adding to the waste count.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/foundation/testing/log_capture.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_stream.h"

namespace engine::renderer {
namespace {

// Fills a frame with `bytes` (a multiple of 4) of 4-byte records.
void fill(RenderBatch& batch, uint32_t bytes) {
    // One 4-byte record per step, so 1000 bytes take 250 pushes; a count that is not a multiple of
    // 4 would overshoot to the next one.
    for (uint32_t i = 0; i < bytes; i += 4) batch.pushPopDebugGroup();
}

// Grows a fresh batch to `size` bytes and rewinds it.
void growTo(RenderBatch& batch, uint32_t size) {
    // Four bytes past half force the last doubling: for 65536, 32772 bytes no longer fit in 32768.
    // Growth starts at 16384 and doubles, so only 32768, 65536, 131072 and so on can be asked for.
    fill(batch, size / 2 + 4);
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_EQ(batch.size(), size);
    batch.reset();
    ASSERT_EQ(batch.size(), size) << "one reset never shrinks";
}

TEST(RenderBatch, FreshBatchHoldsNothing) {
    RenderBatch batch;
    EXPECT_EQ(batch.size(), 16384u);
    EXPECT_EQ(batch.used(), 0u);
    EXPECT_EQ(batch.wasteFrames(), 0);
    EXPECT_FALSE(batch.lastExecution.has_value());
    EXPECT_FALSE(batch.clearIfNothingDrawn);
    RenderStreamWalker walker(batch);
    RenderRecord record;
    EXPECT_FALSE(walker.next(record));
    EXPECT_FALSE(walker.failed());
}

TEST(RenderBatch, GrowsPastItsSizeKeepingEveryRecord) {
    RenderBatch batch;
    uint32_t pushed = 0;
    while (batch.used() < 16384) batch.pushBindFramebuffer(pushed++);
    // Each record takes 8 bytes, so 2048 of them fill the buffer exactly. A full buffer does not
    // grow until the next push.
    EXPECT_EQ(batch.size(), 16384u);
    batch.pushBindFramebuffer(pushed++);
    EXPECT_EQ(batch.size(), 32768u);
    EXPECT_EQ(batch.used(), 16392u);

    RenderStreamWalker walker(batch);
    RenderRecord record;
    uint32_t seen = 0;
    while (walker.next(record)) {
        ASSERT_EQ(record.opcode, static_cast<uint16_t>(RenderCommandType::BindFramebuffer));
        ASSERT_EQ(readRecord<render_records::BindFramebuffer>(record).name, seen) << "record " << seen;
        ++seen;
    }
    // next() returning false ends the loop, so failed() is checked to tell a clean end from a
    // broken stream.
    EXPECT_FALSE(walker.failed());
    EXPECT_EQ(seen, pushed);
}

TEST(RenderBatch, LargeRecordDoublesUntilItFits) {
    RenderBatch batch;
    // Leaves 4 bytes free, so the 64016-byte record needs 80396 in total, which 65536 still cannot
    // hold.
    fill(batch, 16380);
    const float vectors[4 * 4000] = {};
    ASSERT_TRUE(batch.pushUniformVec4Array(7, vectors, 4000));
    EXPECT_EQ(batch.size(), 131072u) << "16384 -> 32768 -> 65536 -> 131072";
    EXPECT_EQ(batch.used(), 16380u + 16 + 64000);
}

TEST(RenderBatch, ShrinksOnlyAfterSixtyWastefulFramesInARow) {
    engine::testing::LogCapture log;
    RenderBatch batch;
    growTo(batch, 65536);
    for (int frame = 1; frame <= 30; ++frame) {
        fill(batch, 1000);
        batch.reset();
    }
    // Exactly 30, because the reset inside growTo() followed a frame of 32772 bytes, over half the
    // buffer, and did not count.
    EXPECT_EQ(batch.wasteFrames(), 30);
    // One frame that uses more than half of the buffer restarts the count.
    fill(batch, 33000);
    batch.reset();
    EXPECT_EQ(batch.wasteFrames(), 0);

    for (int frame = 1; frame <= 59; ++frame) {
        fill(batch, 1000);
        batch.reset();
        ASSERT_EQ(batch.size(), 65536u) << "frame " << frame;
    }
    fill(batch, 1000);
    batch.reset();
    EXPECT_EQ(batch.size(), 32768u) << "the 60th wasteful reset shrinks";
    EXPECT_EQ(batch.wasteFrames(), 0);
    EXPECT_TRUE(
        log.contains("RenderBatch::reset() - Reclaiming wasted space, capacity before: 65536, capacity now: 32768"));

    // Never below 32768: a buffer of that size does not count frames at all.
    for (int frame = 0; frame < 70; ++frame) batch.reset();
    EXPECT_EQ(batch.size(), 32768u);
}

TEST(RenderBatch, WasteRuleCases) {
    struct Case {
        uint32_t size;        // buffer size, reached by growing and shrinking
        uint32_t frameUse;    // bytes each frame uses
        bool counts;          // the frame counts as wasteful
        uint32_t shrunkSize;  // size after 60 such frames
    };
    const Case cases[] = {
        // 36864 / 18432 is exactly 2: not wasteful.
        {36864, 18432, false, 36864},
        {36864, 18428, true, 32768},
        // Shrinks to the smallest 32768 + 2048 k holding the frame.
        {131072, 34000, true, 34816},
        {131072, 34816, true, 34816},
        {131072, 34820, true, 36864},
        // A frame that used nothing counts (no division by zero).
        {65536, 0, true, 32768},
        // Less than 16384 bytes spare: not wasteful, whatever the ratio.
        {32768, 0, false, 32768},
    };
    // The shrunk sizes follow from rounding up: 34000 is 1232 above 32768, so one step of 2048
    // gives 34816, while 34820 is 2052 above and needs two, giving 36864.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size << "/" << c.frameUse);
        engine::testing::LogCapture log;
        RenderBatch batch;
        if (c.size == 36864) {
            // 131072 shrunk by 60 frames of 36000 bytes.
            growTo(batch, 131072);
            // Doubling never lands on 36864, so it is reached by shrinking, which also returns the
            // waste count to zero before the measured frames.
            for (int i = 0; i < 60; ++i) {
                fill(batch, 36000);
                batch.reset();
            }
        } else if (c.size > 16384) {
            growTo(batch, c.size);
        }
        ASSERT_EQ(batch.size(), c.size);
        fill(batch, c.frameUse);
        batch.reset();
        EXPECT_EQ(batch.wasteFrames(), c.counts ? 1 : 0);
        // Starts at 1 because the frame above was the first of the 60.
        for (int i = 1; i < 60; ++i) {
            fill(batch, c.frameUse);
            batch.reset();
        }
        EXPECT_EQ(batch.size(), c.shrunkSize);
    }
}

TEST(RenderBatch, ResetEmptiesLastExecutionButKeepsClearIfNothingDrawn) {
    RenderBatch batch;
    batch.clearIfNothingDrawn = true;
    batch.pushViewport(0, 0, 1, 1);
    batch.lastExecution = RenderBatch::Execution{3, 20, 16384};
    batch.reset();
    EXPECT_FALSE(batch.lastExecution.has_value());
    EXPECT_TRUE(batch.clearIfNothingDrawn);
    EXPECT_EQ(batch.used(), 0u);
}

TEST(RenderBatch, DebugTextIsTerminatedPaddedAndCut) {
    RenderBatch batch;
    batch.pushDebugGroup("abc");    // 3 + terminator: 8 bytes
    batch.pushDebugMarker("abcd");  // 4 + terminator, padded: 12 bytes
    batch.pushDebugGroup(nullptr);  // empty text: 8 bytes
    const std::string longText(70000, 'x');
    batch.pushDebugMarker(longText.c_str());
    RenderStreamWalker walker(batch);
    RenderRecord record;
    std::vector<uint16_t> sizes;
    while (walker.next(record)) sizes.push_back(record.size);
    EXPECT_FALSE(walker.failed()) << walker.error();
    // Each size is a 4-byte header plus the text and its terminator, rounded up to 4. The long
    // text is cut so that the record ends at 0xFFFC, the largest multiple of 4 a 16-bit size can
    // hold.
    EXPECT_EQ(sizes, (std::vector<uint16_t>{8, 12, 8, 0xFFFC}));
    const uint8_t* text = batch.data() + 8;
    // The literal is split because a hex escape takes every hex digit after it, and "abcd" would
    // be read as part of \x00. The bytes 0c 00 are the record size, 12, low byte first.
    EXPECT_EQ(std::memcmp(text,
                          "\x19\x00\x0c\x00"
                          "abcd\0\0\0\0",
                          12),
              0);
}

TEST(RenderBatch, Vec4ArrayBeyondARecordIsRefused) {
    engine::testing::LogCapture log;
    RenderBatch batch;
    std::vector<float> vectors(4 * (RenderBatch::kMaxVec4ArrayCount + 1));
    EXPECT_FALSE(batch.pushUniformVec4Array(1, vectors.data(), RenderBatch::kMaxVec4ArrayCount + 1));
    EXPECT_FALSE(batch.pushUniformVec4Array(1, vectors.data(), -1));
    EXPECT_FALSE(batch.pushUniformVec4Array(1, nullptr, 2));
    EXPECT_EQ(batch.used(), 0u);
    EXPECT_EQ(log.count("RenderBatch::pushUniformVec4Array - ERROR"), 3u);
    // The largest accepted count. The total below is this one record, 16 bytes plus 16 per vector,
    // so the refused calls left nothing behind.
    EXPECT_TRUE(batch.pushUniformVec4Array(1, vectors.data(), RenderBatch::kMaxVec4ArrayCount));
    EXPECT_EQ(batch.used(), 16u + 16u * RenderBatch::kMaxVec4ArrayCount);
}

}  // namespace
}  // namespace engine::renderer
