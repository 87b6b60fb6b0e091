#pragma once
// The per-install identifier: one string made once per installation and kept in
// the keychain (the user defaults hold it only when the keychain refuses to). The
// purchase ledger takes it as its user id, and the ad service derives a user
// partition from it. It survives reinstalling the game's data but not deleting the
// home directory, as on a device.
//
// Found in this order: known in this process; the keychain; the user defaults (a
// string stored there by an older version is turned into bytes in place); else a
// new one: the device's vendor identifier when it has one that is not a single
// repeated character, otherwise a random version 4 UUID in upper case. Each step
// logs a line with the identifier's 32-bit hash (the engine log), never the identifier itself.
// Main thread only.

#include <functional>
#include <string>

namespace fw {

class UserDefaults;

class UniqueIdentifier {
public:
    // The item name in the keychain and the key in the user defaults.
    static constexpr const char* kItemName = "__kvUniqueInstallIdent22";

    // The device's vendor identifier in its text form, or empty when it has none.
    using VendorSource = std::function<std::string()>;

    // The identifier; never empty.
    static std::string get(UserDefaults& defaults);

    // Replaces the vendor identifier's source; null restores the product's, which
    // answers empty: Linux has no vendor identifier.
    static void setVendorSource(VendorSource source);

    // Whether a vendor identifier may be taken: not empty, and some character after
    // the first is a letter or digit other than the first (so all zeros, or one
    // repeated digit with dashes, is refused).
    static bool acceptsVendorIdentifier(const std::string& text);

    // A new random version 4 UUID, "XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX" in upper case.
    static std::string randomUuid();
};

#if ENGINE_TESTING
namespace testing {
// Forgets the identifier known in this process, as a new process would.
void forgetUniqueIdentifier();
}  // namespace testing
#endif

}  // namespace fw
