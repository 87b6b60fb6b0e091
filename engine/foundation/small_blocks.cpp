/*
 * Refills a thread's empty free list by cutting a malloc'd slab into equal blocks, taking the
 * mutex only to record the slab in the list shared by all threads.
 */
#include "engine/foundation/small_blocks.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace engine::small_blocks {

namespace detail {
thread_local constinit FreeBlock* t_free[kClasses] = {};
}  // namespace detail

namespace {

constexpr size_t kSlabBytes = size_t(16) << 10;

struct Slabs {
    std::mutex mutex;
    std::vector<void*> list;
};

// Never destroyed: blocks may be freed during static destruction.
Slabs& slabs() {
    static Slabs& s_slabs = *new Slabs;
    return s_slabs;
}

size_t blockBytes(size_t index) { return (index + 1) * kGranule; }

}  // namespace

__attribute__((noinline)) void detail::refill(size_t index) {
    void* slab = std::malloc(kSlabBytes);
    if (!slab) throw std::bad_alloc();
    {
        Slabs& all = slabs();
        std::lock_guard<std::mutex> lock(all.mutex);
        try {
            // Recorded before any block is carved, so a failed push_back can free the slab with
            // nothing pointing into it.
            all.list.push_back(slab);
        } catch (...) {
            std::free(slab);
            throw;
        }
    }
    const size_t bytes = blockBytes(index);
    char* const first = static_cast<char*>(slab);
    FreeBlock* head = t_free[index];
    // Runs from the last block down, so the list hands out ascending addresses. Class 2 has
    // 48-byte blocks: 341 fit and the slab's last 16 bytes stay unused.
    for (size_t i = kSlabBytes / bytes; i-- > 0;) {
        auto* block = reinterpret_cast<FreeBlock*>(first + i * bytes);
        block->next = head;
        head = block;
        poison(block, index);
    }
    t_free[index] = head;
}

size_t slabBytes() {
    Slabs& all = slabs();
    std::lock_guard<std::mutex> lock(all.mutex);
    return all.list.size() * kSlabBytes;
}

}  // namespace engine::small_blocks
