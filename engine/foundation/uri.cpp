/*
 * Splits text into a scheme and a path, then compares, orders and hashes by those two strings
 * exactly as stored, so equal URIs hash alike and suit both ordered and hashed containers.
 */
#include "engine/foundation/uri.h"

#include "engine/foundation/log.h"
#include "engine/foundation/murmur_hash.h"
#include "engine/foundation/regex.h"

namespace engine {

namespace {

const char kSeparator[] = "://";
// Excluding dots up to the end makes the match start at the last one: "a.tar.gz" captures "gz",
// "dir.d/file" captures "d/file".
const char kExtensionPattern[] = "\\.([^.]+)$";

}  // namespace

URI::URI(const char* text) {
    // parse takes a std::string, which must not be built from null.
    if (text != nullptr) {
        parse(text);
    }
}

URI::URI(const std::string& text) { parse(text); }

URI::URI(const std::string& scheme, const std::string& path) : scheme(scheme), path(path) {}

void URI::parse(const std::string& text) {
    const size_t at = text.find(kSeparator);
    if (at == std::string::npos) {
        return;
    }
    scheme.assign(text, 0, at);
    path.assign(text, at + sizeof kSeparator - 1, std::string::npos);
}

std::string URI::toString() const {
    std::string text;
    text.reserve(scheme.size() + sizeof kSeparator - 1 + path.size());
    text += scheme;
    text += kSeparator;
    text += path;
    return text;
}

std::string URI::getExtension() const {
    // Compiled once per thread rather than per call: a search keeps its match state in
    // the compiled pattern, so threads must not share one.
    thread_local Regex pattern(kExtensionPattern);
    if (!pattern.isValid()) {
        dbg::print("URI::getExtension - error compiling regex: '%s'", pattern.error());
        return std::string();
    }
    if (!pattern.search(path)) {
        return std::string();
    }
    return std::string(pattern.group(1));
}

bool operator==(const URI& a, const URI& b) { return a.scheme == b.scheme && a.path == b.path; }

bool operator<(const URI& a, const URI& b) {
    // One three-way compare settles both less and greater; paths matter only between equal
    // schemes.
    const int bySchemes = a.scheme.compare(b.scheme);
    if (bySchemes != 0) {
        return bySchemes < 0;
    }
    return a.path.compare(b.path) < 0;
}

uint32_t hash_value(const URI& uri) {
    const uint32_t h = murmurHash3(uri.scheme.data(), uri.scheme.size(), 0);
    return murmurHash3(uri.path.data(), uri.path.size(), h);
}

}  // namespace engine
