#pragma once
// MD5 digests of the data files the application ships: the two bundle files checked
// before start-up uses them, and the compiled scripts checked each time the file
// layer hands one out from a verified scheme. The expected values are made at build
// time from the files actually in the bundle.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/foundation/uri.h"

namespace engine {

class File;

using Digest = std::array<uint8_t, 16>;
using DigestMap = std::map<URI, Digest>;

Digest md5(const void* bytes, size_t length);
Digest md5(const std::vector<uint8_t>& bytes);
// The file's whole content; an unreadable file digests as empty data.
Digest md5(const std::shared_ptr<File>& file);

// Lower-case hex, for logs and tools.
std::string toHex(const Digest& digest);

namespace bundle_digests {

struct Entry {
    const char* name;
    uint8_t digest[16];
};

// Generated at build time: the scripts of the verified script list that the bundle
// holds ("lua" paths), and "manifest.json" and "thirdparty.json".
std::span<const Entry> scripts();
std::span<const Entry> bundleFiles();

}  // namespace bundle_digests

}  // namespace engine

// The script digests as the file layer takes them (engine::Files::setDigests).
std::unique_ptr<engine::DigestMap> makeScriptDigestTable();

// Whether the bundle file `name` ("manifest.json" or "thirdparty.json") is the one
// the application shipped with. Any other name, or a missing file, is false.
bool verifyBundleFile(const std::string& name);
