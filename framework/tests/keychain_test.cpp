// The keychain file: the add, update, lookup and delete rules, the file's modes
// and layout, and what happens to a loose, damaged, foreign or unwritable file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/foundation/testing/child_run.h"
#include "engine/foundation/testing/machine_needs.h"
#include "engine/plist/plist.h"
#include "framework/secure/keychain.h"
#include "framework/tests/secure_state_support.h"
#include "game/tests/game_test_support.h"

using engine::testing::Need;

namespace fs = std::filesystem;
using engine::plist::Value;
using fw::Keychain;
using Bytes = Keychain::Bytes;
using game_test::readWhole;
using game_test::writeWhole;
using secure_test::modeOf;

namespace {

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

class KeychainFile : public ::testing::Test {
protected:
    game_test::TempHome home;
    game_test::SystemLogCapture log;
    std::string path = home.file("Library/Keychain/keychain.plist");
    std::string directory = home.file("Library/Keychain");

    // As a new process: the next call reads the file again.
    void restart() { fw::testing::forgetKeychain(); }
};

TEST_F(KeychainFile, AddKeepsTheFirstDataUntilAnOverwrite) {
    EXPECT_EQ(Keychain::path(), path);
    EXPECT_TRUE(Keychain::setPasswordData(bytes("first"), "token", "", false));
    EXPECT_FALSE(Keychain::setPasswordData(bytes("second"), "token", "", false));
    EXPECT_EQ(Keychain::passwordData("token", ""), bytes("first"));
    EXPECT_TRUE(Keychain::setPasswordData(bytes("third"), "token", "", true));
    EXPECT_EQ(Keychain::passwordData("token", ""), bytes("third"));
    restart();
    EXPECT_EQ(Keychain::passwordData("token", ""), bytes("third"));
    EXPECT_FALSE(Keychain::setPasswordData(bytes("x"), "", "", true)) << "an item needs a key";
}

TEST_F(KeychainFile, AGroupNarrowsLookupsAndDeletesButNotUpdates) {
    ASSERT_TRUE(Keychain::setPasswordData(bytes("plain"), "k1", "", false));
    ASSERT_TRUE(Keychain::setPasswordData(bytes("shared"), "k2", "a", false));
    const struct {
        const char* key;
        const char* group;
        std::optional<Bytes> expected;
    } lookups[] = {
        {"k1", "", bytes("plain")},   {"k1", "a", std::nullopt}, {"k2", "", bytes("shared")},
        {"k2", "a", bytes("shared")}, {"k2", "b", std::nullopt}, {"k3", "", std::nullopt},
    };
    for (const auto& row : lookups)
        EXPECT_EQ(Keychain::passwordData(row.key, row.group), row.expected) << row.key << " in '" << row.group << "'";

    // An add through group "b" finds the key stored under "a" and, with overwrite,
    // updates that item: the update's query leaves the group out.
    EXPECT_FALSE(Keychain::setPasswordData(bytes("via b"), "k2", "b", false));
    EXPECT_TRUE(Keychain::setPasswordData(bytes("via b"), "k2", "b", true));
    EXPECT_EQ(Keychain::passwordData("k2", "a"), bytes("via b"));
    EXPECT_EQ(Keychain::passwordData("k2", "b"), std::nullopt);

    EXPECT_FALSE(Keychain::removePasswordData("k2", "b"));
    EXPECT_TRUE(Keychain::removePasswordData("k2", "a"));
    EXPECT_EQ(Keychain::passwordData("k2", ""), std::nullopt);
    EXPECT_TRUE(Keychain::removePasswordData("k1", ""));
    EXPECT_FALSE(Keychain::removePasswordData("k1", ""));
    restart();
    EXPECT_EQ(Keychain::passwordData("k1", ""), std::nullopt);
}

TEST_F(KeychainFile, OnlyItsOwnerMayReadTheFileAndALooseOneIsTightened) {
    ASSERT_TRUE(Keychain::setPasswordData(bytes("secret"), "token", "group.x", false));
    EXPECT_EQ(modeOf(directory), 0700);
    EXPECT_EQ(modeOf(path), 0600);
    // Groups of keys of data, as the header describes.
    Value root;
    std::string error;
    const std::string text = readWhole(path);
    ASSERT_TRUE(engine::plist::parse(text.data(), text.size(), root, error)) << error;
    EXPECT_EQ(root, Value::dictionary({{"group.x", Value::dictionary({{"token", Value::data(bytes("secret"))}})}}));

    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(directory.c_str(), 0755), 0);
    restart();
    log.clear();
    EXPECT_EQ(Keychain::passwordData("token", ""), bytes("secret"));
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(modeOf(directory), 0700);
    EXPECT_EQ(log.count("Keychain: tightened permissions of '" + path + "'"), 1u) << log.joined();
}

TEST_F(KeychainFile, ADamagedFileIsKeptAsideAndTheItemsThatStillReadCarryOver) {
    ASSERT_TRUE(Keychain::setPasswordData(bytes("one"), "first", "", false));
    ASSERT_TRUE(Keychain::setPasswordData(bytes("two"), "second", "", false));
    ASSERT_TRUE(Keychain::setPasswordData(bytes("three"), "third", "g", false));
    std::string text = readWhole(path);
    // One flipped byte in the first item's closing tag: the XML no longer parses.
    const size_t at = text.find("</data>");
    ASSERT_NE(at, std::string::npos);
    text[at + 3] = 'b';
    writeWhole(path, text);
    ::chmod(path.c_str(), 0600);
    restart();
    log.clear();
    EXPECT_EQ(Keychain::passwordData("second", ""), bytes("two"));
    EXPECT_EQ(Keychain::passwordData("third", "g"), bytes("three"));
    EXPECT_EQ(Keychain::passwordData("first", ""), std::nullopt);
    EXPECT_TRUE(log.containsBoth("'" + path + "' is damaged", "2 item(s)")) << log.joined();
    EXPECT_EQ(readWhole(path + ".corrupt"), text);
    // The new file holds what was carried over.
    restart();
    EXPECT_EQ(Keychain::passwordData("second", ""), bytes("two"));
    EXPECT_EQ(modeOf(path), 0600);
}

TEST_F(KeychainFile, AFileThatIsNotAPropertyListIsKeptAsideAndANewOneWorks) {
    fs::create_directories(directory);
    writeWhole(path, "not a keychain at all");
    ::chmod(path.c_str(), 0600);
    EXPECT_TRUE(Keychain::setPasswordData(bytes("v"), "k", "", false));
    EXPECT_EQ(readWhole(path + ".corrupt"), "not a keychain at all");
    EXPECT_TRUE(log.contains("kept as '" + path + ".corrupt'")) << log.joined();
    restart();
    EXPECT_EQ(Keychain::passwordData("k", ""), bytes("v"));
}

TEST_F(KeychainFile, HandEditedValuesThatAreNotDataAreSkipped) {
    fs::create_directories(directory);
    writeWhole(path, engine::plist::write(Value::dictionary({
                         {"", Value::dictionary({{"good", Value::data(bytes("ok"))},
                                                 {"text", Value::string("not data")},
                                                 {"", Value::data(bytes("no key"))}})},
                         {"flat", Value::integer(3)},
                     })));
    ::chmod(path.c_str(), 0600);
    EXPECT_EQ(Keychain::passwordData("good", ""), bytes("ok"));
    EXPECT_EQ(Keychain::passwordData("text", ""), std::nullopt);
    EXPECT_TRUE(log.contains("item 'text' of share group '' in '" + path + "' is not data; skipped")) << log.joined();
    EXPECT_TRUE(log.contains("share group 'flat' of '" + path + "' is not a dictionary; skipped")) << log.joined();
    EXPECT_TRUE(log.contains("an item without a key in share group ''")) << log.joined();
    EXPECT_FALSE(fs::exists(path + ".corrupt"));
}

TEST_F(KeychainFile, AReadOnlyDirectoryRefusesChangesAndMemoryFollowsTheFile) {
    ASSERT_TRUE(Keychain::setPasswordData(bytes("kept"), "old", "", false));
    ASSERT_EQ(::chmod(directory.c_str(), 0500), 0);
    {
        secure_test::FilePermissionsApply asAnyUser;
        log.clear();
        EXPECT_FALSE(Keychain::setPasswordData(bytes("v"), "new", "", false));
        EXPECT_FALSE(Keychain::setPasswordData(bytes("changed"), "old", "", true));
        EXPECT_FALSE(Keychain::removePasswordData("old", ""));
        EXPECT_TRUE(log.containsBoth("cannot write '" + path + "'", "permission denied")) << log.joined();
    }
    EXPECT_EQ(Keychain::passwordData("new", ""), std::nullopt);
    EXPECT_EQ(Keychain::passwordData("old", ""), bytes("kept"));
}

// Without root nothing can be given away, so the test runs again in a child with a
// user namespace of its own, where this user is root and root is nobody: a file of
// root's bound over the keychain is another user's there.
constexpr const char* kNoNamespaces = "user namespaces are unavailable here";

bool seeAFileOfRootsAt(const std::string& target, std::string& why) {
    const std::string uid = std::to_string(::geteuid()), gid = std::to_string(::getegid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        why = std::string(kNoNamespaces) + ": " + std::strerror(errno);
        return false;
    }
    const auto put = [](const char* file, const std::string& text) {
        const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
        const bool done = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) ::close(fd);
        return done;
    };
    struct stat st;
    if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + uid + " 1\n") ||
        !put("/proc/self/gid_map", "0 " + gid + " 1\n") ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("/etc/passwd", target.c_str(), nullptr, MS_BIND, nullptr) != 0 || ::stat(target.c_str(), &st) != 0 ||
        st.st_uid == ::geteuid()) {
        why = std::string("the namespace did not show a file of another user: ") + std::strerror(errno);
        return false;
    }
    return true;
}

TEST_F(KeychainFile, AFileOfAnotherUserIsNeverUsed) {
    ASSERT_TRUE(Keychain::setPasswordData(bytes("mine"), "k", "", false));
    struct Unbind {
        std::string target;
        ~Unbind() {
            if (!target.empty()) ::umount2(target.c_str(), MNT_DETACH);
        }
    } unbind;
    const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
    if (::chown(path.c_str(), other, other) != 0) {
        if (!std::getenv("KEYCHAIN_FOREIGN_FILE_CHILD")) {
            const engine::testing::ChildRun child =
                engine::testing::runThisTestInAChild({"KEYCHAIN_FOREIGN_FILE_CHILD=1"});
            if (child.output.find(kNoNamespaces) != std::string::npos)
                ENGINE_SKIP_LACKING(Need::Root, Need::UserNamespaces) << "files cannot be given away here";
            EXPECT_TRUE(child.passed()) << "child status " << child.status << "\n" << child.output;
            return;
        }
        std::string why;
        if (!seeAFileOfRootsAt(path, why)) {
            if (why.rfind(kNoNamespaces, 0) == 0) ENGINE_SKIP_LACKING(Need::Root, Need::UserNamespaces) << why;
            FAIL() << why;
        }
        unbind.target = path;
    }
    const std::string before = readWhole(path);
    restart();
    log.clear();
    // Never read: what it holds is not the player's.
    EXPECT_EQ(Keychain::passwordData("k", ""), std::nullopt);
    EXPECT_TRUE(log.containsBoth("'" + path + "' belongs to another user (uid ",
                                 "; it is not used, and it is kept aside for a new keychain"))
        << log.joined();
    if (unbind.target.empty()) {
        // Kept aside whole, as a damaged keychain is, and a keychain of the player's own made.
        EXPECT_EQ(readWhole(path + ".corrupt"), before);
        struct stat st {};
        ASSERT_EQ(::stat((path + ".corrupt").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, other);
        EXPECT_TRUE(Keychain::setPasswordData(bytes("x"), "k2", "", false));
        restart();
        EXPECT_EQ(Keychain::passwordData("k2", ""), bytes("x"));
        EXPECT_EQ(Keychain::passwordData("k", ""), std::nullopt);
    } else {
        // Bound over the name, it cannot be moved: it is left as it is, and nothing is written over it.
        EXPECT_FALSE(Keychain::setPasswordData(bytes("x"), "k2", "", false));
        EXPECT_TRUE(log.contains("Keychain: cannot keep the damaged '" + path + "' aside")) << log.joined();
        EXPECT_EQ(readWhole(path), before);
    }
}

// The player's own keychain that cannot be read is not damage: it is left as it is
// and the keychain answers failure. (What is not the player's own file, a directory
// among them, is kept aside as damage is: StoreFileLinkLine.)
TEST_F(KeychainFile, AFileThatCannotBeReadIsLeftAsItIs) {
    ASSERT_TRUE(Keychain::setPasswordData(bytes("kept"), "old", "", false));
    const std::string before = readWhole(path);
    restart();
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    {
        secure_test::FilePermissionsApply asAnyUser;
        log.clear();
        EXPECT_FALSE(Keychain::setPasswordData(bytes("v"), "k", "", false));
        EXPECT_EQ(Keychain::passwordData("k", ""), std::nullopt);
        EXPECT_EQ(log.count("Keychain: cannot read '" + path + "'"), 1u) << log.joined();
    }
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(readWhole(path), before);
    // Once it reads, the keychain works without a restart.
    EXPECT_EQ(Keychain::passwordData("old", ""), bytes("kept"));
    EXPECT_TRUE(Keychain::setPasswordData(bytes("v"), "k", "", false));
}

}  // namespace
