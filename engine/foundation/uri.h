#pragma once
// Names of files, resources and assets: scheme "://" path. The scheme selects a
// file-system root or a resource source, the path names the item inside it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace engine {

class URI {
public:
    URI() = default;
    URI(const URI& other) = default;
    URI(URI&& other) noexcept = default;
    URI& operator=(const URI& other) = default;
    URI& operator=(URI&& other) noexcept = default;
    // Parsed; text without "://" (or null) leaves an invalid URI.
    URI(const char* text);
    URI(const std::string& text);
    URI(const std::string& scheme, const std::string& path);

    // Splits at the first "://": the scheme before it, everything after it the path.
    // Without "://" the URI is left unchanged.
    void parse(const std::string& text);
    // scheme + "://" + path, also when either is empty.
    std::string toString() const;
    // The path's text after its last "." (slashes included); empty when there is no dot
    // or the path ends in one.
    std::string getExtension() const;
    bool isValid() const { return !scheme.empty() && !path.empty(); }

    std::string scheme;
    std::string path;
};

bool operator==(const URI& a, const URI& b);
// By scheme, then path, byte-wise.
bool operator<(const URI& a, const URI& b);

// MurmurHash3 of the path seeded with MurmurHash3 of the scheme.
uint32_t hash_value(const URI& uri);

}  // namespace engine

template <>
struct std::hash<engine::URI> {
    size_t operator()(const engine::URI& uri) const noexcept { return engine::hash_value(uri); }
};
