// The per-install identifier: one value per installation across processes, the
// vendor identifier's refusal rule, the older string form in the defaults, the
// defaults as the fallback store, and log lines that carry hashes only.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/foundation/murmur_hash.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/plist/plist.h"
#include "framework/runtime/user_defaults.h"
#include "framework/secure/keychain.h"
#include "framework/secure/unique_identifier.h"
#include "framework/tests/secure_state_support.h"
#include "game/tests/game_test_support.h"
#include "platform/os/directories.h"

// POSIX leaves this declaration to the program; the helper's environment is copied from it.
extern char** environ;

namespace fs = std::filesystem;
using engine::plist::Kind;
using engine::plist::Value;
using fw::Keychain;
using fw::UniqueIdentifier;
using game_test::readWhole;
using game_test::writeWhole;

namespace {

// Its presence in the environment is what switches the two-process test into helper mode.
const char* const kHelperHome = "KV_UNIQUE_IDENTIFIER_HELPER_HOME";
const char* const kHelperOut = "KV_UNIQUE_IDENTIFIER_HELPER_OUT";

// "XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX", upper-case hexadecimal, Y one of 8 9 A B.
bool isRandomUuid(const std::string& text) {
    // The length is tested first, which keeps the fixed positions 14 and 19 in range for the reads
    // after it.
    if (text.size() != 36 || text[14] != '4' || std::string("89AB").find(text[19]) == std::string::npos) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // Dashes end the groups of 8, 4, 4 and 4 characters, which puts them at 8, 13, 18 and 23.
        // Lower-case hexadecimal is refused at the other positions.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : std::string("0123456789ABCDEF").find(text[i]) == std::string::npos) return false;
    }
    return true;
}

std::string hashText(const std::string& text) {
    // The cast to a signed type matches the number in the log banners: a hash of 0xFFFFFFFF prints
    // as -1, not 4294967295.
    return std::to_string(static_cast<int32_t>(engine::murmurHash3(text.data(), text.size(), 0)));
}

std::string stored() {
    // Goes straight to the keychain, past the value UniqueIdentifier remembers. A missing item and
    // an empty one both come back as an empty string.
    auto data = Keychain::passwordData(UniqueIdentifier::kItemName, "");
    return data ? std::string(data->begin(), data->end()) : std::string();
}

class UniqueIdentifierTest : public ::testing::Test {
protected:
    // Has to stay the first member, so that the defaults path further down is worked out inside
    // the temporary home.
    game_test::TempHome home;
    game_test::SystemLogCapture log;
    // The hash banners go to the engine log.
    engine::testing::LogCapture engineLog;
    fw::UserDefaults defaults{fw::UserDefaults::standardPath()};

    // As a new process would see the same home.
    void restart() {
        // Drops what the process remembers and leaves the files alone. The fixture's defaults
        // object also survives, so a test that wants to see the defaults on disk builds a new one.
        fw::testing::forgetUniqueIdentifier();
        fw::testing::forgetKeychain();
    }
};
using UniqueIdentifierProcesses = UniqueIdentifierTest;
using UniqueIdentifierSources = UniqueIdentifierTest;
using UniqueIdentifierLog = UniqueIdentifierTest;

TEST(UniqueIdentifierName, IsTwoUnderscoresAndTwentyTwoLettersAndDigits) {
    const std::string name = UniqueIdentifier::kItemName;
    ASSERT_EQ(name.size(), 24u);
    EXPECT_EQ(name.substr(0, 2), "__");
    // The cast matters because isalnum is undefined for negative char values.
    for (char c : name.substr(2)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
}

// This same test, run again by the binary in helper mode, prints the identifier of
// the home it is given.
TEST_F(UniqueIdentifierProcesses, TwoProcessesReadTheSameIdentifier) {
    // The child runs the fixture too and gets a temporary home of its own, so it must switch to
    // the parent's home and then open new defaults there. Returning here also keeps the child from
    // starting further helpers.
    if (const char* helperHome = std::getenv(kHelperHome)) {
        platform::setHomeDirectory(helperHome);
        fw::UserDefaults own(fw::UserDefaults::standardPath());
        writeWhole(std::getenv(kHelperOut), UniqueIdentifier::get(own));
        return;
    }
    // A failed ASSERT inside this lambda leaves the lambda and not the test.
    auto runHelper = [&](const std::string& out) {
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        // Built from the running test's own names, so renaming the test or its suite does not
        // break the helper.
        std::string filter =
            "--gtest_filter=" + std::string(::testing::UnitTest::GetInstance()->current_test_suite()->name()) + "." +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::vector<std::string> env{std::string(kHelperHome) + "=" + home.path().string(),
                                     std::string(kHelperOut) + "=" + out};
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        std::vector<char*> envp;
        // Takes pointers into the strings, so it must wait until env has stopped growing; a
        // reallocation would leave them dangling.
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = self, quiet = "--gtest_brief=1";
        char* argv[] = {program.data(), filter.data(), quiet.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
        int status = 0;
        // Waiting here means the output file is finished before it is read, and that the second
        // helper starts after the first has stored its identifier.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "helper status " << status;
    };
    runHelper(home.file("first.txt"));
    runHelper(home.file("second.txt"));
    const std::string first = readWhole(home.file("first.txt"));
    EXPECT_TRUE(isRandomUuid(first)) << first;
    EXPECT_EQ(readWhole(home.file("second.txt")), first);
    // This process, on the same home, reads it from the keychain file too.
    EXPECT_EQ(UniqueIdentifier::get(defaults), first);
    EXPECT_EQ(defaults.object(UniqueIdentifier::kItemName), nullptr) << "the keychain took it";
}

TEST_F(UniqueIdentifierSources, TheVendorIdentifierIsTakenUnlessItIsOneRepeatedCharacter) {
    // Dashes do not count as a different character: the row of sevens is refused despite them. A
    // single differing digit at the end is enough to be taken.
    const struct {
        const char* vendor;
        bool taken;
    } rows[] = {
        {"", false},
        {"00000000-0000-0000-0000-000000000000", false},
        {"77777777-7777-7777-7777-777777777777", false},
        {"AAAAAAAA-AAAA-AAAA-AAAA-AAAAAAAAAAAA", false},
        {"00000000-0000-0000-0000-000000000001", true},
        {"6B29FC40-CA47-1067-B31D-00DC01CA3E66", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.vendor);
        // Both steps are needed between rows. With the files left, the last identifier would be
        // read back; without the restart, the remembered one would be returned.
        fs::remove_all(home.file("Library"));
        restart();
        const std::string vendor = row.vendor;
        // Captures a copy, because the source stays installed after this iteration's local is
        // gone.
        UniqueIdentifier::setVendorSource([vendor] { return vendor; });
        const std::string identifier = UniqueIdentifier::get(defaults);
        if (row.taken) {
            EXPECT_EQ(identifier, vendor);
        } else {
            EXPECT_TRUE(isRandomUuid(identifier)) << identifier;
        }
        EXPECT_EQ(stored(), identifier);
        // Known in this process: the same value however the keychain changes.
        Keychain::removePasswordData(UniqueIdentifier::kItemName, "");
        EXPECT_EQ(UniqueIdentifier::get(defaults), identifier);
    }
    // The source is process-wide, so it is removed before other tests run.
    UniqueIdentifier::setVendorSource(nullptr);
    restart();
    fs::remove_all(home.file("Library"));
    EXPECT_TRUE(isRandomUuid(UniqueIdentifier::get(defaults))) << "the product has no vendor identifier";
}

TEST_F(UniqueIdentifierSources, AStringInTheDefaultsBecomesBytesInPlaceAndStaysThere) {
    ASSERT_TRUE(defaults.setString(UniqueIdentifier::kItemName, "legacy-identifier"));
    EXPECT_EQ(UniqueIdentifier::get(defaults), "legacy-identifier");
    const Value* now = defaults.object(UniqueIdentifier::kItemName);
    ASSERT_NE(now, nullptr);
    ASSERT_TRUE(now->is(Kind::Data));
    // The 17 characters become 17 bytes, with no terminator added.
    EXPECT_EQ(now->asData(),
              Value::Bytes({'l', 'e', 'g', 'a', 'c', 'y', '-', 'i', 'd', 'e', 'n', 't', 'i', 'f', 'i', 'e', 'r'}));
    EXPECT_EQ(stored(), "") << "data found in the defaults is not copied into the keychain";
    // Written to disk: another process finds the bytes.
    restart();
    // A new object has to read the file, whereas the fixture's one could answer from memory.
    fw::UserDefaults reread(fw::UserDefaults::standardPath());
    EXPECT_TRUE(reread.object(UniqueIdentifier::kItemName)->is(Kind::Data));
    EXPECT_EQ(UniqueIdentifier::get(reread), "legacy-identifier");
}

TEST_F(UniqueIdentifierSources, AnEmptyStoredValueIsNotAnIdentifier) {
    ASSERT_TRUE(Keychain::setPasswordData({}, UniqueIdentifier::kItemName, "", false));
    const std::string identifier = UniqueIdentifier::get(defaults);
    EXPECT_TRUE(isRandomUuid(identifier)) << identifier;
    // The new identifier has replaced the empty item under the same name, so the next process will
    // find it.
    EXPECT_EQ(stored(), identifier);
}

TEST_F(UniqueIdentifierSources, WithTheKeychainReadOnlyTheNewIdentifierLandsInTheDefaults) {
    const std::string keychainDirectory = home.file("Library/Keychain");
    fs::create_directories(keychainDirectory);
    // Owner may read and enter but not write, so no keychain file can be created inside. Root is
    // not held back by these bits, hence the guard around the call below.
    ASSERT_EQ(::chmod(keychainDirectory.c_str(), 0500), 0);
    std::string identifier;
    {
        secure_test::FilePermissionsApply asAnyUser;
        identifier = UniqueIdentifier::get(defaults);
    }
    EXPECT_TRUE(isRandomUuid(identifier)) << identifier;
    // The 0 reports the failed keychain save; a successful one prints 1. The identifier is still
    // returned to the caller.
    EXPECT_TRUE(engineLog.contains("UID WAS SAVED: 0 ")) << engineLog.joined();
    const Value* fallback = defaults.object(UniqueIdentifier::kItemName);
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->asData(), Value::Bytes(identifier.begin(), identifier.end()));
    restart();
    fw::UserDefaults reread(fw::UserDefaults::standardPath());
    // With the remembered value gone and nothing in the keychain, the match has to come from the
    // defaults file.
    EXPECT_EQ(UniqueIdentifier::get(reread), identifier);
}

TEST_F(UniqueIdentifierLog, LinesCarryHashesAndNeverTheIdentifier) {
    const std::string identifier = UniqueIdentifier::get(defaults);
    const std::string hash = hashText(identifier);
    // Without this the second call would be answered from memory and log the CACHED line instead
    // of fetching.
    restart();
    EXPECT_EQ(UniqueIdentifier::get(defaults), identifier);
    EXPECT_EQ(UniqueIdentifier::get(defaults), identifier);
    // Four lines come from the first call, which finds nothing, saves and generates; three from
    // the call after the restart, which fetches and builds; and one from the last, answered from
    // memory.
    const std::vector<std::string> expected{
        "!!!!---------------- FETCHED DATA HASH: 0 ----------------!!!!",
        "<<<<<<<<<<<!!!!!!!!!!!!__________ UID WAS SAVED: 1 __________!!!!!!!!!>>>>>>>>>>>",
        "!!!!---------------- GENERATED UID HASH: " + hash + " ----------------!!!!",
        "!!!!---------------- UID HASH: " + hash + " ----------------!!!!",
        "!!!!---------------- FETCHED DATA HASH: " + hash + " ----------------!!!!",
        "!!!!---------------- BUILT UID HASH: " + hash + " ----------------!!!!",
        "!!!!---------------- UID HASH: " + hash + " ----------------!!!!",
        "!!!!---------------- CACHED UID HASH: " + hash + " ----------------!!!!",
    };
    EXPECT_EQ(engineLog.lines(), expected);
    EXPECT_TRUE(log.lines().empty()) << log.joined();
    for (const std::string& line : engineLog.lines()) EXPECT_EQ(line.find(identifier), std::string::npos) << line;
}

}  // namespace
