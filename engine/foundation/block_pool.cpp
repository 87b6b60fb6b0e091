/*
 * Serves small blocks out of large chunks, sorted into size classes. A request is rounded up to
 * its class; allocate takes the block that last joined that class's free list and carves fresh
 * memory only when the list is empty. release sends the block back to the same list, under
 * AddressSanitizer by way of the quarantine ring. The public calls take the mutex, while push, pop
 * and carve count on the caller holding it.
 */
#include "engine/foundation/block_pool.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ENGINE_BLOCK_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ENGINE_BLOCK_POOL_ASAN 1
#endif
#endif

#if defined(ENGINE_BLOCK_POOL_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace engine {

namespace {

constexpr size_t blockBytes(size_t index) { return (index + 1) * BlockPool::kGranule; }
constexpr bool lineSized(size_t bytes) { return bytes % BlockPool::kLine == 0; }

void poison([[maybe_unused]] void* block, [[maybe_unused]] size_t bytes) noexcept {
#if defined(ENGINE_BLOCK_POOL_ASAN)
    ASAN_POISON_MEMORY_REGION(block, bytes);
#endif
}

void unpoison([[maybe_unused]] void* block, [[maybe_unused]] size_t bytes) noexcept {
#if defined(ENGINE_BLOCK_POOL_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(block, bytes);
#endif
}

}  // namespace

BlockPool::~BlockPool() {
    for (void* chunk : chunks) {
        // Blocks on the free lists or in quarantine are still marked poisoned, and the marks must
        // be lifted before the heap gets the memory back.
        unpoison(chunk, kChunkBytes);
        std::free(chunk);
    }
}

void* BlockPool::allocate(size_t bytes) {
    // Rounds up to a class: 100 bytes give 99 / 16 = 6, a block of 112 bytes, and 113 bytes give
    // 7. The class is not stored with the block, so release must be told a size that lands in the
    // same one.
    const size_t index = (bytes - 1) / kGranule;
    std::lock_guard<std::mutex> lock(mutex);
    void* block = pop(index);
    if (!block) block = carve(index);
    ++live;
    return block;
}

void BlockPool::release(void* block, size_t bytes) noexcept {
    if (!block) return;
    const size_t index = (bytes - 1) / kGranule;
    std::lock_guard<std::mutex> lock(mutex);
    --live;
#if defined(ENGINE_BLOCK_POOL_ASAN)
    if (__asan_address_is_poisoned(block)) {
        std::fprintf(stderr, "BlockPool::release - block %p of %zu bytes freed twice\n", block, bytes);
        std::abort();
    }
    poison(block, blockBytes(index));
    // The oldest block in quarantine joins its free list; the new one takes its place.
    if (quarantine.size() < kQuarantineBlocks) {
        quarantine.push_back({block, index});
        return;
    }
    // Once the ring is full, the slot at quarantineNext holds the block that has waited longest,
    // since slots are overwritten in turn.
    Quarantined& oldest = quarantine[quarantineNext];
    push(oldest.block, oldest.index);
    oldest = {block, index};
    quarantineNext = (quarantineNext + 1) % kQuarantineBlocks;
#else
    push(block, index);
#endif
}

void BlockPool::push(void* block, size_t index) noexcept {
    auto* free = static_cast<FreeBlock*>(block);
    // A free block carries its list link in its own first bytes, so just those are opened for the
    // write.
    unpoison(free, sizeof(FreeBlock));
    free->next = freeLists[index];
    freeLists[index] = free;
    poison(block, blockBytes(index));
}

void* BlockPool::pop(size_t index) noexcept {
    FreeBlock* free = freeLists[index];
    if (!free) return nullptr;
    unpoison(free, blockBytes(index));
    freeLists[index] = free->next;
    return free;
}

void* BlockPool::carve(size_t index) {
    const size_t bytes = blockBytes(index);
    auto gap = [this] { return size_t(reinterpret_cast<uintptr_t>(cursor) % kLine); };
    if (cursor && lineSized(bytes) && gap() != 0) {
        // The bytes up to the line are a block of a class that is never line-sized.
        const size_t skipped = kLine - gap();
        if (size_t(end - cursor) >= skipped) {
            push(cursor, skipped / kGranule - 1);
            cursor += skipped;
        }
    }
    if (!cursor || size_t(end - cursor) < bytes) {
        // What is left of the old chunk joins a free list when its start keeps the
        // line rule; otherwise it stays unused (under a block's worth per chunk).
        if (cursor && end != cursor) {
            const size_t left = size_t(end - cursor);
            if (!lineSized(left) || gap() == 0) push(cursor, left / kGranule - 1);
        }
        // Room for the pointer is made first, so push_back cannot throw and leak the new chunk.
        chunks.reserve(chunks.size() + 1);
        void* chunk = std::aligned_alloc(kChunkBytes, kChunkBytes);
        if (!chunk) throw std::bad_alloc();
        // Advice only: without huge pages the pool still works on small ones.
        madvise(chunk, kChunkBytes, MADV_HUGEPAGE);
        chunks.push_back(chunk);
        cursor = static_cast<char*>(chunk);
        end = cursor + kChunkBytes;
    }
    void* block = cursor;
    cursor += bytes;
    return block;
}

bool BlockPool::owns(const void* block) const {
    // Chunks are aligned to their size.
    const uintptr_t chunk = reinterpret_cast<uintptr_t>(block) & ~uintptr_t(kChunkBytes - 1);
    std::lock_guard<std::mutex> lock(mutex);
    // Null masks to 0, which no chunk has, so it is never owned.
    for (void* mine : chunks)
        if (reinterpret_cast<uintptr_t>(mine) == chunk) return true;
    return false;
}

size_t BlockPool::liveBlocks() const {
    std::lock_guard<std::mutex> lock(mutex);
    return live;
}

size_t BlockPool::chunkBytes() const {
    std::lock_guard<std::mutex> lock(mutex);
    return chunks.size() * kChunkBytes;
}

}  // namespace engine
