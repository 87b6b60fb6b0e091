// The small-block pool under the Lua state's allocator: blocks by size class,
// found again by address after Lua shrank them, and the heap past the pool's sizes
// or its reserved range.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "engine/lua/block_pool.h"
#include "engine/lua/lua_state.h"

namespace engine::lua {
namespace {

constexpr size_t kReserve = size_t(16) << 20;

TEST(ValuePool, EverySizeGetsABlockThatHoldsItAndComesBackToItsClass) {
    BlockPool pool(kReserve);
    for (size_t bytes = 1; bytes <= BlockPool::kMaxBlock + 64; ++bytes) {
        void* block = pool.allocate(bytes);
        ASSERT_NE(block, nullptr) << bytes;
        std::memset(block, 0xA5, bytes);
        EXPECT_EQ(pool.owns(block), bytes <= BlockPool::kMaxBlock) << bytes;
        if (pool.owns(block)) {
            EXPECT_GE(pool.capacityOf(block), bytes);
            EXPECT_LT(pool.capacityOf(block), bytes + BlockPool::kGranule);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
        }
        pool.release(block);
        // The class hands its last freed block out first.
        void* again = pool.allocate(bytes);
        if (pool.owns(block)) {
            EXPECT_EQ(again, block) << bytes;
        }
        pool.release(again);
    }
}

TEST(ValuePool, LiveBlocksNeverOverlap) {
    BlockPool pool(kReserve);
    std::vector<std::pair<char*, size_t>> blocks;
    for (int round = 0; round < 3000; ++round) {
        const size_t bytes = 1 + (round * 37) % BlockPool::kMaxBlock;
        auto* block = static_cast<char*>(pool.allocate(bytes));
        std::memset(block, round & 0xFF, bytes);
        blocks.push_back({block, bytes});
        // Free every third block as we go, so classes reuse what they freed.
        if (round % 3 == 2) {
            pool.release(blocks[blocks.size() - 2].first);
            blocks.erase(blocks.end() - 2);
        }
    }
    std::set<std::pair<char*, char*>> spans;
    for (const auto& [block, bytes] : blocks) spans.insert({block, block + bytes});
    char* end = nullptr;
    for (const auto& [begin, stop] : spans) {
        EXPECT_GE(begin, end);
        end = stop;
    }
    for (const auto& block : blocks) pool.release(block.first);
}

TEST(ValuePool, AShrunkBlockFreedUnderItsSmallerSizeReturnsToItsOwnClass) {
    BlockPool pool(kReserve);
    // Lua keeps the block of a shrinking vector and later frees it under the
    // smaller size: the pool goes by the block's address, not that size.
    void* big = pool.allocate(200);
    pool.release(big);
    EXPECT_EQ(pool.allocate(200), big);
    void* small = pool.allocate(24);
    EXPECT_NE(small, big);
    pool.release(big);
    EXPECT_NE(pool.allocate(24), big);
    EXPECT_EQ(pool.allocate(196), big);
}

TEST(ValuePool, GrowingKeepsTheBlockWhileItsClassHasRoomAndTheDataWhenItMoves) {
    BlockPool pool(kReserve);
    auto* block = static_cast<char*>(pool.allocate(20));
    std::memcpy(block, "eighteen bytes ok!", 18);
    EXPECT_EQ(pool.grow(block, 18, 32), block);
    auto* moved = static_cast<char*>(pool.grow(block, 18, 100));
    ASSERT_NE(moved, block);
    EXPECT_EQ(std::memcmp(moved, "eighteen bytes ok!", 18), 0);
    // Past the pool's sizes the data goes to the heap, still intact.
    auto* heap = static_cast<char*>(pool.grow(moved, 18, 4000));
    ASSERT_NE(heap, nullptr);
    EXPECT_FALSE(pool.owns(heap));
    EXPECT_EQ(std::memcmp(heap, "eighteen bytes ok!", 18), 0);
    // A heap block shrinking back into the pool's sizes (Lua asks so when it
    // grows a vector it had shrunk) moves into the pool.
    auto* back = static_cast<char*>(pool.grow(heap, 18, 64));
    EXPECT_TRUE(pool.owns(back));
    EXPECT_EQ(std::memcmp(back, "eighteen bytes ok!", 18), 0);
    pool.release(back);
}

TEST(ValuePool, PastItsReservedRangeThePoolLeavesBlocksToTheHeap) {
    BlockPool none(0);
    void* a = none.allocate(16);
    EXPECT_FALSE(none.owns(a));
    none.release(a);

    BlockPool two(2 * BlockPool::kSlabBytes);
    std::vector<void*> blocks;
    // Two slabs of 256-byte blocks, then the heap.
    const size_t perSlab = BlockPool::kSlabBytes / 256;
    for (size_t i = 0; i < 2 * perSlab + 10; ++i) blocks.push_back(two.allocate(256));
    EXPECT_TRUE(two.owns(blocks[2 * perSlab - 1]));
    EXPECT_FALSE(two.owns(blocks[2 * perSlab]));
    // Another class finds no slab left either.
    void* other = two.allocate(16);
    EXPECT_FALSE(two.owns(other));
    two.release(other);
    for (void* block : blocks) two.release(block);
    EXPECT_EQ(two.committedBytes(), 2 * BlockPool::kSlabBytes);
}

TEST(ValuePool, TheStateAllocatorCountsPooledBlocksAndKeepsShrunkBlocks) {
    const size_t before = LuaState::getMemoryInUse();
    void* block = LuaState::allocate(nullptr, nullptr, 0, 100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(LuaState::getMemoryInUse(), before + 100);
    EXPECT_EQ(LuaState::allocate(nullptr, block, 100, 40), block);
    EXPECT_EQ(LuaState::getMemoryInUse(), before + 40);
    void* grown = LuaState::allocate(nullptr, block, 40, 600);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(LuaState::getMemoryInUse(), before + 600);
    LuaState::allocate(nullptr, grown, 600, 0);
    EXPECT_EQ(LuaState::getMemoryInUse(), before);
}

}  // namespace
}  // namespace engine::lua
