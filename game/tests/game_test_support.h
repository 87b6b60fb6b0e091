#pragma once
// Shared by the game's tests: a temporary home directory per test (so "Documents"
// is private to it), the system log's lines, whole-file reads and writes.

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace game_test {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string documents() const { return (m_path / "Documents").string(); }
    // `relative` under the temporary directory.
    std::string file(const std::string& relative) const { return (m_path / relative).string(); }

private:
    std::filesystem::path m_path;
    std::string m_oldHome;
};

// Collects the system log's lines while alive (and keeps them off stderr).
// Worker threads log too (a picture that does not decode), so lines are guarded.
class SystemLogCapture {
public:
    SystemLogCapture();
    ~SystemLogCapture();
    SystemLogCapture(const SystemLogCapture&) = delete;
    SystemLogCapture& operator=(const SystemLogCapture&) = delete;

    std::vector<std::string> lines() const;
    size_t count(const std::string& text) const;
    bool contains(const std::string& text) const { return count(text) > 0; }
    // A line holding both texts.
    bool containsBoth(const std::string& a, const std::string& b) const;
    std::string joined() const;
    void clear();

private:
    static void onLine(void* self, const char* message);
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

std::string readWhole(const std::string& path);
void writeWhole(const std::string& path, const std::string& bytes);

}  // namespace game_test
