#include "engine/lua/block_pool.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
// Free blocks are poisoned, so that a use after free inside the pool is reported
// as the heap's would be.
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace engine::lua {

BlockPool::BlockPool(size_t reserveBytes) {
    reserveBytes -= reserveBytes % kSlabBytes;
    if (reserveBytes == 0) return;
    // Address space only: pages are committed slab by slab.
    void* base = mmap(nullptr, reserveBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return;
    auto* classes = static_cast<unsigned char*>(std::calloc(reserveBytes / kSlabBytes, 1));
    if (!classes) {
        munmap(base, reserveBytes);
        return;
    }
    m_base = static_cast<char*>(base);
    m_reserved = reserveBytes;
    m_slabClass = classes;
#if defined(__SANITIZE_ADDRESS__)
    // The leak checker scans the heap and the stacks, not mappings of our own: heap
    // blocks that only pooled blocks refer to would read as leaked.
    __lsan_register_root_region(m_base, m_reserved);
#endif
}

BlockPool::~BlockPool() {
    if (m_base) {
        POOL_UNPOISON(m_base, committedBytes());
#if defined(__SANITIZE_ADDRESS__)
        __lsan_unregister_root_region(m_base, m_reserved);
#endif
        munmap(m_base, m_reserved);
    }
    std::free(m_slabClass);
}

bool BlockPool::owns(const void* block) const {
    const auto* p = static_cast<const char*>(block);
    return m_base && p >= m_base && p < m_base + m_reserved;
}

size_t BlockPool::capacityOf(const void* block) const {
    const size_t slab = static_cast<size_t>(static_cast<const char*>(block) - m_base) / kSlabBytes;
    return classBytes(m_slabClass[slab]);
}

bool BlockPool::refill(SizeClass& sizeClass, size_t index) {
    if ((m_slabCount + 1) * kSlabBytes > m_reserved) return false;
    char* slab = m_base + m_slabCount * kSlabBytes;
    if (mprotect(slab, kSlabBytes, PROT_READ | PROT_WRITE) != 0) return false;
    m_slabClass[m_slabCount] = static_cast<unsigned char>(index);
    ++m_slabCount;
    const size_t size = classBytes(index);
    sizeClass.next = slab;
    // Whole blocks only: the tail a class size leaves is never handed out.
    sizeClass.end = slab + kSlabBytes / size * size;
    POOL_POISON(slab, kSlabBytes);
    return true;
}

void* BlockPool::allocate(size_t bytes) {
    if (bytes > kMaxBlock || !m_base) return std::malloc(bytes);
    const size_t index = classOf(bytes);
    SizeClass& sizeClass = m_classes[index];
    const size_t size = classBytes(index);
    // Only the bytes asked for become addressable: a read past them is reported.
    if (FreeBlock* block = sizeClass.free) {
        POOL_UNPOISON(block, sizeof(FreeBlock));
        sizeClass.free = block->next;
        POOL_POISON(block, size);
        POOL_UNPOISON(block, bytes);
        return block;
    }
    if (sizeClass.next == sizeClass.end && !refill(sizeClass, index)) return std::malloc(bytes);
    void* block = sizeClass.next;
    sizeClass.next += size;
    POOL_UNPOISON(block, bytes);
    return block;
}

void BlockPool::release(void* block) {
    if (!block) return;
    if (!owns(block)) {
        std::free(block);
        return;
    }
    const size_t index = m_slabClass[static_cast<size_t>(static_cast<char*>(block) - m_base) / kSlabBytes];
    auto* free = static_cast<FreeBlock*>(block);
    // A block may have been asked for with fewer bytes than the link takes.
    POOL_UNPOISON(block, sizeof(FreeBlock));
    free->next = m_classes[index].free;
    m_classes[index].free = free;
    POOL_POISON(block, classBytes(index));
}

void* BlockPool::grow(void* block, size_t keepBytes, size_t bytes) {
    if (!block) return allocate(bytes);
    if (!owns(block)) {
        // A heap block that grows stays on the heap, where it may grow in place.
        if (bytes > kMaxBlock || !m_base) return std::realloc(block, bytes);
    } else if (bytes <= capacityOf(block)) {
        POOL_UNPOISON(block, bytes);
        return block;
    }
    void* grown = allocate(bytes);
    if (!grown) return nullptr;
    std::memcpy(grown, block, keepBytes);
    release(block);
    return grown;
}

}  // namespace engine::lua
