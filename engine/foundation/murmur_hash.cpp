/*
 * Hashes a byte range to 32 bits: whole 4-byte blocks are mixed in order into a state that starts
 * as the seed, then the leftover bytes, the length and a final scramble.
 */
#include "engine/foundation/murmur_hash.h"

#include <cstring>

namespace {

// `r` must stay within 1 to 31, since a shift by 32 is undefined.
inline uint32_t rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

// Each step is reversible (the multipliers are odd), so different states never merge here.
inline uint32_t fmix32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

// Blocks are little-endian whatever the host; memcpy keeps unaligned keys legal.
inline uint32_t readBlock(const uint8_t* p) {
    uint32_t k;
    std::memcpy(&k, p, sizeof k);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    k = __builtin_bswap32(k);
#endif
    return k;
}

}  // namespace

namespace engine {

uint32_t murmurHash3(const void* key, size_t length, uint32_t seed) {
    const uint8_t* data = static_cast<const uint8_t*>(key);
    const size_t nblocks = length / 4;
    constexpr uint32_t c1 = 0xcc9e2d51u;
    constexpr uint32_t c2 = 0x1b873593u;
    uint32_t h1 = seed;

    for (size_t i = 0; i < nblocks; ++i) {
        uint32_t k1 = readBlock(data + i * 4);
        k1 *= c1;
        k1 = rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
        h1 = rotl32(h1, 13);
        h1 = h1 * 5 + 0xe6546b64u;
    }

    const uint8_t* tail = data + nblocks * 4;
    uint32_t k1 = 0;
    // Falls through from the highest leftover byte down, giving block byte order: 61 62 63 (hex)
    // becomes 0x636261.
    switch (length & 3) {
        case 3: k1 ^= static_cast<uint32_t>(tail[2]) << 16; [[fallthrough]];
        case 2: k1 ^= static_cast<uint32_t>(tail[1]) << 8; [[fallthrough]];
        case 1:
            k1 ^= tail[0];
            k1 *= c1;
            k1 = rotl32(k1, 15);
            k1 *= c2;
            h1 ^= k1;
    }

    // The length enters modulo 2^32, as in the 32-bit original.
    h1 ^= static_cast<uint32_t>(length);
    return fmix32(h1);
}

}  // namespace engine

void MurmurHash3_x86_32(const void* key, int len, uint32_t seed, void* out) {
    const size_t length = len > 0 ? static_cast<size_t>(len) : 0;
    const uint32_t h = engine::murmurHash3(key, length, seed);
    // `out` needs four writable bytes but no alignment; they land in host byte order.
    std::memcpy(out, &h, sizeof h);
}
