#pragma once
// Where actors and actions live: one block pool for the whole scene, so that a
// large tree and its actions lie together, in the order they were made, on huge
// pages (engine/foundation/block_pool.h). Objects too large for the pool come from
// the heap.
//
// Under AddressSanitizer the heap serves them instead, so that the sanitizer and its
// leak checker see every actor and action on its own (a pooled chunk is one heap
// object to them); tests that run the scene on the pool turn it on with
// ScenePoolForTesting.

#include <cstddef>
#include <vector>

#include "engine/foundation/block_pool.h"

namespace engine::scene_pool {

void* allocate(size_t bytes);
void release(void* block, size_t bytes) noexcept;
// The scene's pool; never destroyed, since actors may outlive static destruction.
BlockPool& pool();

// A standard allocator over the scene's pool, for the small arrays that actions keep
// (children, roots): they then lie beside the objects that hold them.
template <class T>
class Allocator {
public:
    using value_type = T;

    Allocator() noexcept = default;
    template <class U>
    Allocator(const Allocator<U>&) noexcept {}

    T* allocate(size_t n) { return static_cast<T*>(scene_pool::allocate(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { scene_pool::release(p, n * sizeof(T)); }

    template <class U>
    bool operator==(const Allocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using Vector = std::vector<T, Allocator<T>>;

// While one lives, actors and actions made under AddressSanitizer come from the pool
// too. Blocks go back to where they came from whenever they are freed.
class ScenePoolForTesting {
public:
    ScenePoolForTesting();
    ~ScenePoolForTesting();
    ScenePoolForTesting(const ScenePoolForTesting&) = delete;
    ScenePoolForTesting& operator=(const ScenePoolForTesting&) = delete;

private:
    bool previous;
};

}  // namespace engine::scene_pool
