/*
 * Gives tests temporary directories and points the platform's bundle and home at them. ProgramDirs
 * is created during static initialization and registers a reset hook that applies its directories
 * again, which undoes useBundle. TempDir owns a separate directory for as long as the object
 * lives, and the free functions write and read whole files.
 */
#include "engine/files/tests/test_support.h"

#include <google/protobuf/message_lite.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/foundation/test_hooks.h"
#include "platform/os/directories.h"

namespace engine::testing {

namespace fs = std::filesystem;

namespace {

// mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
std::string makeTemp(const char* prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) std::abort();
    return buf.data();
}

// One temporary root for the program: an empty bundle and a home under it.
struct ProgramDirs {
    // Must stay declared before bundle and home, whose initializers read it.
    std::string root = makeTemp("files_tests_");
    std::string bundle = root + "/bundle";
    std::string home = root + "/home";
    ProgramDirs() {
        fs::create_directories(bundle);
        fs::create_directories(home);
        apply();
        // The hook must not run before this constructor returns: instance() would then re-enter
        // the initialization of its own static.
        engine::testing::addResetHook("test directories", [] { instance().apply(); });
    }
    ~ProgramDirs() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void apply() const {
        platform::setBundleDirectory(bundle);
        platform::setHomeDirectory(home);
    }
    static ProgramDirs& instance() {
        static ProgramDirs dirs;
        return dirs;
    }
};

// Set before any test runs, so not even the first test sees the real directories.
[[maybe_unused]] const bool s_dirs = (ProgramDirs::instance(), true);

}  // namespace

TempDir::TempDir() : m_path(makeTemp("files_test_")) {}

TempDir::~TempDir() {
    std::error_code ec;
    // Make everything removable again (tests may drop permissions).
    for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Done before the iterator advances, since advancing is what opens a directory just
        // visited and needs the rights added here.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(m_path, ec);
}

std::string TempDir::write(const std::string& relative, const std::string& bytes) const {
    fs::path p = m_path / relative;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p.string();
}

void writeMessage(const fs::path& path, const google::protobuf::MessageLite& message) {
    fs::create_directories(path.parent_path());
    std::string bytes;
    // The partial form skips the check for required fields, so tests can put incomplete messages
    // on disk.
    message.SerializePartialToString(&bytes);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void useBundle(const std::string& dir) { platform::setBundleDirectory(dir); }

const std::string& testHome() { return ProgramDirs::instance().home; }

std::string fixtureDir() { return ENGINE_FILES_FIXTURE_DIR; }
std::string sampleBundleDir() { return ENGINE_SAMPLE_BUNDLE_DIR; }

}  // namespace engine::testing
