#pragma once
// Blocks for objects that a large tree holds by the hundred thousand and walks every
// frame (the scene's actors and actions). Spread over the heap's small pages, such a
// tree costs a page-table walk for nearly every object it visits; here blocks are
// carved in the order they are asked for from 2 MiB chunks that the kernel is asked
// to back with huge pages, so objects made together (an actor, then its actions) lie
// together, and a whole tree sits on a few dozen pages.
//
// Sizes go by 16-byte classes up to kMaxBlock bytes; a size that is a multiple of 64
// gets a block that starts a cache line, so a type aligned to a line keeps its
// alignment. A freed block goes to its class's free list and comes back before any
// new carving, so steady use never grows the pool; chunks are kept for reuse, not
// returned. All calls are locked: one pool may serve several threads.
//
// Under AddressSanitizer a free block is poisoned whole, waits in a quarantine of
// kQuarantineBlocks before it is handed out again (so a stale pointer meets poison,
// not a new object), and freeing it twice aborts with a message.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace engine {

class BlockPool {
public:
    static constexpr size_t kGranule = 16;
    static constexpr size_t kMaxBlock = 1024;
    static constexpr size_t kLine = 64;
    static constexpr size_t kChunkBytes = size_t(2) << 20;
    static constexpr size_t kQuarantineBlocks = 4096;

    BlockPool() = default;
    // Frees the chunks: only for a pool whose blocks are all gone.
    ~BlockPool();
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // Whether allocate serves `bytes`; larger requests belong to the heap.
    static constexpr bool serves(size_t bytes) { return bytes != 0 && bytes <= kMaxBlock; }
    // A block of `bytes` (1 to kMaxBlock), aligned to a granule, or to a line when
    // `bytes` rounds up to a multiple of one. Throws std::bad_alloc.
    void* allocate(size_t bytes);
    // A block of allocate's, with the size it was asked for.
    void release(void* block, size_t bytes) noexcept;

    // Whether `block` lies in one of this pool's chunks.
    bool owns(const void* block) const;
    // Blocks handed out and not released.
    size_t liveBlocks() const;
    // Bytes of the chunks carved so far.
    size_t chunkBytes() const;

private:
    static constexpr size_t kClasses = kMaxBlock / kGranule;

    struct FreeBlock {
        FreeBlock* next;
    };
    struct Quarantined {
        void* block;
        size_t index;
    };

    // Carves from the current chunk, starting a new one when it runs out.
    void* carve(size_t index);
    void push(void* block, size_t index) noexcept;
    void* pop(size_t index) noexcept;

    mutable std::mutex mutex;
    FreeBlock* freeLists[kClasses] = {};
    char* cursor = nullptr;
    char* end = nullptr;
    std::vector<void*> chunks;
    size_t live = 0;
    // A ring, under AddressSanitizer only.
    std::vector<Quarantined> quarantine;
    size_t quarantineNext = 0;
};

}  // namespace engine
