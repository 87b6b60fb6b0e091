// The services' files under the home at their edges: the transactions file read in
// the order that keeps another writer's save, every kept-aside name taken, and the
// temporaries of saves killed before their rename.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/testing/log_capture.h"
#include "engine/foundation/testing/machine_needs.h"
#include "engine/plist/plist.h"
#include "engine/storage/file_io.h"
#include "framework/catalogue/library.h"
#include "framework/local_analytics_provider.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/runtime/user_defaults.h"
#include "framework/secure/keychain.h"
#include "framework/secure/secure_property_list.h"
#include "framework/store/local_store.h"
#include "framework/testing/service_fakes.h"
#include "framework/tests/store_test_support.h"
#include "framework/xdg/xdg_mail_composer.h"
#include "game/tests/game_test_support.h"
#include "platform/os/directories.h"

using engine::testing::Need;

namespace {

namespace fs = std::filesystem;
using engine::storage::testing::SavePoint;
using fw::store::LocalStore;

const std::string kCatalogue = std::string(FRAMEWORK_FIXTURE_DIR) + "/store/catalogue.json";

std::unique_ptr<LocalStore> openStore(store_test::StoreRuntime& rt) {
    LocalStore::Options options;
    options.cataloguePath = kCatalogue;
    options.autoConfirm = LocalStore::AutoConfirm::Buy;
    return std::make_unique<LocalStore>(rt.loop, rt.clock, nullptr, options);
}

std::string transactionsPath() { return LocalStore::defaultDirectory() + "/transactions.plist"; }

// The identifiers of the records in the transactions file on disk.
std::vector<std::string> recordsOnDisk() {
    const std::string bytes = game_test::readWhole(transactionsPath());
    std::vector<LocalStore::Record> records;
    size_t skipped = 0;
    std::string error;
    EXPECT_TRUE(LocalStore::parseTransactions({bytes.begin(), bytes.end()}, records, skipped, error)) << error;
    std::vector<std::string> ids;
    for (const LocalStore::Record& r : records) ids.push_back(r.identifier);
    return ids;
}

// At the second read of a store file after it is armed (a store's constructor reads
// its catalogue, then its transactions file), another writer saves a purchase.
store_test::StoreRuntime* s_rt = nullptr;
int s_readsUntilWriter = 0;
int anotherWriterSavesAtRead(SavePoint point) {
    if (point != SavePoint::Read || s_readsUntilWriter == 0 || --s_readsUntilWriter > 0) return 0;
    fw::testing::forgetKeychain();
    std::unique_ptr<LocalStore> other = openStore(*s_rt);
    other->addPayment("shields_small");
    s_rt->advance(1.0);
    return 0;
}

// The transactions file's version is noted before it is read: a save of another
// writer between the open and the read is then seen at the next save, which reads
// the file again instead of writing its stale list over the other's record.
TEST(TransactionsReadOrder, ASaveOfAnotherWriterBetweenOpenAndReadIsKept) {
    store_test::StoreRuntime rt;
    {
        std::unique_ptr<LocalStore> first = openStore(rt);
        first->addPayment("shields_small");
        rt.advance(1.0);
    }
    ASSERT_EQ(recordsOnDisk().size(), 1u);
    s_rt = &rt;
    s_readsUntilWriter = 2;
    engine::storage::testing::setSaveHook(anotherWriterSavesAtRead);
    fw::testing::forgetKeychain();
    std::unique_ptr<LocalStore> store = openStore(rt);
    engine::storage::testing::setSaveHook(nullptr);
    EXPECT_EQ(s_readsUntilWriter, 0) << "the other writer never ran";
    const std::vector<std::string> withOthers = recordsOnDisk();
    ASSERT_EQ(withOthers.size(), 2u);
    store->addPayment("shields_small");
    rt.advance(1.0);
    const std::vector<std::string> after = recordsOnDisk();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 2), withOthers);
}

// Fills every kept-aside name of `path` (the first kept oldest) and puts a damaged
// file at `path`.
void takeEveryKeptName(const std::string& path, const std::string& damaged) {
    fs::create_directories(fs::path(path).parent_path());
    for (int n = 1; n <= engine::storage::kMaxKeptAside; ++n) {
        const std::string name = path + ".corrupt" + (n == 1 ? std::string() : "." + std::to_string(n));
        game_test::writeWhole(name, "kept " + std::to_string(n));
        fs::last_write_time(name, fs::file_time_type::clock::now() - std::chrono::hours(100 - n));
    }
    game_test::writeWhole(path, damaged);
}

// With every kept name taken, the transactions file and the keychain drop the
// oldest kept copy with a line, keep the newest damage and save, instead of
// refusing every later purchase.
TEST(KeptAsideFull, TheTransactionsFileAndTheKeychainDropTheOldestAndSave) {
    const std::string damaged = "<plist><dict><key>transactions</key><array><dict>";
    {
        SCOPED_TRACE("transactions file");
        store_test::StoreRuntime rt;
        takeEveryKeptName(transactionsPath(), damaged);
        game_test::SystemLogCapture log;
        fw::testing::forgetKeychain();
        std::unique_ptr<LocalStore> store = openStore(rt);
        store->addPayment("shields_small");
        rt.advance(1.0);
        EXPECT_TRUE(log.contains("the oldest, " + transactionsPath() + ".corrupt, is dropped")) << log.joined();
        EXPECT_EQ(recordsOnDisk().size(), 1u);
        EXPECT_EQ(game_test::readWhole(transactionsPath() + ".corrupt"), damaged);
        EXPECT_EQ(game_test::readWhole(transactionsPath() + ".corrupt.2"), "kept 2");
    }
    {
        SCOPED_TRACE("keychain");
        game_test::TempHome home;
        takeEveryKeptName(fw::Keychain::path(), damaged);
        game_test::SystemLogCapture log;
        fw::testing::forgetKeychain();
        EXPECT_TRUE(fw::Keychain::setPasswordData({1, 2, 3}, "install", "", true));
        EXPECT_TRUE(log.contains("the oldest, '" + fw::Keychain::path() + ".corrupt', is dropped")) << log.joined();
        fw::testing::forgetKeychain();
        EXPECT_EQ(fw::Keychain::passwordData("install", ""), (fw::Keychain::Bytes{1, 2, 3}));
        EXPECT_EQ(game_test::readWhole(fw::Keychain::path() + ".corrupt"), damaged);
    }
}

// Each of the services' stores removes what saves killed before their rename left
// beside its file when it is opened; nothing else at such names.
TEST(StaleTemporaries, TheServicesStoresRemoveTheirsWhenOpened) {
    const struct {
        const char* name;
        std::function<std::string()> path;
        std::function<void(store_test::StoreRuntime&)> open;
    } stores[] = {
        {"transactions file", transactionsPath,
         [](store_test::StoreRuntime& rt) {
             fw::testing::forgetKeychain();
             openStore(rt);
         }},
        {"keychain", fw::Keychain::path,
         [](store_test::StoreRuntime&) {
             fw::testing::forgetKeychain();
             fw::Keychain::passwordData("install", "");
         }},
        {"secure property list", [] { return platform::homeDirectory() + "/Library/ledger.plist"; },
         [](store_test::StoreRuntime& rt) {
             fw::SecurePropertyList::open(platform::homeDirectory() + "/Library/ledger.plist", &rt.clock);
         }},
        {"user defaults", [] { return platform::homeDirectory() + "/Preferences/other.plist"; },
         [](store_test::StoreRuntime&) {
             fw::UserDefaults defaults(platform::homeDirectory() + "/Preferences/other.plist");
         }},
    };
    for (const auto& store : stores) {
        SCOPED_TRACE(store.name);
        store_test::StoreRuntime rt;
        const std::string path = store.path();
        fs::create_directories(fs::path(path).parent_path());
        game_test::writeWhole(path + ".tmp.Ab12Cd", "a killed save's whole copy");
        game_test::writeWhole(path + ".tmp.x9Y8z7", "another");
        game_test::writeWhole(path + ".tmp.keep-me", "not a save's temporary");
        store.open(rt);
        EXPECT_FALSE(fs::exists(path + ".tmp.Ab12Cd"));
        EXPECT_FALSE(fs::exists(path + ".tmp.x9Y8z7"));
        EXPECT_TRUE(fs::exists(path + ".tmp.keep-me"));
    }
}

// What a file outside the home is, so that a row sees it was left as it was: its
// bytes, its mode and its modification time.
std::string snapshot(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "missing";
    return game_test::readWhole(path) + " mode " + std::to_string(st.st_mode & 07777) + " changed " +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// The analytics events are appended where they lie: a hard link to a file outside
// the home, a FIFO (whose open for writing would wait for a reader for good) or
// another user's file at their name is refused with one line naming it, and
// nothing reaches the outside file.
TEST(InPlaceFiles, TheAnalyticsEventsAreOnlyEverAppendedToThePlayersOwnFile) {
    struct Row {
        const char* title;
        std::function<void(const std::string& path, const std::string& target)> plant;
        const char* line;
    };
    std::vector<Row> rows{
        {"a hard link", [](const std::string& path, const std::string& target) { fs::create_hard_link(target, path); },
         "has 2 links (its bytes are shared with a name elsewhere)"},
        {"a FIFO", [](const std::string& path, const std::string&) { ::mkfifo(path.c_str(), 0600); },
         "is a FIFO, not a regular file"},
    };
    if (::geteuid() != 0) engine::testing::leaveRowsOut({Need::Root}, "another user's file: only root makes one");
    if (::geteuid() == 0)
        rows.push_back({"another user's file",
                        [](const std::string& path, const std::string&) {
                            game_test::writeWhole(path, "");
                            EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0);
                        },
                        "belongs to another user (uid 65534)"});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        game_test::TempHome outside;
        game_test::TempHome home;
        const std::string target = outside.file("elsewhere");
        game_test::writeWhole(target, "outside\n");
        ::chmod(target.c_str(), 0644);
        const std::string before = snapshot(target);
        fw::TestShellClock clock(1.7e9);
        game_test::SystemLogCapture log;
        fw::LocalAnalyticsProvider provider("key", clock);
        fs::create_directories(provider.directory());
        row.plant(provider.eventsPath(), target);
        provider.logEvent("FIRST");
        provider.logEvent("SECOND");
        EXPECT_EQ(
            log.count("LocalAnalyticsProvider: cannot write the events: '" + provider.eventsPath() + "' " + row.line),
            1u)
            << log.joined();
        EXPECT_EQ(snapshot(target), before);
    }
}

// The keychain tightens a file whose mode lets others read it, where it lies: not
// a file whose bytes another name shares. That one keeps its mode, a line says so,
// and the next save writes a file of the keychain's own in its place.
TEST(InPlaceFiles, TheKeychainTightensOnlyItsOwnFile) {
    game_test::TempHome outside;
    game_test::TempHome home;
    const std::string target = outside.file("elsewhere.plist");
    game_test::writeWhole(target, engine::plist::write(engine::plist::Value::dictionary()));
    ::chmod(target.c_str(), 0644);
    const std::string before = snapshot(target);
    fs::create_directories(fs::path(fw::Keychain::path()).parent_path());
    fs::create_hard_link(target, fw::Keychain::path());
    game_test::SystemLogCapture log;
    fw::testing::forgetKeychain();
    EXPECT_FALSE(fw::Keychain::passwordData("install", ""));
    EXPECT_TRUE(log.contains("Keychain: cannot tighten the permissions of '" + fw::Keychain::path() +
                             "': it has 2 links (its bytes are shared with a name elsewhere)"))
        << log.joined();
    EXPECT_EQ(snapshot(target), before);
    EXPECT_TRUE(fw::Keychain::setPasswordData({1, 2, 3}, "install", "", true));
    EXPECT_EQ(snapshot(target), before);
    struct stat st {};
    ASSERT_EQ(::stat(fw::Keychain::path().c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

namespace {
// At the rename of the cached catalogue, its name is made a hard link to `s_target`
// (as if planted between the save and the setting of its time).
std::string s_cache, s_target;
int linkTheCacheAtItsRename(SavePoint point) {
    if (point != SavePoint::Renamed || s_cache.empty() || !fs::exists(s_cache)) return 0;
    fs::remove(s_cache);
    fs::create_hard_link(s_target, s_cache);
    s_cache.clear();
    return 0;
}
}  // namespace

// The catalogue sets the time of its cached copy where it lies: a hard link put at
// its name is refused with a line, and the outside file keeps its time.
TEST(InPlaceFiles, TheCataloguesTimesAreOnlyEverSetOnThePlayersOwnFile) {
    game_test::TempHome outside;
    game_test::TempHome home;
    s_target = outside.file("elsewhere.plist");
    game_test::writeWhole(s_target, "outside");
    const std::string before = snapshot(s_target);
    fs::create_directories(home.file("required"));
    game_test::writeWhole(home.file("required/QuorvaneLibrary.plist"),
                          engine::plist::write(engine::plist::Value::dictionary()));
    fw::TestShellClock clock(1.7e9);
    fw::RunLoop loop(clock);
    game_test::SystemLogCapture log;
    {
        fw::catalogue::LibraryContext context;
        context.runLoop = &loop;
        context.clock = &clock;
        context.requiredBundle = home.file("required");
        context.cachesDirectory = home.file("Library/Caches");
        fw::catalogue::Library library(std::move(context));
        s_cache = library.libraryPlistCachePath();
        engine::storage::testing::setSaveHook(linkTheCacheAtItsRename);
        // Not https: nothing is fetched, but the bundled catalogue is copied first.
        library.checkForUpdatesWithURL("http://catalogue.invalid/latest.plist");
        engine::storage::testing::setSaveHook(nullptr);
        EXPECT_TRUE(s_cache.empty()) << "the cache was never saved";
        EXPECT_TRUE(log.contains("Library: cannot set the time of the cached catalogue: '" +
                                 library.libraryPlistCachePath() + "' has 2 links"))
            << log.joined();
        loop.shutdown();
    }
    EXPECT_EQ(snapshot(s_target), before);
}

// A mail attachment is written where it lies, in the attachments folder: a hard
// link put there after the folder was emptied fails the mail with the file named,
// and the outside file keeps its bytes.
TEST(InPlaceFiles, AMailAttachmentIsOnlyEverWrittenToThePlayersOwnFile) {
    game_test::TempHome outside;
    game_test::TempHome home;
    const std::string target = outside.file("elsewhere");
    game_test::writeWhole(target, "outside");
    const std::string before = snapshot(target);
    fw::TestShellClock clock(1.7e9);
    fw::RunLoop loop(clock);
    fw::testing::Transcript transcript;
    fw::testing::ScriptedPresenter presenter{transcript, nullptr};
    presenter.answer = fw::testing::Answer::never();
    game_test::SystemLogCapture log;
    fw::XdgMailComposer composer(loop, presenter, fw::XdgMailComposer::Mode::Xdg);
    const std::string attachment = fw::XdgMailComposer::attachmentDirectory() + "/shot.jpg";
    fs::create_directories(fw::XdgMailComposer::attachmentDirectory());
    fs::create_hard_link(target, attachment);
    std::vector<fw::MailComposeResult> results;
    fw::MailMessage message;
    message.subject = "Score";
    message.attachments.push_back({{1, 2, 3}, "image/jpeg", "shot.jpg"});
    composer.compose(message,
                     [&](fw::MailComposeResult result, const std::optional<fw::Error>&) { results.push_back(result); });
    ASSERT_TRUE(presenter.press(1));
    EXPECT_EQ(results, std::vector<fw::MailComposeResult>{fw::MailComposeResult::Failed});
    ASSERT_EQ(presenter.alerts.size(), 1u);
    EXPECT_EQ(presenter.alerts.front().message, "The attachment could not be written ('" + attachment +
                                                    "' has 2 links (its bytes are shared with a name elsewhere)).");
    EXPECT_EQ(snapshot(target), before);
}

// A kept-aside name taken by a link is skipped, never followed: the services' stores
// keep their damaged file at the next name and save, instead of refusing every
// purchase (the transactions file) or every count (a secure property list) for good.
TEST(KeptAsideLinks, TheServicesStoresSkipALinkAtTheirKeptNameAndSave) {
    const std::string damaged = "<plist><dict><key>transactions</key><array><dict>";
    {
        SCOPED_TRACE("transactions file");
        game_test::TempHome outside;
        store_test::StoreRuntime rt;
        fs::create_directories(fs::path(transactionsPath()).parent_path());
        game_test::writeWhole(transactionsPath(), damaged);
        game_test::writeWhole(outside.file("elsewhere"), "outside");
        fs::create_symlink(outside.file("elsewhere"), transactionsPath() + ".corrupt");
        fw::testing::forgetKeychain();
        std::unique_ptr<LocalStore> store = openStore(rt);
        store->addPayment("shields_small");
        rt.advance(1.0);
        EXPECT_EQ(recordsOnDisk().size(), 1u);
        EXPECT_EQ(game_test::readWhole(transactionsPath() + ".corrupt.2"), damaged);
        EXPECT_EQ(fs::read_symlink(transactionsPath() + ".corrupt"), outside.file("elsewhere"));
        EXPECT_EQ(game_test::readWhole(outside.file("elsewhere")), "outside");
    }
    {
        SCOPED_TRACE("secure property list");
        game_test::TempHome outside;
        game_test::TempHome home;
        const std::string path = home.file("Documents/___a13/__a13.plist");
        fs::create_directories(fs::path(path).parent_path());
        game_test::writeWhole(path, damaged);
        fs::create_symlink(outside.file("nothing"), path + ".corrupt");
        fw::TestShellClock clock(1.7e9);
        fw::SecurePropertyList ledger = fw::SecurePropertyList::open(path, &clock);
        ledger.replaceStore({{"__e22", engine::plist::Value::string("player")}});
        EXPECT_TRUE(ledger.flush());
        EXPECT_EQ(game_test::readWhole(path + ".corrupt.2"), damaged);
        EXPECT_EQ(fs::read_symlink(path + ".corrupt"), outside.file("nothing"));
        EXPECT_FALSE(fs::exists(outside.file("nothing")));
        EXPECT_EQ(fw::SecurePropertyList::open(path, &clock).properties().count("__e22"), 1u);
    }
}

// The number of records in the transactions file on disk; 0 when there is none or
// it does not parse.
size_t recordsSaved() {
    const std::string bytes = game_test::readWhole(transactionsPath());
    std::vector<LocalStore::Record> records;
    size_t skipped = 0;
    std::string error;
    if (bytes.empty() || !LocalStore::parseTransactions({bytes.begin(), bytes.end()}, records, skipped, error))
        return 0;
    return records.size();
}

// One of the services' stores: its file, a save through it (true when it says it
// saved) and whether what that save wrote reads back.
struct ServicesStore {
    const char* name;
    std::function<std::string()> path;
    std::function<bool(store_test::StoreRuntime&)> save;
    std::function<bool(store_test::StoreRuntime&)> readsBack;
    bool locked;  // it saves under its lock file
};

std::vector<ServicesStore> servicesStores() {
    auto secure = [](const char* relative) {
        return ServicesStore{
            relative, [relative] { return platform::homeDirectory() + "/" + relative; },
            [relative](store_test::StoreRuntime& rt) {
                fw::SecurePropertyList list =
                    fw::SecurePropertyList::open(platform::homeDirectory() + "/" + relative, &rt.clock);
                return list.update([](engine::plist::Value::Dictionary& d) {
                    d["__e22"] = engine::plist::Value::string("player");
                    return true;
                });
            },
            [relative](store_test::StoreRuntime& rt) {
                return fw::SecurePropertyList::open(platform::homeDirectory() + "/" + relative, &rt.clock)
                           .properties()
                           .count("__e22") == 1;
            },
            true};
    };
    return {
        secure("Documents/___a13/__a13.plist"),
        secure("Documents/QVGameKit/qvgamekit.plist"),
        {"keychain", fw::Keychain::path,
         [](store_test::StoreRuntime&) {
             fw::testing::forgetKeychain();
             return fw::Keychain::setPasswordData({1, 2, 3}, "install", "", true);
         },
         [](store_test::StoreRuntime&) {
             fw::testing::forgetKeychain();
             return fw::Keychain::passwordData("install", "") == fw::Keychain::Bytes{1, 2, 3};
         },
         true},
        {"transactions file", transactionsPath,
         [](store_test::StoreRuntime& rt) {
             fw::testing::forgetKeychain();
             std::unique_ptr<LocalStore> store = openStore(rt);
             store->addPayment("shields_small");
             rt.advance(1.0);
             return recordsSaved() == 1;
         },
         [](store_test::StoreRuntime&) { return recordsSaved() == 1; }, true},
        {"defaults", fw::UserDefaults::standardPath,
         [](store_test::StoreRuntime&) {
             fw::UserDefaults defaults(fw::UserDefaults::standardPath());
             return defaults.setString("k", "saved");
         },
         [](store_test::StoreRuntime&) {
             return fw::UserDefaults(fw::UserDefaults::standardPath()).stringForKey("k") == "saved";
         },
         false},
    };
}

// What is at `path`, so that a row sees it kept as it was.
std::string entryAt(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(path).string();
    if (S_ISDIR(st.st_mode)) return "directory";
    if (S_ISFIFO(st.st_mode)) return "FIFO";
    if (S_ISCHR(st.st_mode)) return "device";
    return "file of uid " + std::to_string(st.st_uid) + " holding '" + game_test::readWhole(path) + "'";
}

// What is no store file, as a store meets it at its name, and the words that name it.
struct OddEntry {
    const char* title;
    std::function<void(const std::string& path)> plant;
    const char* words;
};
std::vector<OddEntry> oddEntries() {
    std::vector<OddEntry> rows{
        {"a directory", [](const std::string& path) { fs::create_directories(path + "/inside"); }, "is a directory"},
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "is a FIFO, not a regular file"},
    };
    // Root alone makes these.
    if (::geteuid() != 0)
        engine::testing::leaveRowsOut({Need::Root}, "another user's file and a device: only root makes them");
    if (::geteuid() == 0) {
        rows.push_back({"another user's file",
                        [](const std::string& path) {
                            game_test::writeWhole(path, "theirs");
                            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
                        },
                        "belongs to another user (uid 65534)"});
        rows.push_back(
            {"a device",
             [](const std::string& path) { ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0); },
             "is a device, not a regular file"});
    }
    return rows;
}

// Each of the services' stores treats what is at its own name and is not the
// player's own regular file alike: never opened nor read, named in a line, kept
// aside whole at the next save as a damaged file is, and the store saves; before,
// some replaced it without a copy and others stopped saving for the run.
TEST(StoreFileLinkLine, EveryServicesStoreKeepsAnOddFileAtItsNameAsideAndSaves) {
    for (const OddEntry& odd : oddEntries()) {
        for (const ServicesStore& store : servicesStores()) {
            SCOPED_TRACE(std::string(store.name) + ", " + odd.title);
            store_test::StoreRuntime rt;
            const std::string path = store.path();
            fs::create_directories(fs::path(path).parent_path());
            odd.plant(path);
            const std::string before = entryAt(path);
            game_test::SystemLogCapture log;
            engine::testing::LogCapture storage;
            EXPECT_TRUE(store.save(rt)) << log.joined() << storage.joined();
            EXPECT_TRUE(store.readsBack(rt)) << log.joined();
            EXPECT_TRUE(log.contains("'" + path + "' " + odd.words)) << log.joined();
            EXPECT_EQ(entryAt(path + ".corrupt"), before);
        }
    }
}

// With the first eight kept names taken by links, the damaged file of each of the
// services' stores is kept at the ninth and the store saves; the links stay as
// they were and nothing is reached through them.
TEST(KeptAsideLinks, EveryServicesStoreSavesPastEightLinksAtItsKeptNames) {
    for (const ServicesStore& store : servicesStores()) {
        SCOPED_TRACE(store.name);
        store_test::StoreRuntime rt;
        game_test::TempHome outside;
        const std::string path = store.path();
        fs::create_directories(fs::path(path).parent_path());
        game_test::writeWhole(path, "<plist><dict><key>damaged");
        auto kept = [&](int n) { return path + ".corrupt" + (n == 1 ? "" : "." + std::to_string(n)); };
        for (int n = 1; n <= engine::storage::kMaxKeptAside; ++n)
            fs::create_symlink(outside.file("t" + std::to_string(n)), kept(n));
        game_test::SystemLogCapture log;
        EXPECT_TRUE(store.save(rt)) << log.joined();
        EXPECT_TRUE(store.readsBack(rt)) << log.joined();
        EXPECT_EQ(game_test::readWhole(kept(engine::storage::kMaxKeptAside + 1)), "<plist><dict><key>damaged");
        for (int n = 1; n <= engine::storage::kMaxKeptAside; ++n) {
            EXPECT_EQ(fs::read_symlink(kept(n)), outside.file("t" + std::to_string(n)));
            EXPECT_FALSE(fs::exists(outside.file("t" + std::to_string(n))));
        }
    }
}

// A store that saves under its lock file saves locked when something else is at that
// file's name (through its folder, with one line); when it cannot be locked at all,
// the save is refused with a line saying why, never made unlocked and called a success.
TEST(InPlaceFiles, EveryLockedServicesStoreSavesOnlyLockedWhateverIsAtItsLockFile) {
    for (const bool folderLocks : {true, false}) {
        for (const ServicesStore& store : servicesStores()) {
            if (!store.locked) continue;
            SCOPED_TRACE(std::string(store.name) + (folderLocks ? "" : ", its folder cannot be locked"));
            store_test::StoreRuntime rt;
            const std::string path = store.path();
            fs::create_directories(fs::path(path).parent_path());
            ASSERT_EQ(::mkfifo((path + ".lock").c_str(), 0600), 0);
            game_test::SystemLogCapture log;
            engine::testing::LogCapture storage;
            // The keychain the transactions file needs for its receipts is made first.
            fw::testing::forgetKeychain();
            fw::Keychain::setPasswordData({9}, "warm", "", true);
            if (!folderLocks)
                engine::storage::testing::setSaveHook([](engine::storage::testing::SavePoint point) {
                    return point == engine::storage::testing::SavePoint::FolderLock ? ENOLCK : 0;
                });
            const bool saved = store.save(rt);
            engine::storage::testing::setSaveHook(nullptr);
            EXPECT_EQ(saved, folderLocks) << log.joined() << storage.joined();
            EXPECT_EQ(store.readsBack(rt), folderLocks) << log.joined();
            EXPECT_EQ(entryAt(path + ".lock"), "FIFO");
            if (folderLocks) {
                EXPECT_TRUE(storage.contains("StoreLock: '" + path +
                                             ".lock' is a FIFO, not a regular file; the store "
                                             "is locked through its folder '" +
                                             fs::path(path).parent_path().string() + "' instead"))
                    << storage.joined();
            } else {
                EXPECT_TRUE(log.contains("'" + path +
                                         ".lock' is a FIFO, not a regular file, and its folder cannot "
                                         "be locked instead (No locks available)"))
                    << log.joined();
            }
        }
    }
}

}  // namespace
