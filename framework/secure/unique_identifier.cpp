#include "framework/secure/unique_identifier.h"

#include <openssl/rand.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <random>
#include <vector>

#include "engine/foundation/log.h"
#include "engine/foundation/murmur_hash.h"
#include "engine/foundation/strings.h"
#include "engine/plist/plist.h"
#include "framework/runtime/user_defaults.h"
#include "framework/secure/keychain.h"
#include "platform/os/system_log.h"

#if ENGINE_TESTING
#include "engine/foundation/test_hooks.h"
#endif

namespace fw {
namespace {

using engine::plist::Kind;
using engine::plist::Value;
using Bytes = std::vector<uint8_t>;

std::optional<std::string>& known() {
    static std::optional<std::string> identifier;
    return identifier;
}

UniqueIdentifier::VendorSource& vendorSource() {
    static UniqueIdentifier::VendorSource source;
    return source;
}

#if ENGINE_TESTING
[[maybe_unused]] const bool s_resetHookAdded = (engine::testing::addResetHook("unique identifier",
                                                                              [] {
                                                                                  known().reset();
                                                                                  vendorSource() = nullptr;
                                                                              }),
                                                true);
#endif

int32_t hashOf(const void* bytes, size_t length) { return static_cast<int32_t>(engine::murmurHash3(bytes, length, 0)); }

int32_t hashOf(const std::string& text) { return hashOf(text.data(), text.size()); }

// The banners are for debugging: the engine log, which release builds leave out.
void logHash(const char* format, int32_t hash) { dbg::print("%s", engine::format(format, hash).c_str()); }

// An identifier is UTF-8 text; empty or undecodable bytes are not one.
bool usable(const Bytes& bytes) {
    if (bytes.empty()) return false;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return engine::plist::validUtf8(text) == text;
}

}  // namespace

bool UniqueIdentifier::acceptsVendorIdentifier(const std::string& text) {
    if (text.empty()) return false;
    for (size_t i = 1; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (std::isalnum(c) && text[i] != text[0]) return true;
    }
    return false;
}

std::string UniqueIdentifier::randomUuid() {
    uint8_t bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // The system's generator is the fallback when OpenSSL's cannot seed.
        std::random_device device;
        for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(device());
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

void UniqueIdentifier::setVendorSource(VendorSource source) { vendorSource() = std::move(source); }

std::string UniqueIdentifier::get(UserDefaults& defaults) {
    if (known()) {
        logHash("!!!!---------------- CACHED UID HASH: %d ----------------!!!!", hashOf(*known()));
        return *known();
    }
    std::optional<Bytes> data = Keychain::passwordData(kItemName, "");
    logHash("!!!!---------------- FETCHED DATA HASH: %d ----------------!!!!",
            data ? hashOf(data->data(), data->size()) : 0);
    if (data && !usable(*data)) {
        platform::systemLog("UniqueIdentifier: the keychain's identifier is empty or not UTF-8 text; it is not used");
        data.reset();
    }
    if (!data) {
        if (const Value* stored = defaults.object(kItemName)) {
            if (stored->is(Kind::String)) {
                // An older version stored text: kept as its bytes from now on.
                Bytes bytes(stored->asString().begin(), stored->asString().end());
                defaults.setObject(kItemName, Value::data(bytes));
                data = std::move(bytes);
            } else if (stored->is(Kind::Data)) {
                data = stored->asData();
            }
        }
        if (data && !usable(*data)) {
            platform::systemLog(
                "UniqueIdentifier: the defaults' identifier is empty or not UTF-8 text; it is not used");
            data.reset();
        }
    }
    if (data) {
        // Found only in the defaults, it stays there: the keychain is not written.
        std::string identifier(data->begin(), data->end());
        logHash("!!!!---------------- BUILT UID HASH: %d ----------------!!!!", hashOf(identifier));
        logHash("!!!!---------------- UID HASH: %d ----------------!!!!", hashOf(identifier));
        known() = identifier;
        return identifier;
    }

    const std::string vendor = vendorSource() ? vendorSource()() : std::string();
    std::string identifier = acceptsVendorIdentifier(vendor) ? vendor : randomUuid();
    const Bytes bytes(identifier.begin(), identifier.end());
    const bool saved = Keychain::setPasswordData(bytes, kItemName, "", true);
    if (!saved) defaults.setObject(kItemName, Value::data(bytes));
    logHash("<<<<<<<<<<<!!!!!!!!!!!!__________ UID WAS SAVED: %d __________!!!!!!!!!>>>>>>>>>>>", saved ? 1 : 0);
    logHash("!!!!---------------- GENERATED UID HASH: %d ----------------!!!!", hashOf(identifier));
    logHash("!!!!---------------- UID HASH: %d ----------------!!!!", hashOf(identifier));
    known() = identifier;
    return identifier;
}

#if ENGINE_TESTING
void testing::forgetUniqueIdentifier() { known().reset(); }
#endif

}  // namespace fw
