/*
 * Routes the class-level new and delete of actors and actions through one allocate and release
 * pair, which chooses between the block pool and the aligned heap. Without AddressSanitizer the
 * size alone decides, and release repeats that choice, so it must be given the byte count that
 * allocate got.
 */
#include "engine/scene/scene_pool.h"

#include <new>

#include "engine/scene/action.h"
#include "engine/scene/actor.h"

#if defined(__SANITIZE_ADDRESS__)
#define ENGINE_SCENE_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ENGINE_SCENE_POOL_ASAN 1
#endif
#endif

namespace engine {

namespace scene_pool {

namespace {

// One alignment for every heap block, so that release needs no type.
constexpr std::align_val_t kHeapAlignment{BlockPool::kLine};

#if defined(ENGINE_SCENE_POOL_ASAN)
bool s_poolUnderSanitizer = false;
#endif

}  // namespace

BlockPool& pool() {
    static BlockPool& s_pool = *new BlockPool;
    return s_pool;
}

void* allocate(size_t bytes) {
#if defined(ENGINE_SCENE_POOL_ASAN)
    if (!s_poolUnderSanitizer) return ::operator new(bytes, kHeapAlignment);
#endif
    if (!BlockPool::serves(bytes)) return ::operator new(bytes, kHeapAlignment);
    return pool().allocate(bytes);
}

void release(void* block, size_t bytes) noexcept {
    if (!block) return;
#if defined(ENGINE_SCENE_POOL_ASAN)
    // Ownership decides here, not the flag, which may have changed since the block was made.
    if (!pool().owns(block)) return ::operator delete(block, kHeapAlignment);
#endif
    // Mirrors the test in allocate: a size the pool does not serve can only have come from the
    // heap.
    if (!BlockPool::serves(bytes)) return ::operator delete(block, kHeapAlignment);
    pool().release(block, bytes);
}

ScenePoolForTesting::ScenePoolForTesting() {
#if defined(ENGINE_SCENE_POOL_ASAN)
    // Keeping the old value lets these objects nest: when an inner one ends, the pool stays on for
    // the outer one.
    previous = s_poolUnderSanitizer;
    s_poolUnderSanitizer = true;
#else
    previous = true;
#endif
}

ScenePoolForTesting::~ScenePoolForTesting() {
#if defined(ENGINE_SCENE_POOL_ASAN)
    s_poolUnderSanitizer = previous;
#endif
}

}  // namespace scene_pool

void* ActorBase::operator new(size_t bytes) { return scene_pool::allocate(bytes); }
// Used for over-aligned actor classes; the alignment is not passed on, and heap blocks get
// kHeapAlignment whatever the class asks for.
void* ActorBase::operator new(size_t bytes, std::align_val_t) { return scene_pool::allocate(bytes); }
void ActorBase::operator delete(void* block, size_t bytes) noexcept { scene_pool::release(block, bytes); }
void ActorBase::operator delete(void* block, size_t bytes, std::align_val_t) noexcept {
    scene_pool::release(block, bytes);
}

void* actions::Action::operator new(size_t bytes) { return scene_pool::allocate(bytes); }
void actions::Action::operator delete(void* block, size_t bytes) noexcept { scene_pool::release(block, bytes); }

}  // namespace engine
