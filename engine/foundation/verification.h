#pragma once
// The parameters with which the user-data stores checksum their saved files: a fixed
// table and the window of it that each checksum mixes in (offset = save time modulo
// `modulus`, `windowLength` bytes). They identify this program's own saves, so they
// never change.

#include <cstdint>

struct VerificationTable {
    const uint8_t* table = nullptr;
    uint32_t size = 0;
    uint32_t windowLength = 0;
    uint32_t modulus = 0;
};

// Mode 1 gives the store's table; any other mode gives a record of zeros.
void verificationTableForMode(VerificationTable* out, int mode);
