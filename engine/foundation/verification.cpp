#include "engine/foundation/verification.h"

#include <array>

namespace {

constexpr uint32_t kTableSize = 16384;
constexpr uint32_t kWindowLength = 1024;
// The largest offset is kModulus - 1, so the window ends exactly at the table's end.
constexpr uint32_t kModulus = kTableSize - kWindowLength + 1;
static_assert(kModulus - 1 + kWindowLength <= kTableSize, "the window must stay inside the table");

// Fixed bytes from a xorshift32 sequence with a fixed seed: the same on every build.
constexpr std::array<uint8_t, kTableSize> makeTable() {
    std::array<uint8_t, kTableSize> table{};
    uint32_t state = 0x6d2b79f5u;
    for (uint32_t i = 0; i < kTableSize; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        table[i] = static_cast<uint8_t>(state >> 24);
    }
    return table;
}

constexpr std::array<uint8_t, kTableSize> kTable = makeTable();

}  // namespace

void verificationTableForMode(VerificationTable* out, int mode) {
    if (out == nullptr) {
        return;
    }
    if (mode == 1) {
        *out = VerificationTable{kTable.data(), kTableSize, kWindowLength, kModulus};
    } else {
        *out = VerificationTable{};
    }
}
