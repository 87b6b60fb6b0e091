#pragma once
// Powers of ten for number texts written without the general conversions: as
// integers up to 10^19, and as doubles up to 10^22, the largest a double holds
// exactly (so dividing by one is correctly rounded, as reading a decimal is); and
// the exact arithmetic on a double's bits both fast number writers share.

#include <cstdint>
#include <cstring>

namespace engine {

inline constexpr uint64_t kPowersOf10[] = {1ull,
                                           10ull,
                                           100ull,
                                           1000ull,
                                           10000ull,
                                           100000ull,
                                           1000000ull,
                                           10000000ull,
                                           100000000ull,
                                           1000000000ull,
                                           10000000000ull,
                                           100000000000ull,
                                           1000000000000ull,
                                           10000000000000ull,
                                           100000000000000ull,
                                           1000000000000000ull,
                                           10000000000000000ull,
                                           100000000000000000ull,
                                           1000000000000000000ull,
                                           10000000000000000000ull};

inline constexpr double kExactPowersOf10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A finite double's magnitude as mantissa * 2^-shift, subnormals included.
struct BinaryParts {
    uint64_t mantissa;
    int shift;
};
inline BinaryParts binaryParts(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    const uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
    if (biased == 0) return {fraction, 1074};
    return {fraction | (uint64_t(1) << 52), 1075 - biased};
}

// The integer nearest to product / 2^shift, ties to even; shift from 1 to 127.
inline unsigned __int128 roundShiftedToEven(unsigned __int128 product, int shift) {
    const unsigned __int128 whole = product >> shift;
    const unsigned __int128 rest = product - (whole << shift);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    return whole + ((rest > half || (rest == half && (whole & 1) != 0)) ? 1 : 0);
}

}  // namespace engine
