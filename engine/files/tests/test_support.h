#pragma once
// Shared by the files tests: a temporary directory per test, and the bundle and home
// directories pointed at temporary directories for the whole program, so no test
// reads the installed bundle or writes into the real home.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace google::protobuf {
class MessageLite;
}

namespace engine::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string str() const { return m_path.string(); }
    // Writes `bytes` at `relative`, creating directories.
    std::string write(const std::string& relative, const std::string& bytes) const;

private:
    std::filesystem::path m_path;
};

// Writes the message's encoding to `path` (directories created).
void writeMessage(const std::filesystem::path& path, const google::protobuf::MessageLite& message);

std::string readWhole(const std::filesystem::path& path);

// Points the bundle directory at `dir` for the current test (restored by the reset hook).
void useBundle(const std::string& dir);
// The per-program temporary home.
const std::string& testHome();

// The directories of this build: the fixture databases and the sample bundle.
std::string fixtureDir();
std::string sampleBundleDir();

}  // namespace engine::testing
