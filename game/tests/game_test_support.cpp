/*
 * Swaps the process's home directory and system log sink for the lifetime of an object, and reads
 * and writes whole files. TempHome points the home at a fresh directory on construction, then puts
 * the old home back and deletes the directory on destruction. SystemLogCapture registers a static
 * callback that appends each line to a vector. That callback and the methods that query or clear
 * the vector take the same mutex, so lines may arrive from other threads while a test looks at
 * them.
 */
#include "game/tests/game_test_support.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/os/directories.h"
#include "platform/os/system_log.h"

namespace game_test {

TempHome::TempHome() : m_oldHome(platform::homeDirectory()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "game_test_XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and `pattern` holds the
    // real name afterwards. A failure throws before the home directory has been changed, which
    // leaves nothing to undo.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
    platform::setHomeDirectory(m_path.string());
}

TempHome::~TempHome() {
    platform::setHomeDirectory(m_oldHome);
    std::error_code ignored;
    // Tests take permissions away; give them back so everything can go.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Setting permissions follows symbolic links, so a link is skipped lest its target,
        // perhaps outside the directory, be changed.
        if (!it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(m_path, ignored);
}

SystemLogCapture::SystemLogCapture() { platform::setSystemLogSink(&SystemLogCapture::onLine, this); }

SystemLogCapture::~SystemLogCapture() { platform::setSystemLogSink(nullptr, nullptr); }

void SystemLogCapture::onLine(void* self, const char* message) {
    auto* capture = static_cast<SystemLogCapture*>(self);
    std::lock_guard<std::mutex> lock(capture->m_mutex);
    capture->m_lines.emplace_back(message);
}

std::vector<std::string> SystemLogCapture::lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

void SystemLogCapture::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}

// Counts lines, not occurrences: a line holding `text` twice adds one, and an empty `text` matches
// every line.
size_t SystemLogCapture::count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const std::string& line : m_lines)
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

bool SystemLogCapture::containsBoth(const std::string& a, const std::string& b) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::string& line : m_lines)
        if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
    return false;
}

std::string SystemLogCapture::joined() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string out;
    for (const std::string& line : m_lines) out += line + "\n";
    return out;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeWhole(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace game_test
