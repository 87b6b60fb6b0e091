#include "engine/files/confinement.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace engine {

namespace {

// Linux's own limit on symlinks followed in one path walk.
constexpr int kMaxLinks = 40;

// Pushes the components of `path` so that the first comes off the back first.
void pushComponents(std::vector<std::string>& pending, const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.emplace_back(path, start, end - start);
        start = end + 1;
    }
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

std::string readLink(const std::string& path) {
    std::string target(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return std::string();
        if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

}  // namespace

std::string resolvePath(const std::string& path) {
    if (path.empty() || path[0] != '/') return std::string();
    std::vector<std::string> pending;
    pushComponents(pending, path);
    // Without a trailing "/"; empty stands for the root.
    std::string resolved;
    int links = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            // `resolved` holds no symlink, so its parent is textual.
            resolved.erase(resolved.empty() ? 0 : resolved.rfind('/'));
            continue;
        }
        std::string next = resolved + "/" + part;
        struct stat st;
        if (::lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            std::string target = readLink(next);
            if (++links > kMaxLinks || target.empty()) return std::string();
            if (target[0] == '/') resolved.clear();
            pushComponents(pending, target);
            continue;
        }
        resolved = std::move(next);
    }
    return resolved.empty() ? "/" : resolved;
}

bool isInsideDirectory(const std::string& directory, const std::string& path, std::string* resolved) {
    std::string real = resolvePath(path);
    bool inside = false;
    if (!real.empty() && !directory.empty()) {
        if (directory == "/") {
            inside = true;
        } else {
            inside = real.compare(0, directory.size(), directory) == 0 &&
                     (real.size() == directory.size() || real[directory.size()] == '/');
        }
    }
    if (resolved) *resolved = std::move(real);
    return inside;
}

}  // namespace engine
