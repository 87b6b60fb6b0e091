#pragma once
// The world's memory pool. Every world owns one; its game objects, their children
// lists and the components of most systems live in it, so component and object churn
// never reaches the system allocator. A pool is made for one thread (the one that
// creates it, checked in debug builds) and takes no locks.
//
// Small blocks (up to 8192 bytes) go through a cache of ten bins of power-of-two
// sizes, 16 to 8192: a request is rounded up to its bin's size and served by the
// bin's newest entry, else by the next larger bin's, else by the arena. A freed block
// is filed under the largest bin size it holds; when the cache reaches 512 KiB the
// oldest entries go back to the arena until it is below that again. Freeing the
// newest entry of its bin a second time aborts with a message.
//
// The arena maps memory in 256 KiB granules, cuts blocks from them with a 16-byte
// header in front, and keeps freed blocks on exact-size lists (up to 8192 bytes) and
// one size-ordered list above that. A request of 256 KiB or more gets a mapping of
// its own. pool_destroy unmaps everything the pool holds, blocks still in use
// included; no destructor runs for them.
//
// With ENGINE_WORLD_POOL_PASSTHROUGH (the sanitizer build) every block is a malloc
// or aligned_alloc of its own carrying the same header: the cache keeps freed blocks
// for reuse, newest first, so without this mode a use after free inside the world
// would read a recycled block instead of being reported.

#include <cstddef>
#include <cstdint>

namespace engine::hydra {

struct memory_pool;

// A pool whose first mapping holds `capacity` bytes (rounded up to whole 256 KiB
// granules); `threads` is kept for callers and has no effect: a pool serves one
// thread. Null, with errno ENOMEM, when the memory cannot be had.
memory_pool* pool_create(size_t capacity, int threads);
// Releases the pool and all its memory. A null pool does nothing.
void pool_destroy(memory_pool* pool);

// The functions below take a null pool to mean the process's default pool, made on
// first use. Each returns null with errno ENOMEM when the request cannot be met.

// At least max(size, 16) usable bytes, aligned to 16.
void* pool_malloc(memory_pool* pool, size_t size);
// As pool_malloc for count × size bytes, zero-filled; null when the product overflows.
void* pool_calloc(memory_pool* pool, size_t count, size_t size);
// A null block is pool_malloc. Otherwise a block of at least max(size, 16) usable
// bytes holding the old contents up to the smaller size; on failure the old block
// is left as it was.
void* pool_realloc(memory_pool* pool, void* block, size_t size);
// A null block does nothing. The block returns to the pool it came from.
void pool_free(memory_pool* pool, void* block);
// At least max(size, 16) usable bytes at a multiple of `alignment`. An alignment that
// is not a power of two is raised to the next one. Never served from the cache.
void* pool_memalign(memory_pool* pool, size_t alignment, size_t size);

// What a pool holds, for tests and diagnostics.
struct PoolStats {
    // Bytes of memory taken from the system (mappings, or malloc blocks with their
    // headers in passthrough mode).
    size_t mappedBytes = 0;
    // Recorded sizes of the blocks waiting in the cache.
    size_t cachedBytes = 0;
    // Usable bytes of the blocks in use.
    size_t usedBytes = 0;
    // Allocations served by the cache, and by the arena (or malloc).
    uint64_t hits = 0;
    uint64_t misses = 0;
};
PoolStats pool_stats(const memory_pool* pool);

// Whether the pool hands every call to malloc (ENGINE_WORLD_POOL_PASSTHROUGH).
bool pool_is_passthrough(const memory_pool* pool);

}  // namespace engine::hydra
