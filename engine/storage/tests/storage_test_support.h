#pragma once
// Shared by the storage tests: hex byte texts, a temporary directory per test, and
// whole-file reads and writes.

#include <filesystem>
#include <string>

namespace google::protobuf {
class MessageLite;
}

namespace storage_test {

// "12 0A ff" -> the three bytes; spaces are ignored.
std::string bytes(const std::string& hex);
// The bytes as spaced upper-case hex, for readable failures.
std::string hex(const std::string& bytes);

std::string encode(const google::protobuf::MessageLite& message);
bool parse(google::protobuf::MessageLite& message, const std::string& bytes);

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // The full path of `relative` inside the directory.
    std::string file(const std::string& relative) const { return (m_path / relative).string(); }

private:
    std::filesystem::path m_path;
};

std::string readWhole(const std::string& path);
void writeWhole(const std::string& path, const std::string& bytes);

}  // namespace storage_test
