#pragma once
// Small blocks for the Lua state's allocator. Scripts make and drop small objects
// by the thousand every frame (value types, tables, closures); the heap's own
// caches hold only a few blocks of each size, so a frame's worth of frees followed
// by a frame's worth of allocations goes the slow way through the heap. The pool
// keeps a free list per size class, refilled from 64 KiB slabs of one class.
//
// Slabs are carved from one reserved address range, so the class of any block is
// known from its address alone: Lua may shrink a block in place (the allocator
// never moves a shrinking block) and later free it under its smaller size. Blocks
// outside the range (larger ones, or small ones once the range is used up) belong
// to the heap. Memory of freed blocks stays in the pool for later blocks of the
// same class; what the state holds is counted by the state's allocator, not here.
//
// One thread at a time, as the Lua state itself.

#include <cstddef>

namespace engine::lua {

class BlockPool {
public:
    // The largest block size served from slabs.
    static constexpr size_t kMaxBlock = 512;
    static constexpr size_t kGranule = 16;
    static constexpr size_t kClassCount = kMaxBlock / kGranule;
    static constexpr size_t kSlabBytes = size_t(64) << 10;

    // `reserveBytes` of address space for slabs (nothing is committed until used);
    // 0 leaves every block to the heap.
    explicit BlockPool(size_t reserveBytes);
    ~BlockPool();
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // A block of at least `bytes` (more than 0); null when memory is exhausted.
    void* allocate(size_t bytes);
    // A block of allocate's, or null.
    void release(void* block);
    // `block` (of allocate's, holding at least `keepBytes` of data) grown to `bytes`:
    // the same block when its class has room, else a new one with the data copied
    // (the old one released). Null, with `block` untouched, when memory is exhausted.
    void* grow(void* block, size_t keepBytes, size_t bytes);

    // Whether `block` lies in a slab (else it is the heap's).
    bool owns(const void* block) const;
    // The bytes a block of allocate's can hold.
    size_t capacityOf(const void* block) const;
    // Slab bytes committed so far.
    size_t committedBytes() const { return m_slabCount * kSlabBytes; }

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    struct SizeClass {
        FreeBlock* free = nullptr;
        // The unused tail of the class's newest slab.
        char* next = nullptr;
        char* end = nullptr;
    };

    static size_t classOf(size_t bytes) { return (bytes - 1) / kGranule; }
    static size_t classBytes(size_t index) { return (index + 1) * kGranule; }
    bool refill(SizeClass& sizeClass, size_t index);

    char* m_base = nullptr;
    size_t m_reserved = 0;
    size_t m_slabCount = 0;
    // The class of each slab, by slab number.
    unsigned char* m_slabClass = nullptr;
    SizeClass m_classes[kClassCount];
};

}  // namespace engine::lua
