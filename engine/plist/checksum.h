#pragma once
// The checksum of the verified property-list files (the game's user-data stores and
// the framework's secure files): MD5 over the values of a dictionary in ascending
// key order, nested dictionaries walked in place, then a window of a fixed table
// chosen by the save time. Each store brings its own table, so a file of one kind
// does not verify as the other.
//
// What it leaves out, by design of the file format: key names are not hashed, and
// arrays and dates contribute nothing. A key renamed without changing the sort
// order, or an edited array or date, still verifies.

#include <cstdint>
#include <string>

#include "engine/foundation/verification.h"
#include "engine/plist/plist.h"

namespace engine::plist {

// Each value's bytes: integers as 8 little-endian bytes of a signed 64-bit value,
// reals as the 8 little-endian bytes of a double, booleans and unsigned values past
// the signed range as one byte 0 or 1, strings as their UTF-8 bytes, data as is.
// The window starts at the non-negative remainder of `ts` by the table's modulus;
// a table without bytes adds nothing.
Value::Bytes checksum(const Value::Dictionary& data, int32_t ts, const VerificationTable& table);

// The verified file of `data` into `out` (replacing its content): the XML property
// list of a dictionary holding "checksum" (the checksum above), "data" and "ts",
// byte for byte what write() makes of that dictionary, with the checksum taken in
// the same walk that writes the data.
void writeVerified(const Value::Dictionary& data, int32_t ts, const VerificationTable& table, std::string& out);

}  // namespace engine::plist
