#include "engine/foundation/block_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define BLOCK_POOL_TEST_ASAN 1
#include <sanitizer/asan_interface.h>
#endif

namespace engine {
namespace {

uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

struct Block {
    uint8_t* at;
    size_t bytes;
};

// Fills each block with its own byte, so that overlapping blocks show.
void fill(const std::vector<Block>& blocks) {
    for (size_t i = 0; i < blocks.size(); ++i) std::memset(blocks[i].at, int(i & 0xFF), blocks[i].bytes);
}

void expectIntact(const std::vector<Block>& blocks) {
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Block& b = blocks[i];
        const bool intact = std::all_of(b.at, b.at + b.bytes, [&](uint8_t v) { return v == (i & 0xFF); });
        ASSERT_TRUE(intact) << "block " << i << " of " << b.bytes << " bytes was overwritten";
    }
}

TEST(ActorLayoutPool, BlocksFollowEachOtherInTheOrderTheyWereAskedFor) {
    BlockPool pool;
    // An actor, its actions and their small arrays, as a scene makes them: each block
    // starts where the one before ended, except that a line-sized one starts a line,
    // and the bytes skipped to reach it serve the next request of their size.
    struct Step {
        size_t bytes;
        size_t offset;
    };
    const Step steps[] = {{320, 0},  {88, 320},  {40, 416}, {104, 464}, {8, 576},
                          {96, 592}, {320, 704}, {16, 688}, {64, 1024}, {1, 1088}};
    char* first = nullptr;
    for (const Step& step : steps) {
        auto* block = static_cast<char*>(pool.allocate(step.bytes));
        if (!first) first = block;
        EXPECT_EQ(size_t(block - first), step.offset) << step.bytes;
    }
    EXPECT_EQ(address(first) % BlockPool::kLine, 0u);
    EXPECT_EQ(pool.chunkBytes(), BlockPool::kChunkBytes);
}

TEST(ActorLayoutPool, BlocksAreAlignedDisjointAndIntactAcrossChunks) {
    BlockPool pool;
    // Mixed sizes, enough to fill several chunks; line-sized ones must start a line
    // whether carved fresh, carved after an odd size, or taken from a free list.
    const size_t sizes[] = {1, 16, 17, 48, 64, 65, 128, 200, 320, 576, 1000, BlockPool::kMaxBlock};
    std::vector<Block> blocks;
    for (size_t i = 0; i < 24000; ++i) {
        const size_t bytes = sizes[i % std::size(sizes)];
        blocks.push_back({static_cast<uint8_t*>(pool.allocate(bytes)), bytes});
    }
    EXPECT_GE(pool.chunkBytes(), 3 * BlockPool::kChunkBytes);
    fill(blocks);
    expectIntact(blocks);
    // Free every other block and ask again: reused and fresh blocks keep the rules.
    for (size_t i = 0; i < blocks.size(); i += 2) pool.release(blocks[i].at, blocks[i].bytes);
    for (size_t i = 0; i < blocks.size(); i += 2) {
        blocks[i].at = static_cast<uint8_t*>(pool.allocate(blocks[i].bytes));
    }
    fill(blocks);
    expectIntact(blocks);
    for (const Block& b : blocks) {
        EXPECT_EQ(address(b.at) % BlockPool::kGranule, 0u);
        const size_t rounded = (b.bytes + BlockPool::kGranule - 1) / BlockPool::kGranule * BlockPool::kGranule;
        if (rounded % BlockPool::kLine == 0) {
            ASSERT_EQ(address(b.at) % BlockPool::kLine, 0u) << b.bytes;
        }
        EXPECT_TRUE(pool.owns(b.at));
    }
    EXPECT_EQ(pool.liveBlocks(), blocks.size());
    for (const Block& b : blocks) pool.release(b.at, b.bytes);
    EXPECT_EQ(pool.liveBlocks(), 0u);
}

TEST(ActorLayoutPool, SteadyChurnReusesBlocksInsteadOfGrowing) {
    BlockPool pool;
    // A scene that makes and drops the same objects every frame must not grow the
    // pool: freed blocks come back (under the sanitizer after their quarantine).
    std::vector<size_t> grown;
    for (int frame = 0; frame < 40; ++frame) {
        std::vector<Block> blocks;
        for (size_t i = 0; i < 1500; ++i) {
            const size_t bytes = 16 + (i % 7) * 48;
            blocks.push_back({static_cast<uint8_t*>(pool.allocate(bytes)), bytes});
        }
        for (const Block& b : blocks) pool.release(b.at, b.bytes);
        grown.push_back(pool.chunkBytes());
    }
    EXPECT_EQ(grown[15], grown.back());
    EXPECT_EQ(pool.liveBlocks(), 0u);
}

TEST(ActorLayoutPool, AFreedBlockReturnsToItsOwnSizeClass) {
    BlockPool pool;
    void* a = pool.allocate(100);
    pool.release(a, 100);
    // Push the block through the quarantine a sanitizer build keeps.
    std::vector<void*> others;
#if defined(BLOCK_POOL_TEST_ASAN)
    for (size_t i = 0; i < BlockPool::kQuarantineBlocks; ++i) others.push_back(pool.allocate(16));
    for (void* other : others) pool.release(other, 16);
    others.clear();
#endif
    // Another class does not take it; any size of its own 16-byte class does.
    void* wrongClass = pool.allocate(120);
    EXPECT_NE(wrongClass, a);
    void* sameClass = pool.allocate(97);
    EXPECT_EQ(sameClass, a);
    pool.release(wrongClass, 120);
    pool.release(sameClass, 97);
}

TEST(ActorLayoutPool, ServesOnlyWhatItsClassesHold) {
    EXPECT_FALSE(BlockPool::serves(0));
    EXPECT_TRUE(BlockPool::serves(1));
    EXPECT_TRUE(BlockPool::serves(BlockPool::kMaxBlock));
    EXPECT_FALSE(BlockPool::serves(BlockPool::kMaxBlock + 1));
    BlockPool pool;
    auto heap = std::make_unique<char[]>(64);
    EXPECT_FALSE(pool.owns(heap.get()));
    pool.release(nullptr, 64);
    EXPECT_EQ(pool.liveBlocks(), 0u);
}

TEST(ActorLayoutPool, ThreadsShareOnePool) {
    BlockPool pool;
    std::vector<std::vector<void*>> kept(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kept.size(); ++t) {
        threads.emplace_back([&pool, &mine = kept[t], t] {
            for (int i = 0; i < 4000; ++i) {
                void* block = pool.allocate(64);
                std::memset(block, int(t), 64);
                if (i % 2)
                    pool.release(block, 64);
                else
                    mine.push_back(block);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<void*> distinct;
    for (size_t t = 0; t < kept.size(); ++t) {
        for (void* block : kept[t]) {
            EXPECT_EQ(static_cast<uint8_t*>(block)[63], t);
            distinct.insert(block);
        }
    }
    EXPECT_EQ(distinct.size(), 4u * 2000u);
    EXPECT_EQ(pool.liveBlocks(), distinct.size());
    for (void* block : distinct) pool.release(block, 64);
}

#if defined(BLOCK_POOL_TEST_ASAN)
TEST(ActorLayoutPool, FreedBlocksArePoisonedAndAFreeTwiceAborts) {
    BlockPool pool;
    auto* block = static_cast<char*>(pool.allocate(96));
    EXPECT_FALSE(__asan_region_is_poisoned(block, 96));
    pool.release(block, 96);
    // The whole block, its first bytes included: a call through a stale object's
    // table pointer is caught too.
    EXPECT_TRUE(__asan_address_is_poisoned(block));
    EXPECT_TRUE(__asan_address_is_poisoned(block + 95));
    EXPECT_DEATH(pool.release(block, 96), "freed twice");
}
#endif

}  // namespace
}  // namespace engine
