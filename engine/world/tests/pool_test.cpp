/*
 * Checks the block pool through its C-style calls, using returned addresses, usable sizes and the
 * pool's statistics as evidence. Most expectations sit in a table of rules: each rule is handed a
 * pool created just for it, so its bins and counters carry nothing over from another rule. One
 * flag in the table decides whether a rule belongs to the test run per pool mode or to the
 * arena-only one. The remaining tests cover what needs more than a table entry: a process abort,
 * the process-wide mapped total, and requests too large to serve. Rules often leave blocks
 * allocated and rely on pool_destroy to take them back.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/world/core/pool.h"
#include "engine/world/core/pool_private.h"
#include "engine/world/testing/pool_modes.h"

namespace engine::hydra {
namespace {

class WorldPool : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { pool = pool_create(512000, 1); }
    void TearDown() override { pool_destroy(pool); }

    bool passthrough() const { return GetParam(); }

    // Built with the fixture object, so before SetUp creates the pool, and destroyed after
    // TearDown has released it. The pool thus lives entirely within one mode; creating it earlier
    // or destroying it later would mix the two.
    testing::PoolModeScope mode{GetParam()};
    memory_pool* pool = nullptr;
};

bool aligned(const void* p, uintptr_t alignment) { return reinterpret_cast<uintptr_t>(p) % alignment == 0; }

// Bytes run 3, 10, 17 and so on, wrapping modulo 256: index 36 gives 255, index 37 gives 6. As 7
// is odd, the sequence repeats only after 256 bytes, so data shifted by less than that does not
// compare equal.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

struct PoolRule {
    const char* name;
    // Needs the cache or the arena.
    bool arenaOnly;
    // An ASSERT that fails in here returns from the lambda only; runRules still destroys the pool
    // and goes on to the next rule.
    std::function<void(memory_pool*)> check;
};

const std::vector<PoolRule>& poolRules() {
    static const std::vector<PoolRule> rules = {
        {"0 to 15 bytes give at least 16 usable bytes", false,
         [](memory_pool* pool) {
             for (size_t size = 0; size < 16; ++size) {
                 void* p = pool_malloc(pool, size);
                 ASSERT_NE(p, nullptr);
                 EXPECT_GE(pool_usable_size(p), 16u) << size;
                 EXPECT_TRUE(aligned(p, 16));
                 // Writes all 16 bytes even when 0 were asked for, since the usable size is a
                 // promise the caller may rely on.
                 std::memset(p, 0xAB, 16);
                 pool_free(pool, p);
             }
         }},
        {"17 bytes come from the 32-byte bin, and calloc clears all 32", true,
         [](memory_pool* pool) {
             void* p = pool_malloc(pool, 32);
             // Dirties the whole block before it is cached. If calloc cleared only the 17 bytes
             // requested, bytes 17 to 31 would still read 0xFF.
             std::memset(p, 0xFF, 32);
             pool_free(pool, p);
             auto* q = static_cast<uint8_t*>(pool_calloc(pool, 1, 17));
             EXPECT_EQ(q, p);
             for (int i = 0; i < 32; ++i) EXPECT_EQ(q[i], 0) << i;
             pool_free(pool, q);
         }},
        {"a block of 48 usable bytes is filed in the 32-byte bin and serves a 20-byte request", true,
         [](memory_pool* pool) {
             void* p = pool_memalign(pool, 16, 48);
             ASSERT_EQ(pool_usable_size(p), 48u);
             const size_t cachedBefore = pool_stats(pool).cachedBytes;
             pool_free(pool, p);
             // Filing rounds down while requests round up, so a block is never smaller than its
             // bin promises: 48 bytes cannot serve 64, but do serve 20, which looks in the 32-byte
             // bin. The cache counts the bin's 32 bytes, not the block's 48.
             EXPECT_EQ(pool_stats(pool).cachedBytes, cachedBefore + 32);
             EXPECT_EQ(pool_malloc(pool, 20), p);
         }},
        {"an empty bin borrows the next bin's newest block, else goes to the arena", true,
         [](memory_pool* pool) {
             void* older = pool_malloc(pool, 128);
             void* newer = pool_malloc(pool, 128);
             pool_free(pool, older);
             pool_free(pool, newer);
             const PoolStats before = pool_stats(pool);
             EXPECT_EQ(pool_malloc(pool, 64), newer);
             EXPECT_EQ(pool_malloc(pool, 64), older);
             EXPECT_EQ(pool_stats(pool).hits, before.hits + 2);
             void* fresh = pool_malloc(pool, 64);
             EXPECT_NE(fresh, older);
             EXPECT_EQ(pool_stats(pool).misses, before.misses + 1);
             // 256 does not borrow from 1024: only the next bin is tried.
             pool_free(pool, pool_malloc(pool, 1024));
             // Read after the 1024-byte block was allocated, so that any miss of its own is not
             // counted.
             const uint64_t misses = pool_stats(pool).misses;
             pool_malloc(pool, 256);
             EXPECT_EQ(pool_stats(pool).misses, misses + 1);
         }},
        {"a bin hands its blocks back newest first", true,
         [](memory_pool* pool) {
             void* a = pool_malloc(pool, 100);
             void* b = pool_malloc(pool, 100);
             void* c = pool_malloc(pool, 100);
             // Freed as a, c, b, which is neither the allocation order nor its reverse, so only
             // the order of the frees can explain b, c, a below. Requests of 100 and 128 bytes
             // share a bin.
             pool_free(pool, a);
             pool_free(pool, c);
             pool_free(pool, b);
             EXPECT_EQ(pool_malloc(pool, 128), b);
             EXPECT_EQ(pool_malloc(pool, 128), c);
             EXPECT_EQ(pool_malloc(pool, 128), a);
         }},
        {"at 512 KiB the cache sends its oldest entries back until it is below", true,
         [](memory_pool* pool) {
             void* small = pool_malloc(pool, 16);
             std::vector<void*> big;
             for (int i = 0; i < 64; ++i) big.push_back(pool_malloc(pool, 8192));
             pool_free(pool, small);
             // Every block was allocated before the first free, or later allocations would take
             // cached ones back. 63 frees give 516112 bytes, under the limit of 524288, so nothing
             // is evicted yet.
             for (int i = 0; i < 63; ++i) pool_free(pool, big[i]);
             EXPECT_EQ(pool_stats(pool).cachedBytes, 16u + 63u * 8192u);
             // Reaches 512 KiB + 16: the 16-byte entry is 64 frees old and goes at
             // age 64; the oldest 8 KiB entry (63 old) only at age 32, and then the
             // cache is below the limit.
             pool_free(pool, big[63]);
             // Dropping the 16-byte entry leaves exactly 524288, which is not yet below the limit,
             // so big[0] goes as well. That is why the loop below stops at 1.
             EXPECT_EQ(pool_stats(pool).cachedBytes, 63u * 8192u);
             for (int i = 63; i >= 1; --i) EXPECT_EQ(pool_malloc(pool, 8192), big[i]) << i;
             EXPECT_EQ(pool_stats(pool).cachedBytes, 0u);
             // The evicted 16-byte block now comes from the arena.
             const uint64_t misses = pool_stats(pool).misses;
             EXPECT_EQ(pool_malloc(pool, 16), small);
             EXPECT_EQ(pool_stats(pool).misses, misses + 1);
         }},
        {"pool_memalign 16 and 24 align to 16 and 32", false,
         [](memory_pool* pool) {
             for (int i = 0; i < 8; ++i) {
                 pool_malloc(pool, 16 * static_cast<size_t>(i));  // vary where the next block starts
                 void* a = pool_memalign(pool, 16, 40);
                 // 24 is not a power of two; the pool rounds the alignment up to 32.
                 void* b = pool_memalign(pool, 24, 40);
                 void* c = pool_memalign(pool, 4096, 100);
                 EXPECT_TRUE(aligned(a, 16));
                 EXPECT_TRUE(aligned(b, 32)) << b;
                 EXPECT_TRUE(aligned(c, 4096)) << c;
                 EXPECT_GE(pool_usable_size(b), 40u);
                 std::memset(b, 1, 40);
                 std::memset(c, 1, 100);
                 pool_free(pool, a);
                 pool_free(pool, b);
                 pool_free(pool, c);
             }
         }},
        {"pool_realloc keeps the bytes through growth and shrinking", false,
         [](memory_pool* pool) {
             const std::vector<uint8_t> bytes = pattern(300000);
             auto* p = static_cast<uint8_t*>(pool_malloc(pool, 24));
             std::memcpy(p, bytes.data(), 24);
             size_t kept = 24;
             // Climbs from small blocks past the 256 KiB mapping threshold, then drops straight
             // back, so the bytes must survive moves between differently managed blocks.
             for (size_t size : {100u, 5000u, 9000u, 20000u, 300000u, 600000u, 40u, 10u}) {
                 p = static_cast<uint8_t*>(pool_realloc(pool, p, size));
                 ASSERT_NE(p, nullptr) << size;
                 EXPECT_GE(pool_usable_size(p), std::max<size_t>(size, 16));
                 // Only bytes that both the old and the new block hold are defined: growing from
                 // 24 to 100 compares 24, shrinking from 600000 to 40 compares 40.
                 const size_t check = std::min(kept, size);
                 EXPECT_EQ(std::memcmp(p, bytes.data(), check), 0) << size;
                 // Fill what the block now holds, so the next step checks all of it.
                 const size_t fill = std::min(size, bytes.size());
                 std::memcpy(p, bytes.data(), fill);
                 kept = fill;
             }
             pool_free(pool, p);
         }},
        {"null blocks: free ignores one, realloc allocates", false,
         [](memory_pool* pool) {
             pool_free(pool, nullptr);
             void* p = pool_realloc(pool, nullptr, 10);
             ASSERT_NE(p, nullptr);
             EXPECT_GE(pool_usable_size(p), 16u);
             pool_free(pool, p);
         }},
        {"the world's pool maps 512 KiB at creation", true,
         [](memory_pool* pool) { EXPECT_EQ(pool_stats(pool).mappedBytes, 524288u); }},
        {"256 KiB or more gets a mapping of its own, unmapped when freed", true,
         [](memory_pool* pool) {
             const size_t before = pool_stats(pool).mappedBytes;
             void* p = pool_malloc(pool, 256 * 1024);
             // At least, not exactly, since the mapping may be larger than the request. The check
             // after the free is exact.
             EXPECT_GE(pool_stats(pool).mappedBytes, before + 256 * 1024);
             pool_free(pool, p);
             EXPECT_EQ(pool_stats(pool).mappedBytes, before);
         }},
        {"the arena grows by 256 KiB segments and reuses freed blocks of the same size", true,
         [](memory_pool* pool) {
             std::vector<void*> blocks;
             // 200 blocks of 10000 bytes need 2000000, well over the initial 524288, so the arena
             // has to grow.
             for (int i = 0; i < 200; ++i) blocks.push_back(pool_malloc(pool, 10000));
             const PoolStats grown = pool_stats(pool);
             EXPECT_GT(grown.mappedBytes, 524288u);
             EXPECT_EQ((grown.mappedBytes - 524288u) % (256 * 1024), 0u);
             for (void* p : blocks) pool_free(pool, p);
             // Without reuse this second round would need about 2 MB more, and the mapped total
             // would rise.
             for (int i = 0; i < 200; ++i) pool_malloc(pool, 10000);
             EXPECT_EQ(pool_stats(pool).mappedBytes, grown.mappedBytes);
         }},
    };
    return rules;
}

void runRules(bool arenaRules) {
    for (const PoolRule& rule : poolRules()) {
        // Equality, not implication: arena rules are left out of the per-mode run, and the arena
        // run does not repeat the general ones.
        if (rule.arenaOnly != arenaRules) continue;
        SCOPED_TRACE(rule.name);
        memory_pool* fresh = pool_create(512000, 1);
        ASSERT_NE(fresh, nullptr);
        rule.check(fresh);
        pool_destroy(fresh);
    }
}

TEST_P(WorldPool, BlockRules) { runRules(false); }

// Rules of the arena mode only, so run in it only: in passthrough mode malloc serves
// every block (there are no bins or arena) and a double free is the sanitizer's to
// report. (A test that skipped every time would read as a machine that lacks something.)
class WorldPoolArena : public WorldPool {};
INSTANTIATE_TEST_SUITE_P(PoolModes, WorldPoolArena, ::testing::Values(false), testing::poolModeName);

TEST_P(WorldPoolArena, CacheAndArenaRules) { runRules(true); }

TEST_P(WorldPoolArena, FreeingTheNewestEntryOfABinAgainAborts) {
    void* p = pool_malloc(pool, 64);
    pool_free(pool, p);
    // The statement runs in a child process, so the abort leaves this process and its pool intact
    // for TearDown. The first free made p the newest entry of its bin, the case this test covers.
    EXPECT_DEATH(pool_free(pool, p), "Attempt to free already freed memory block 0x[0-9a-f]+ - aborting!");
}

TEST_P(WorldPool, DestroyReleasesEverythingThePoolHolds) {
    // The fixture's own pool is already mapped and is part of this figure, so the final comparison
    // concerns p alone.
    const size_t before = pool_process_mapped_bytes();
    memory_pool* p = pool_create(512000, 1);
    ASSERT_NE(p, nullptr);
    std::vector<void*> cached;
    for (int i = 0; i < 2000; ++i) {
        pool_malloc(p, 48);                       // left in use
        cached.push_back(pool_malloc(p, 200));    // freed into the cache
        if (i % 100 == 0) pool_malloc(p, 20000);  // the size-ordered list's range
    }
    // Freed in a separate loop: freeing at once would let the next 200-byte request take the same
    // block back, leaving one cached block instead of 2000.
    for (void* block : cached) pool_free(p, block);
    pool_malloc(p, 1 << 20);  // a mapping of its own, never freed
    pool_memalign(p, 64, 400000);
    // Proves the pool really held memory; otherwise the equality after pool_destroy could hold
    // trivially.
    EXPECT_GT(pool_process_mapped_bytes(), before + 1000000);
    pool_destroy(p);
    EXPECT_EQ(pool_process_mapped_bytes(), before);
}

TEST_P(WorldPool, ImpossibleRequestsFailWithENOMEM) {
    // With a 64-bit size_t this is 2^63 + 1, so doubling it wraps to 2. An unchecked product would
    // return a tiny block as if it had succeeded; SIZE_MAX times SIZE_MAX likewise wraps to 1.
    const size_t huge = SIZE_MAX / 2 + 2;
    struct Case {
        const char* name;
        std::function<void*()> call;
    };
    void* live = pool_malloc(pool, 32);
    std::memset(live, 0x5A, 32);
    const Case cases[] = {
        {"calloc whose count x size overflows", [&] { return pool_calloc(pool, huge, 2); }},
        {"calloc of SIZE_MAX x SIZE_MAX", [&] { return pool_calloc(pool, SIZE_MAX, SIZE_MAX); }},
        {"malloc beyond the 32-bit size", [&] { return pool_malloc(pool, 4294967232u); }},
        {"memalign beyond the 32-bit size", [&] { return pool_memalign(pool, 64, 4294967232u); }},
        {"realloc beyond the 32-bit size", [&] { return pool_realloc(pool, live, 4294967232u); }},
    };
    for (const Case& c : cases) {
        // Cleared for each case, or the ENOMEM left by the previous one would satisfy the check
        // below.
        errno = 0;
        EXPECT_EQ(c.call(), nullptr) << c.name;
        EXPECT_EQ(errno, ENOMEM) << c.name;
    }
    // The failed realloc left the block as it was.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(static_cast<uint8_t*>(live)[i], 0x5A);
    // A failed realloc does not consume its block, so the caller still owns it and must free it.
    pool_free(pool, live);
}

WORLD_INSTANTIATE_POOL_MODES(WorldPool);

}  // namespace
}  // namespace engine::hydra
