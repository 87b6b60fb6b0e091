#include "engine/world/core/pool.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/world/core/pool_private.h"

namespace engine::hydra {

namespace {

constexpr size_t kGranule = 256 * 1024;
constexpr size_t kHeaderSize = 16;
constexpr size_t kMinimum = 16;
// The cache: bins of 16 << i bytes.
constexpr int kBinCount = 10;
constexpr size_t kCacheLargest = size_t(16) << (kBinCount - 1);
constexpr size_t kCacheLimit = 512 * 1024;
constexpr uint32_t kCleanupAges[] = {64, 32, 16, 8, 4, 2, 1};
// The arena: one list per 16-byte size up to 8192, one size-ordered list above.
constexpr size_t kExactLargest = 8192;
constexpr size_t kExactListCount = kExactLargest / 16;
// A block that, with its header, reaches this size gets a mapping of its own.
constexpr size_t kOwnMappingThreshold = kGranule;
// A mapped block keeps its mapping on resize while at most this much would be spare.
constexpr size_t kMappingSlack = 2 * kGranule;
// Sizes are kept in 32 bits.
constexpr size_t kLargestRequest = 4294967232u;
// Prefix offsets are kept in 16 units of 16 bytes.
constexpr size_t kLargestAlignment = 512 * 1024;

enum class Kind : uint8_t { Arena = 1, Mapped = 2, Passthrough = 3 };
enum class State : uint8_t { InUse = 0xA5, Cached = 0xC3, Free = 0x3C };

// In front of every block. While the block waits in the cache the tag holds its
// stamp; otherwise the owning pool's address mixed with the process's magic word, so
// that a stray pointer is caught instead of corrupting another block.
struct Header {
    uint64_t tag;
    uint32_t size;
    Kind kind;
    State state;
    // Mapped and passthrough blocks: bytes from the start of their memory to the block,
    // in units of 16.
    uint16_t prefix16;
};
static_assert(sizeof(Header) == kHeaderSize);

// At the start of a block's own memory (mapped or malloc'ed): the pool's list of them.
struct OutsideNode {
    OutsideNode* previous;
    OutsideNode* next;
    size_t bytes;
    size_t unused;
};
// Room for the node and the header in front of an outside block.
constexpr size_t kOutsidePrefix = sizeof(OutsideNode) + kHeaderSize;
static_assert(kOutsidePrefix % 16 == 0);

// At the start of every arena mapping.
struct Segment {
    Segment* next;
    size_t bytes;
};

// Written over the first 16 bytes of a cached block.
struct CachedLinks {
    void* next;
    void* previous;
};

}  // namespace

struct memory_pool {
    uint64_t tag;
    bool passthrough;
    pthread_t thread;
    memory_pool* nextLive;

    // The cache.
    void* binHead[kBinCount];
    void* binTail[kBinCount];
    uint32_t freeCount;
    size_t cachedBytes;

    // The arena.
    void* exact[kExactListCount];
    // Ascending by size; linked through the first word of each block.
    void* large;
    Segment* segments;
    // The unused end of the newest segment.
    char* top;
    char* end;

    // Mapped blocks (arena mode) or every block (passthrough mode).
    OutsideNode* outside;

    PoolStats stats;

    // pool_fail_after: while limited, requests beyond `grants` fail.
    bool limited;
    uint64_t grants;
};

namespace {

std::mutex s_liveMutex;
memory_pool* s_live = nullptr;
std::atomic<size_t> s_processMapped{0};
#if defined(ENGINE_WORLD_POOL_PASSTHROUGH) && ENGINE_WORLD_POOL_PASSTHROUGH
std::atomic<bool> s_defaultPassthrough{true};
#else
std::atomic<bool> s_defaultPassthrough{false};
#endif

// Low three bits clear and bit 3 set, so a tag never equals a plain pointer.
uint64_t magicWord() {
    static const uint64_t magic = [] {
        const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        return ((now * 0x9E3779B97F4A7C15ull) & ~uint64_t(7)) | 8u;
    }();
    return magic;
}

uint64_t tagOf(const memory_pool* pool) { return reinterpret_cast<uintptr_t>(pool) ^ magicWord(); }

size_t pageSize() {
    static const size_t size = [] {
        const long page = sysconf(_SC_PAGESIZE);
        // The rounding below relies on it.
        if (page <= 0 || !std::has_single_bit(static_cast<size_t>(page))) std::abort();
        return static_cast<size_t>(page);
    }();
    return size;
}

size_t roundUp(size_t value, size_t multiple) { return (value + multiple - 1) & ~(multiple - 1); }

Header* headerOf(const void* block) {
    return reinterpret_cast<Header*>(const_cast<char*>(static_cast<const char*>(block)) - kHeaderSize);
}

void* fail() {
    errno = ENOMEM;
    return nullptr;
}

void checkThread([[maybe_unused]] const memory_pool* pool) {
    assert(pthread_equal(pool->thread, pthread_self()) && "a world pool is used by the thread that made it");
}

void* mapMemory(size_t bytes) {
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

void countMapped(memory_pool* pool, size_t bytes) {
    pool->stats.mappedBytes += bytes;
    s_processMapped.fetch_add(bytes, std::memory_order_relaxed);
}

void countUnmapped(memory_pool* pool, size_t bytes) {
    pool->stats.mappedBytes -= bytes;
    s_processMapped.fetch_sub(bytes, std::memory_order_relaxed);
}

void markInUse(memory_pool* pool, Header* header) {
    header->tag = pool->tag;
    header->state = State::InUse;
    pool->stats.usedBytes += header->size;
}

void linkOutside(memory_pool* pool, OutsideNode* node, size_t bytes) {
    node->previous = nullptr;
    node->next = pool->outside;
    node->bytes = bytes;
    if (pool->outside) pool->outside->previous = node;
    pool->outside = node;
    countMapped(pool, bytes);
}

void unlinkOutside(memory_pool* pool, OutsideNode* node) {
    if (node->previous)
        node->previous->next = node->next;
    else
        pool->outside = node->next;
    if (node->next) node->next->previous = node->previous;
    countUnmapped(pool, node->bytes);
}

OutsideNode* outsideNodeOf(void* block) {
    return reinterpret_cast<OutsideNode*>(static_cast<char*>(block) - size_t(headerOf(block)->prefix16) * 16);
}

// An outside block starts its user part at the first multiple of `alignment` at
// least kOutsidePrefix bytes into its memory.
void* placeOutside(memory_pool* pool, char* memory, size_t bytes, size_t usable, size_t alignment, Kind kind) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t user = roundUp(start + kOutsidePrefix, alignment);
    linkOutside(pool, reinterpret_cast<OutsideNode*>(memory), bytes);
    Header* header = headerOf(reinterpret_cast<void*>(user));
    header->size = static_cast<uint32_t>(usable);
    header->kind = kind;
    header->prefix16 = static_cast<uint16_t>((user - start) / 16);
    markInUse(pool, header);
    return reinterpret_cast<void*>(user);
}

// --- Passthrough mode -------------------------------------------------------------

void* passthroughAllocate(memory_pool* pool, size_t size, size_t alignment) {
    size = std::max(size, kMinimum);
    char* memory;
    size_t bytes;
    if (alignment <= 16) {
        bytes = kOutsidePrefix + size;
        memory = static_cast<char*>(std::malloc(bytes));
    } else {
        // aligned_alloc wants a multiple of the alignment.
        bytes = roundUp(roundUp(kOutsidePrefix, alignment) + size, alignment);
        memory = static_cast<char*>(std::aligned_alloc(alignment, bytes));
    }
    if (!memory) return fail();
    pool->stats.misses++;
    // Exact sizes (not rounded), so the sanitizer sees an overrun at the first byte
    // past what was asked for.
    return placeOutside(pool, memory, bytes, size, std::max<size_t>(alignment, 16), Kind::Passthrough);
}

void passthroughRelease(memory_pool* pool, void* block) {
    Header* header = headerOf(block);
    pool->stats.usedBytes -= header->size;
    OutsideNode* node = outsideNodeOf(block);
    unlinkOutside(pool, node);
    std::free(node);
}

// --- The arena ---------------------------------------------------------------------

void insertLarge(memory_pool* pool, void* block) {
    const uint32_t size = headerOf(block)->size;
    void** link = &pool->large;
    while (*link && headerOf(*link)->size < size) link = static_cast<void**>(*link);
    *static_cast<void**>(block) = *link;
    *link = block;
}

// The block's header must be set; it becomes free.
void fileFree(memory_pool* pool, void* block) {
    Header* header = headerOf(block);
    header->tag = pool->tag;
    header->state = State::Free;
    if (header->size <= kExactLargest) {
        void*& head = pool->exact[header->size / 16 - 1];
        *static_cast<void**>(block) = head;
        head = block;
    } else {
        insertLarge(pool, block);
    }
}

// Makes a free block of the arena bytes [begin, begin + bytes) when they can hold one.
void fileFreeRange(memory_pool* pool, char* begin, size_t bytes) {
    if (bytes < kHeaderSize + kMinimum) return;
    void* block = begin + kHeaderSize;
    Header* header = headerOf(block);
    header->size = static_cast<uint32_t>(bytes - kHeaderSize);
    header->kind = Kind::Arena;
    header->prefix16 = 0;
    fileFree(pool, block);
}

// Cuts a block's tail beyond `size` off as a free block when it can hold one.
void splitTail(memory_pool* pool, void* block, size_t size) {
    Header* header = headerOf(block);
    const size_t spare = header->size - size;
    if (spare < kHeaderSize + kMinimum) return;
    header->size = static_cast<uint32_t>(size);
    fileFreeRange(pool, static_cast<char*>(block) + size, spare);
}

void* carve(memory_pool* pool, size_t size) {
    void* block = pool->top + kHeaderSize;
    pool->top += kHeaderSize + size;
    Header* header = headerOf(block);
    header->size = static_cast<uint32_t>(size);
    header->kind = Kind::Arena;
    header->prefix16 = 0;
    return block;
}

bool addSegment(memory_pool* pool, size_t size) {
    const size_t bytes = roundUp(sizeof(Segment) + kHeaderSize + size, kGranule);
    auto* segment = static_cast<Segment*>(mapMemory(bytes));
    if (!segment) return false;
    segment->bytes = bytes;
    segment->next = pool->segments;
    pool->segments = segment;
    countMapped(pool, bytes);
    // What is left of the previous segment is not lost.
    fileFreeRange(pool, pool->top, static_cast<size_t>(pool->end - pool->top));
    pool->top = reinterpret_cast<char*>(segment) + sizeof(Segment);
    pool->end = reinterpret_cast<char*>(segment) + bytes;
    return true;
}

void* takeLarge(memory_pool* pool, size_t size) {
    void** link = &pool->large;
    while (*link && headerOf(*link)->size < size) link = static_cast<void**>(*link);
    void* block = *link;
    if (!block) return nullptr;
    *link = *static_cast<void**>(block);
    splitTail(pool, block, size);
    return block;
}

void* mapOwn(memory_pool* pool, size_t size, size_t alignment) {
    const size_t extra = alignment > 16 ? alignment : 0;
    const size_t bytes = roundUp(kOutsidePrefix + extra + size, pageSize());
    auto* memory = static_cast<char*>(mapMemory(bytes));
    if (!memory) return fail();
    pool->stats.misses++;
    void* block = placeOutside(pool, memory, bytes, 0, std::max<size_t>(alignment, 16), Kind::Mapped);
    // Everything after the block's start is usable.
    Header* header = headerOf(block);
    pool->stats.usedBytes -= header->size;
    header->size = static_cast<uint32_t>(bytes - size_t(header->prefix16) * 16);
    pool->stats.usedBytes += header->size;
    return block;
}

void unmapOwn(memory_pool* pool, void* block) {
    pool->stats.usedBytes -= headerOf(block)->size;
    OutsideNode* node = outsideNodeOf(block);
    unlinkOutside(pool, node);
    munmap(node, node->bytes);
}

// A block of exactly `size` usable bytes (a multiple of 16) from the arena.
void* arenaAllocate(memory_pool* pool, size_t size) {
    if (size + kHeaderSize >= kOwnMappingThreshold) return mapOwn(pool, size, 16);
    void* block = nullptr;
    if (size <= kExactLargest) {
        void*& head = pool->exact[size / 16 - 1];
        if (head) {
            block = head;
            head = *static_cast<void**>(block);
        }
    }
    if (!block && pool->top + kHeaderSize + size <= pool->end) block = carve(pool, size);
    if (!block) block = takeLarge(pool, size);
    if (!block) {
        if (!addSegment(pool, size)) return fail();
        block = carve(pool, size);
    }
    pool->stats.misses++;
    markInUse(pool, headerOf(block));
    return block;
}

// Back to the arena's lists (never the cache).
void arenaRelease(memory_pool* pool, void* block) {
    Header* header = headerOf(block);
    if (header->kind == Kind::Mapped) {
        unmapOwn(pool, block);
        return;
    }
    pool->stats.usedBytes -= header->size;
    fileFree(pool, block);
}

// --- The cache ---------------------------------------------------------------------

int binOfRequest(size_t size) { return std::countr_zero(std::bit_ceil(size)) - 4; }

int binOfBlock(size_t usable) { return std::min(static_cast<int>(std::bit_width(usable)) - 1 - 4, kBinCount - 1); }

void unlinkCached(memory_pool* pool, int bin, void* block) {
    auto* links = static_cast<CachedLinks*>(block);
    if (links->previous)
        static_cast<CachedLinks*>(links->previous)->next = links->next;
    else
        pool->binHead[bin] = links->next;
    if (links->next)
        static_cast<CachedLinks*>(links->next)->previous = links->previous;
    else
        pool->binTail[bin] = links->previous;
    pool->cachedBytes -= size_t(16) << bin;
}

// The newest entry of the request's bin, else of the next larger bin; null on a miss.
void* cacheTake(memory_pool* pool, size_t size) {
    const int bin = binOfRequest(size);
    int from = bin;
    void* block = pool->binHead[bin];
    if (!block && bin + 1 < kBinCount) block = pool->binHead[from = bin + 1];
    if (!block) return nullptr;
    unlinkCached(pool, from, block);
    pool->stats.hits++;
    markInUse(pool, headerOf(block));
    return block;
}

void cacheCleanUp(memory_pool* pool) {
    for (uint32_t age : kCleanupAges) {
        for (int bin = 0; bin < kBinCount; ++bin) {
            while (pool->cachedBytes >= kCacheLimit && pool->binTail[bin]) {
                void* oldest = pool->binTail[bin];
                if (pool->freeCount - static_cast<uint32_t>(headerOf(oldest)->tag) < age) break;
                unlinkCached(pool, bin, oldest);
                fileFree(pool, oldest);
            }
            if (pool->cachedBytes < kCacheLimit) return;
        }
    }
}

void cachePut(memory_pool* pool, void* block) {
    Header* header = headerOf(block);
    const int bin = binOfBlock(header->size);
    pool->stats.usedBytes -= header->size;
    header->tag = ++pool->freeCount;
    header->state = State::Cached;
    auto* links = static_cast<CachedLinks*>(block);
    links->previous = nullptr;
    links->next = pool->binHead[bin];
    if (links->next)
        static_cast<CachedLinks*>(links->next)->previous = block;
    else
        pool->binTail[bin] = block;
    pool->binHead[bin] = block;
    pool->cachedBytes += size_t(16) << bin;
    if (pool->cachedBytes >= kCacheLimit) cacheCleanUp(pool);
}

// --- Pools -------------------------------------------------------------------------

memory_pool* defaultPool() {
    static memory_pool* pool = [] {
        memory_pool* made = pool_create(0, -1);
        if (!made) std::abort();
        return made;
    }();
    return pool;
}

memory_pool* resolve(memory_pool* pool) { return pool ? pool : defaultPool(); }

bool granted(memory_pool* pool) {
    if (!pool->limited) return true;
    if (pool->grants == 0) return false;
    --pool->grants;
    return true;
}

// The pool a block belongs to, after checking that it is a block in use of a live
// pool; a block freed twice is reported, anything else damaged aborts silently.
memory_pool* ownerOf(memory_pool* pool, void* block) {
    Header* header = headerOf(block);
    if (header->state == State::Cached || header->state == State::Free) {
        std::fprintf(stderr, "Attempt to free already freed memory block %p - aborting!\n", block);
        std::abort();
    }
    if (header->state != State::InUse) std::abort();
    if (header->tag == pool->tag) return pool;
    std::lock_guard lock(s_liveMutex);
    for (memory_pool* live = s_live; live; live = live->nextLive)
        if (live->tag == header->tag) return live;
    std::abort();
}

void release(memory_pool* pool, void* block) {
    Header* header = headerOf(block);
    switch (header->kind) {
        case Kind::Passthrough: passthroughRelease(pool, block); return;
        case Kind::Mapped: unmapOwn(pool, block); return;
        case Kind::Arena:
            if (header->size <= kCacheLargest)
                cachePut(pool, block);
            else
                arenaRelease(pool, block);
            return;
    }
    std::abort();
}

void* allocate(memory_pool* pool, size_t size) {
    if (size >= kLargestRequest) return fail();
    size = std::max(size, kMinimum);
    if (pool->passthrough) return passthroughAllocate(pool, size, 16);
    if (size <= kCacheLargest) {
        size = std::bit_ceil(size);
        if (void* block = cacheTake(pool, size)) return block;
        return arenaAllocate(pool, size);
    }
    return arenaAllocate(pool, roundUp(size, 16));
}

}  // namespace

memory_pool* pool_create(size_t capacity, int threads) {
    const bool passthrough = s_defaultPassthrough.load(std::memory_order_relaxed);
    memory_pool* pool;
    if (passthrough) {
        pool = static_cast<memory_pool*>(std::calloc(1, sizeof(memory_pool)));
        if (!pool) return static_cast<memory_pool*>(fail());
    } else {
        const size_t front = roundUp(sizeof(Segment) + sizeof(memory_pool), 16);
        if (capacity > SIZE_MAX / 2 - front - kGranule) return static_cast<memory_pool*>(fail());
        const size_t bytes = roundUp(front + std::max<size_t>(capacity, 1), kGranule);
        auto* segment = static_cast<Segment*>(mapMemory(bytes));
        if (!segment) return static_cast<memory_pool*>(fail());
        // Anonymous mappings come zero-filled.
        pool = reinterpret_cast<memory_pool*>(reinterpret_cast<char*>(segment) + sizeof(Segment));
        segment->bytes = bytes;
        segment->next = nullptr;
        pool->segments = segment;
        pool->top = reinterpret_cast<char*>(segment) + front;
        pool->end = reinterpret_cast<char*>(segment) + bytes;
        countMapped(pool, bytes);
    }
    pool->tag = tagOf(pool);
    pool->passthrough = passthrough;
    pool->thread = pthread_self();
    std::lock_guard lock(s_liveMutex);
    pool->nextLive = s_live;
    s_live = pool;
    return pool;
}

void pool_destroy(memory_pool* pool) {
    if (!pool) return;
    checkThread(pool);
    {
        std::lock_guard lock(s_liveMutex);
        memory_pool** link = &s_live;
        while (*link && *link != pool) link = &(*link)->nextLive;
        if (*link) *link = pool->nextLive;
    }
    while (OutsideNode* node = pool->outside) {
        unlinkOutside(pool, node);
        if (pool->passthrough)
            std::free(node);
        else
            munmap(node, node->bytes);
    }
    if (pool->passthrough) {
        std::free(pool);
        return;
    }
    // The record lives in the oldest segment, the last of the list.
    Segment* segment = pool->segments;
    while (segment) {
        Segment* next = segment->next;
        s_processMapped.fetch_sub(segment->bytes, std::memory_order_relaxed);
        munmap(segment, segment->bytes);
        segment = next;
    }
}

void* pool_malloc(memory_pool* pool, size_t size) {
    pool = resolve(pool);
    checkThread(pool);
    if (!granted(pool)) return fail();
    return allocate(pool, size);
}

void* pool_calloc(memory_pool* pool, size_t count, size_t size) {
    size_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes)) return fail();
    void* block = pool_malloc(pool, bytes);
    if (block) std::memset(block, 0, headerOf(block)->size);
    return block;
}

void* pool_realloc(memory_pool* pool, void* block, size_t size) {
    if (!block) return pool_malloc(pool, size);
    pool = ownerOf(resolve(pool), block);
    checkThread(pool);
    if (size >= kLargestRequest || !granted(pool)) return fail();
    size = std::max(size, kMinimum);
    Header* header = headerOf(block);
    const size_t oldSize = header->size;

    if (pool->passthrough) {
        void* moved = passthroughAllocate(pool, size, 16);
        if (!moved) return nullptr;
        std::memcpy(moved, block, std::min(oldSize, size));
        passthroughRelease(pool, block);
        return moved;
    }
    if (size <= kCacheLargest) {
        size = std::bit_ceil(size);
        if (void* moved = cacheTake(pool, size)) {
            std::memcpy(moved, block, std::min(oldSize, size));
            release(pool, block);
            return moved;
        }
    }
    size = roundUp(size, 16);
    if (header->kind == Kind::Mapped) {
        if (size <= oldSize && size >= 256 && oldSize - size <= kMappingSlack) return block;
    } else if (size <= oldSize) {
        pool->stats.usedBytes -= oldSize;
        splitTail(pool, block, size);
        pool->stats.usedBytes += header->size;
        return block;
    } else if (static_cast<char*>(block) + oldSize == pool->top &&
               static_cast<size_t>(pool->end - pool->top) >= size - oldSize &&
               size + kHeaderSize < kOwnMappingThreshold) {
        // The newest block of the newest segment grows into the unused end.
        pool->top += size - oldSize;
        header->size = static_cast<uint32_t>(size);
        pool->stats.usedBytes += size - oldSize;
        return block;
    }
    void* moved = arenaAllocate(pool, size);
    if (!moved) return nullptr;
    std::memcpy(moved, block, std::min(oldSize, size));
    arenaRelease(pool, block);
    return moved;
}

void pool_free(memory_pool* pool, void* block) {
    if (!block) return;
    pool = ownerOf(resolve(pool), block);
    checkThread(pool);
    release(pool, block);
}

void* pool_memalign(memory_pool* pool, size_t alignment, size_t size) {
    pool = resolve(pool);
    checkThread(pool);
    if (size >= kLargestRequest || !granted(pool)) return fail();
    size = roundUp(std::max(size, kMinimum), 16);
    if (alignment <= 16) {
        return pool->passthrough ? passthroughAllocate(pool, size, 16) : arenaAllocate(pool, size);
    }
    alignment = std::max<size_t>(std::bit_ceil(alignment), 32);
    if (alignment > kLargestAlignment) return fail();
    if (pool->passthrough) return passthroughAllocate(pool, size, alignment);
    // Room for the block at an aligned place with a leading free block of at least 16
    // usable bytes in front of it, or none.
    const size_t padded = size + alignment + kHeaderSize;
    if (padded + kHeaderSize >= kOwnMappingThreshold) return mapOwn(pool, size, alignment);
    char* raw = static_cast<char*>(arenaAllocate(pool, padded));
    if (!raw) return nullptr;
    const size_t rawSize = headerOf(raw)->size;
    char* aligned = reinterpret_cast<char*>(roundUp(reinterpret_cast<uintptr_t>(raw), alignment));
    if (aligned != raw && static_cast<size_t>(aligned - raw) < kHeaderSize + kMinimum) aligned += alignment;
    if (aligned != raw) {
        const size_t lead = static_cast<size_t>(aligned - raw);
        Header* header = headerOf(aligned);
        header->size = static_cast<uint32_t>(rawSize - lead);
        header->kind = Kind::Arena;
        header->prefix16 = 0;
        header->tag = pool->tag;
        header->state = State::InUse;
        headerOf(raw)->size = static_cast<uint32_t>(lead - kHeaderSize);
        pool->stats.usedBytes -= kHeaderSize;
        arenaRelease(pool, raw);
    }
    const size_t alignedSize = headerOf(aligned)->size;
    pool->stats.usedBytes -= alignedSize;
    splitTail(pool, aligned, size);
    pool->stats.usedBytes += headerOf(aligned)->size;
    return aligned;
}

PoolStats pool_stats(const memory_pool* pool) {
    pool = resolve(const_cast<memory_pool*>(pool));
    PoolStats stats = pool->stats;
    stats.cachedBytes = pool->cachedBytes;
    return stats;
}

bool pool_is_passthrough(const memory_pool* pool) { return resolve(const_cast<memory_pool*>(pool))->passthrough; }

void pool_set_default_passthrough(bool on) { s_defaultPassthrough.store(on, std::memory_order_relaxed); }

bool pool_default_passthrough() { return s_defaultPassthrough.load(std::memory_order_relaxed); }

size_t pool_process_mapped_bytes() { return s_processMapped.load(std::memory_order_relaxed); }

size_t pool_usable_size(const void* block) { return headerOf(block)->size; }

void pool_fail_after(memory_pool* pool, long count) {
    pool = resolve(pool);
    pool->limited = count >= 0;
    pool->grants = count >= 0 ? static_cast<uint64_t>(count) : 0;
}

}  // namespace engine::hydra
