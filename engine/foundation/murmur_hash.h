#pragma once
// MurmurHash3, x86 32-bit variant: the hash of URIs, asset keys and every hashed
// string key in the engine.

#include <cstddef>
#include <cstdint>

// The public form: writes the 32-bit hash to `out`. A negative length hashes as empty.
void MurmurHash3_x86_32(const void* key, int len, uint32_t seed, void* out);

namespace engine {

uint32_t murmurHash3(const void* key, size_t length, uint32_t seed);

}  // namespace engine
