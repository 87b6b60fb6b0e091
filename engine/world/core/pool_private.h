#pragma once
// Internals of the world pool that tests and diagnostics reach.

#include <cstddef>

namespace engine::hydra {

struct memory_pool;

// The mode that pools created from now on take. The build option sets the default;
// the tests run the world in both modes.
void pool_set_default_passthrough(bool on);
bool pool_default_passthrough();

// Bytes that all pools of the process hold from the system right now.
size_t pool_process_mapped_bytes();

// The usable size of a block in use.
size_t pool_usable_size(const void* block);

// For tests of what runs out of memory: the next `count` requests of `pool` are
// met, every later one fails as in an exhausted pool; a negative count lifts that.
void pool_fail_after(memory_pool* pool, long count);

}  // namespace engine::hydra
