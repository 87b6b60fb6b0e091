#pragma once
// Stand-in for the device's keychain: generic-password items, byte strings found by
// a key and optionally kept in a share group. Linux has no keychain that every run
// can reach (the desktop's secret service needs a D-Bus session and an unlocked
// keyring, which headless runs and CI lack), so the items live in one property
// list, "Library/Keychain/keychain.plist" under the application's home directory: a
// dictionary of share groups ("" for none) to dictionaries of keys to data.
//
// The file is NOT encrypted. Same-user access is the trust boundary, as for the
// keychain on a device: the directory is 0700, the file 0600, and every change
// rewrites the file atomically (a new 0600 file made without following links,
// synced, renamed over the old one). A file with group or other permission bits is
// read, tightened to 0600 and logged; a file owned by another user is refused, and
// every call then answers failure. A damaged file is kept as
// "keychain.plist.corrupt" and every item that still reads is carried into a new
// file; a value that is not data is skipped with a log line. A file that cannot be
// read at all is reported and left as it is; calls answer failure until it reads.
//
// The file is read at the first call and kept in memory (read again when the home
// directory changes). Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

class Keychain {
public:
    using Bytes = std::vector<uint8_t>;

    // platform::homeDirectory() + "/Library/Keychain/keychain.plist".
    static std::string path();

    // An empty share group means none. Adds the item; when the key is already
    // stored (in any group) and `overwrite` is set, every item of that key gets the
    // data, whatever its group. True when the item was added or updated and the
    // file written; an empty key is refused.
    static bool setPasswordData(const Bytes& data, std::string_view key, std::string_view shareGroup, bool overwrite);
    // The item's data. With a share group only that group is searched; without
    // one, any group ("" first).
    static std::optional<Bytes> passwordData(std::string_view key, std::string_view shareGroup);
    // Deletes the items of `key` (in `shareGroup` only, when one is given). True when
    // an item was deleted and the file written.
    static bool removePasswordData(std::string_view key, std::string_view shareGroup);
};

#if ENGINE_TESTING
namespace testing {
// Forgets what was read, as a new process would: the next call reads the file.
void forgetKeychain();
}  // namespace testing
#endif

}  // namespace fw
