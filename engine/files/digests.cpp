/*
 * Computes MD5 digests and compares shipped files with the values built into the program. Script
 * entries become a map keyed by "lua" URIs, while bundle files are read from disk and compared on
 * the spot.
 */
#include "engine/files/digests.h"

#include <openssl/evp.h>

#include <cstring>

#include "engine/files/file.h"
#include "engine/files/whole_file.h"
#include "platform/os/directories.h"

namespace engine {

Digest md5(const void* bytes, size_t length) {
    Digest digest{};
    unsigned int size = 0;
    static const uint8_t empty = 0;
    // The data() of an empty vector may be null, so null or zero-length input is pointed at a
    // static byte with length 0. Both give the digest of empty data.
    if (length == 0 || bytes == nullptr) {
        bytes = &empty;
        length = 0;
    }
    // One-shot EVP digest; MD5 is in the default provider.
    EVP_Digest(bytes, length, digest.data(), &size, EVP_md5(), nullptr);
    return digest;
}

Digest md5(const std::vector<uint8_t>& bytes) { return md5(bytes.data(), bytes.size()); }

Digest md5(const std::shared_ptr<File>& file) {
    std::vector<uint8_t> bytes;
    if (file) file->getData(bytes);
    return md5(bytes);
}

std::string toHex(const Digest& digest) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        // The high half of the byte goes first, so 0x3a gives "3a" and 0x05 keeps its leading zero
        // as "05".
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

}  // namespace engine

std::unique_ptr<engine::DigestMap> makeScriptDigestTable() {
    auto table = std::make_unique<engine::DigestMap>();
    for (const auto& entry : engine::bundle_digests::scripts()) {
        engine::Digest digest;
        std::memcpy(digest.data(), entry.digest, digest.size());
        // emplace leaves an existing key alone, so if a name occurred twice the first digest would
        // stay.
        table->emplace(engine::URI("lua", entry.name), digest);
    }
    return table;
}

bool verifyBundleFile(const std::string& name) {
    engine::Digest expected{};
    for (const auto& entry : engine::bundle_digests::bundleFiles()) {
        if (name == entry.name) std::memcpy(expected.data(), entry.digest, expected.size());
    }
    // Only plain names: the table holds no paths, and none may leave the bundle.
    if (name.empty() || name.find('/') != std::string::npos) return false;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!engine::readWholeFile(platform::bundleDirectory() + "/" + name, engine::kMaxBundleFileBytes, bytes, error))
        return false;
    return engine::md5(bytes) == expected;
}
