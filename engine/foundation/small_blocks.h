#pragma once
// Small blocks by size class, for values that a frame makes and drops by the dozen
// (the nodes of localized strings and their code points, event parameters): each
// thread keeps a free list per class, refilled from slabs, so steady use never
// reaches the heap. Requests above kMaxBlock bytes, or aligned beyond a granule, go
// to the heap.
//
// A block may be freed on another thread than the one that made it: it joins that
// thread's free list. Slabs are never returned (a block may outlive the thread that
// carved it); they stay listed, so leak checkers see them reachable. Under
// AddressSanitizer a free block is poisoned until it is handed out again.

#include <cstddef>
#include <memory>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace engine {

namespace small_blocks {

inline constexpr size_t kGranule = 16;
inline constexpr size_t kMaxBlock = 256;
inline constexpr size_t kClasses = kMaxBlock / kGranule;

namespace detail {
struct FreeBlock {
    FreeBlock* next;
};
// The calling thread's free lists, by class. Constant-initialised, so reaching them
// from other files needs no initialisation check.
extern thread_local constinit FreeBlock* t_free[kClasses];
// Lists a new slab's blocks of class `index`; throws std::bad_alloc.
void refill(size_t index);
// The link stays readable; the rest of a free block is poisoned.
inline void poison([[maybe_unused]] void* block, [[maybe_unused]] size_t index) noexcept {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(block) + sizeof(FreeBlock),
                              (index + 1) * kGranule - sizeof(FreeBlock));
#endif
}
inline void unpoison([[maybe_unused]] void* block, [[maybe_unused]] size_t index) noexcept {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(block, (index + 1) * kGranule);
#endif
}
}  // namespace detail

// A block of `bytes` (1 to kMaxBlock), aligned to a granule. Throws std::bad_alloc.
inline void* allocate(size_t bytes) {
    const size_t index = (bytes - 1) / kGranule;
    if (!detail::t_free[index]) detail::refill(index);
    detail::FreeBlock* block = detail::t_free[index];
    detail::unpoison(block, index);
    detail::t_free[index] = block->next;
    return block;
}

// A block of allocate's, with the size it was asked for.
inline void release(void* block, size_t bytes) noexcept {
    if (!block) return;
    const size_t index = (bytes - 1) / kGranule;
    auto* free = static_cast<detail::FreeBlock*>(block);
    free->next = detail::t_free[index];
    detail::t_free[index] = free;
    detail::poison(block, index);
}

// Slab bytes carved so far, by all threads.
size_t slabBytes();

}  // namespace small_blocks

// A standard allocator over the small blocks (std::allocate_shared, containers).
template <class T>
class SmallBlockAllocator {
public:
    using value_type = T;

    SmallBlockAllocator() noexcept = default;
    template <class U>
    SmallBlockAllocator(const SmallBlockAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (!pooled(n)) return std::allocator<T>().allocate(n);
        return static_cast<T*>(small_blocks::allocate(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept {
        if (!pooled(n)) return std::allocator<T>().deallocate(p, n);
        small_blocks::release(p, n * sizeof(T));
    }

    template <class U>
    bool operator==(const SmallBlockAllocator<U>&) const noexcept {
        return true;
    }

private:
    static constexpr bool pooled(size_t n) {
        return alignof(T) <= small_blocks::kGranule && n != 0 && n <= small_blocks::kMaxBlock / sizeof(T);
    }
};

}  // namespace engine
