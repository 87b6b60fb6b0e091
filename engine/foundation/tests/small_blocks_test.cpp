#include "engine/foundation/small_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace engine {
namespace {

TEST(NumberTextFastBlocks, FreedBlocksComeBackToTheirOwnClass) {
    void* a = small_blocks::allocate(24);
    small_blocks::release(a, 24);
    // Any size of the same 16-byte class gets the block back; another class does not.
    void* b = small_blocks::allocate(32);
    EXPECT_EQ(a, b);
    void* c = small_blocks::allocate(33);
    EXPECT_NE(c, b);
    small_blocks::release(b, 32);
    small_blocks::release(c, 33);
}

TEST(NumberTextFastBlocks, BlocksAreAlignedAndDisjointAcrossSlabs) {
    // Enough blocks of each size to need several slabs.
    for (size_t bytes : {size_t(1), size_t(16), size_t(40), size_t(200), small_blocks::kMaxBlock}) {
        std::vector<uint8_t*> blocks;
        for (size_t i = 0; i < 3000; ++i) {
            auto* block = static_cast<uint8_t*>(small_blocks::allocate(bytes));
            ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % small_blocks::kGranule, 0u) << bytes;
            std::memset(block, int(i & 0xFF), bytes);
            blocks.push_back(block);
        }
        for (size_t i = 0; i < blocks.size(); ++i) {
            const bool intact = std::all_of(blocks[i], blocks[i] + bytes, [&](uint8_t v) { return v == (i & 0xFF); });
            ASSERT_TRUE(intact) << "block " << i << " of " << bytes << " bytes was overwritten";
        }
        for (uint8_t* block : blocks) small_blocks::release(block, bytes);
    }
}

TEST(NumberTextFastBlocks, AllocatorServesSmallAndLargeRequests) {
    // Past kMaxBlock bytes the vector's storage comes from the heap; the values stay.
    std::vector<int, SmallBlockAllocator<int>> values;
    for (int i = 0; i < 1000; ++i) values.push_back(i);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(values[size_t(i)], i);

    struct Wide {
        alignas(64) char bytes[64];
    };
    // Aligned beyond a granule: the heap's, correctly aligned.
    SmallBlockAllocator<Wide> wide;
    Wide* w = wide.allocate(1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 64, 0u);
    wide.deallocate(w, 1);

    auto shared = std::allocate_shared<std::vector<int>>(SmallBlockAllocator<std::vector<int>>(), 3, 7);
    std::weak_ptr<std::vector<int>> watch = shared;
    EXPECT_EQ((*shared)[2], 7);
    shared.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(NumberTextFastBlocks, BlocksMayBeFreedOnAnotherThread) {
    std::vector<void*> made;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            void* block = small_blocks::allocate(48);
            std::memset(block, 0x5A, 48);
            made.push_back(block);
        }
    });
    worker.join();
    // The worker is gone; its blocks live on and join this thread's list.
    for (void* block : made) {
        EXPECT_EQ(static_cast<uint8_t*>(block)[47], 0x5A);
        small_blocks::release(block, 48);
    }
    void* again = small_blocks::allocate(48);
    EXPECT_EQ(again, made.back());
    small_blocks::release(again, 48);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(NumberTextFastBlocks, ReadingAFreedBlockIsReported) {
    auto* block = static_cast<volatile char*>(small_blocks::allocate(64));
    block[40] = 1;
    small_blocks::release(const_cast<char*>(block), 64);
    EXPECT_DEATH((void)block[40], "use-after-poison");
}
#endif

}  // namespace
}  // namespace engine
