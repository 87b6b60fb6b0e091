// The more-games catalogue against the local HTTPS service on a test clock, with
// a temporary caches directory: the language, the filters, the daily refresh and
// what it refuses, the downloaded files and their names, cancelling, and the list
// and page on the scripted presenter.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "engine/images/testing/image_encoder.h"
#include "engine/plist/plist.h"
#include "framework/application_controller.h"
#include "framework/catalogue/library.h"
#include "framework/catalogue/library_screens.h"
#include "framework/device_information_addon.h"
#include "framework/runtime/notification_center.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/runtime/user_defaults.h"
#include "framework/testing/service_fakes.h"
#include "framework/ws/curl_transport.h"
#include "game/tests/game_test_support.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/thornvex_service.h"

namespace {

namespace plist = engine::plist;
namespace fs = std::filesystem;
using fw::catalogue::Library;
using fw::catalogue::LibraryItemPtr;
using thornvex_test::ThornvexService;

// make() hands this to the library as the id of the running game. The filtering test lists the
// same id in capitals and expects it left out, so the comparison must ignore case.
constexpr const char* kRunning = "com.example.running";

// The library gets a pointer to this object, so a test can change the fields while a library is in
// use. The defaults describe a fast phone on Wi-Fi, for which the daily download is allowed.
class TestDevice : public fw::DeviceInformationAddon {
public:
    TestDevice() : DeviceInformationAddon("x86_64", "7.0") {}
    int devicePerformance() const override { return performance; }
    int deviceConnectivity() const override { return connectivity; }
    bool is_iPad() const override { return tablet; }
    int performance = 100;
    int connectivity = kWiFi;
    bool tablet = false;
};

// One item dictionary: "bundleId" and "name", then key/value pairs where "YES" and
// "NO" are booleans and "#" prefixes an integer.
plist::Value item(const std::string& id, const std::string& name,
                  std::vector<std::pair<std::string, std::string>> extra = {}) {
    plist::Value::Dictionary data;
    // An empty id or name leaves its key out, which is how tests build incomplete items. `extra`
    // is applied afterwards and can supply the key with another type: an empty name with {"name",
    // "#5"} gives a name that is the integer 5.
    if (!id.empty()) data["bundleId"] = plist::Value::string(id);
    if (!name.empty()) data["name"] = plist::Value::string(name);
    for (auto& [key, value] : extra) {
        // Only the exact capitals become booleans. "yes" stays a string, and the test of wrongly
        // typed keys depends on that.
        if (value == "YES" || value == "NO")
            data[key] = plist::Value::boolean(value == "YES");
        else if (!value.empty() && value[0] == '#')
            data[key] = plist::Value::integer(std::stoll(value.substr(1)));
        else
            data[key] = plist::Value::string(value);
    }
    return plist::Value::dictionary(std::move(data));
}

// Builds the nesting the library reads: the root's "items" maps a language to a dictionary, which
// holds that language's download prefix and a second "items", the array of games.
std::string catalogue(const std::map<std::string, std::pair<std::string, plist::Value::Array>>& languages) {
    plist::Value::Dictionary items;
    for (const auto& [language, entry] : languages) {
        plist::Value::Dictionary catalogue;
        catalogue["downloadURLPrefix"] = plist::Value::string(entry.first);
        catalogue["items"] = plist::Value::array(entry.second);
        items[language] = plist::Value::dictionary(std::move(catalogue));
    }
    plist::Value::Dictionary root;
    root["items"] = plist::Value::dictionary(std::move(items));
    return plist::write(plist::Value::dictionary(std::move(root)));
}

// One opaque colour throughout. The red value tells pictures apart: a test that reads rgba[0]
// learns which file the library really loaded.
std::string png(int width, int height, uint8_t red) {
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = red;
        pixels[i + 1] = 20;
        pixels[i + 2] = 30;
        pixels[i + 3] = 255;
    }
    const std::vector<uint8_t> bytes =
        engine::testing::encodePng({width, height, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {}}, pixels);
    return std::string(bytes.begin(), bytes.end());
}

// Files are written with the epoch as their date, so that the test clock's calendar
// (which starts in 2001) finds them old.
void writeFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    // The stream is a temporary, closed at the end of this statement. The date has to be set after
    // that, since a later write would bring it back to the present.
    std::ofstream(path, std::ios::binary) << bytes;
    const timespec epoch[2] = {{0, 0}, {0, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), epoch, 0);
}

// A file that cannot be opened reads as empty text instead of failing. The test of refused
// catalogues therefore asserts that its good copy is not empty before comparing against it.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// With the error code a directory that does not exist gives an empty set instead of an exception.
// Names are compared without content, and subdirectories are not entered.
std::set<std::string> listing(const std::string& directory) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(directory, ec)) names.insert(entry.path().filename().string());
    return names;
}

// Runs inside the fixture's initialiser list, so the directory exists before the service is
// constructed with it.
ThornvexService::Options servedFrom(const std::string& directory) {
    fs::create_directories(directory);
    ThornvexService::Options options;
    options.catalogueDirectory = directory;
    return options;
}

// Each test has its own home directory. Files in served/ reach the library over HTTPS, files a
// test writes to the cache directory are found there without a download, and required/ and
// optional/ play the bundles. Work runs on the library's workers and comes back through the run
// loop, which moves only when a test calls settle().
class CatalogueTest : public ::testing::Test {
protected:
    CatalogueTest() : service(servedFrom(home.file("served"))) {
        fs::create_directories(home.file("required/img"));
        writeFile(home.file("required/img/new_plaque.png"), png(4, 2, 200));
        // The alert's texts differ from their keys, so a test that finds 'No connection' in the
        // transcript knows the string was looked up in this file and not just passed through.
        writeFile(
            home.file("required/strings/en.plist"),
            plist::write(plist::Value::dictionary({{"Loading...", plist::Value::string("Loading...")},
                                                   {"All", plist::Value::string("All")},
                                                   {"Free", plist::Value::string("Free")},
                                                   {"Paid", plist::Value::string("Paid")},
                                                   {"Connection Error Title", plist::Value::string("No connection")},
                                                   {"Connection Error Message", plist::Value::string("Try later")},
                                                   {"Ok Button", plist::Value::string("OK")}})));
        // Registered before any library exists, so no announcement is missed. Tests read the count
        // to tell an accepted catalogue from a refused one.
        notifications.addObserver(fw::catalogue::kNewContentNotification,
                                  [this](const fw::Notification&) { ++newContent; });
    }
    ~CatalogueTest() override {
        // Workers waiting on the main thread are answered before the queue goes.
        loop.shutdown();
        library.reset();
    }
    // A fatal assertion cannot stand in a constructor, so the service started there is checked
    // here. A failure keeps the test body from running without a server.
    void SetUp() override { ASSERT_TRUE(service.ok()) << service.error(); }

    std::string served(const std::string& name) const { return home.file("served/" + name); }
    // The service answers under this path from served/: the file served("rockets.png") is
    // requested as /quorvanelibrary2/rockets.png. That form without a host is also what
    // requestsFor() expects.
    std::string prefix() const { return service.baseUrl() + "/quorvanelibrary2"; }
    std::string cached(const std::string& name) const { return home.file("caches/QuorvaneLibrary/" + name); }

    // `transport`: the network under the library (null: the service's own).
    Library& make(fw::BaseApplicationController* controller = nullptr,
                  std::shared_ptr<fw::ws::HttpTransport> transport = nullptr) {
        fw::catalogue::LibraryContext context;
        context.runLoop = &loop;
        context.notifications = &notifications;
        context.clock = &clock;
        context.presenter = &presenter;
        context.urlOpener = &opener;
        context.controller = controller;
        context.device = &device;
        context.transport = transport ? std::move(transport) : curl();
        context.requiredBundle = home.file("required");
        context.optionalBundle = home.file("optional");
        context.cachesDirectory = home.file("caches");
        context.runningBundleId = kRunning;
        context.baseUrl = service.baseUrl();
        context.languages = {"en"};
        // The old library is destroyed before the new one is built, so the new one can know only
        // what is on disk; the tests of the seen list call make() again for that reason. A
        // reference from an earlier make() must not be used after this.
        library.reset();
        library = std::make_unique<Library>(std::move(context));
        return *library;
    }

    std::shared_ptr<fw::ws::HttpTransport> curl() const {
        fw::ws::CurlTransport::Options options;
        // The local server's certificate comes from the fixture's own authority, so curl has to be
        // given that authority's file to verify it.
        options.caFile = service.certificates().caFile;
        return std::make_shared<fw::ws::CurlTransport>(options);
    }

    // Runs the hand-overs until the library's operations have ended.
    void settle() {
        // Real time and not the test clock: the workers are real threads, and the test clock moves
        // only when a test advances it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            loop.performHandoffs();
            // Both conditions are needed. An operation can be over while its result still waits in
            // the queue, and a hand-over just performed can start another operation, as when a
            // damaged picture is fetched again.
            if (library->pendingOperationCount() == 0 && !loop.hasHandoffs()) return;
            // The wait is short so that the operation count is looked at again even if no further
            // hand-over arrives to end it.
            loop.waitForHandoffs(0.05);
        }
        FAIL() << "the library's operations did not end";
    }

    // The catalogue served and cached: two games, one with a picture on the host.
    void serveTwoGames(const std::string& downloadPrefix = "") {
        // This writes to served/ alone; a test that wants the list at once copies latest.plist to
        // the cache itself. The Marbles picture and page are named in the catalogue but not put on
        // the host, so asking for them fails.
        const std::string text =
            catalogue({{"en",
                        {downloadPrefix.empty() ? prefix() : downloadPrefix,
                         {item("com.example.rockets", "Rockets",
                               {{"imageName", "rockets.png"},
                                {"isNew", "YES"},
                                {"free", "YES"},
                                {"detailFileName", "rockets.html"},
                                {"appStoreURL", "https://store.invalid/rockets"}}),
                          item("com.example.marbles", "Marbles",
                               {{"imageName", "marbles.png"}, {"detailFileName", "marbles.html"}})}}}});
        writeFile(served("latest.plist"), text);
        writeFile(served("rockets.png"), png(8, 4, 250));
        writeFile(served("rockets.html"), "<p>Fly <b>far</b> &amp; fast</p><script>alert(1)</script>");
    }

    size_t requestsFor(const std::string& path) const {
        size_t count = 0;
        // The comparison adds 0 or 1. The path must match whole, and requests answered with a
        // fault body are counted as well.
        for (const ThornvexService::Record& record : service.requests()) count += record.path == path;
        return count;
    }

    // The order of these members matters. `home` comes first because the service's directory is
    // taken from it, `clock` precedes the loop built on it, and `transcript` and `loop` precede
    // the presenter and opener that refer to them. The library uses nearly all of them by pointer
    // and stands last.
    game_test::TempHome home;
    fw::TestShellClock clock;
    fw::RunLoop loop{clock};
    fw::NotificationCenter notifications;
    fw::testing::Transcript transcript;
    fw::testing::ScriptedPresenter presenter{transcript, &loop};
    fw::testing::FakeUrlOpener opener{transcript, &loop};
    TestDevice device;
    ThornvexService service;
    int newContent = 0;
    std::unique_ptr<Library> library;
};

// Keeps the order of the items, so comparing ids also checks that the list follows the catalogue's
// order.
std::vector<std::string> ids(const std::vector<LibraryItemPtr>& items) {
    std::vector<std::string> out;
    for (const LibraryItemPtr& item : items) out.push_back(item->bundleId());
    return out;
}

// Language.

TEST(CatalogueLibrary, TheLanguageIsTheFirstOfThePlayersOfferedByTheCatalogue) {
    // Region, character set and modifier are dropped, so de_AT@euro finds "de". LANGUAGE is a list
    // tried in order: of "fr:de" the second is the first one offered. An empty LANGUAGE counts as
    // not set, LC_ALL set to "C" hides LANG, and a language that is not offered falls back to
    // "en".
    const struct {
        const char* language;
        const char* lcAll;
        const char* lang;
        const char* expected;
    } rows[] = {
        {nullptr, nullptr, "de_DE.UTF-8", "de"}, {"fr:de", nullptr, "en_US.UTF-8", "de"},
        {nullptr, nullptr, "fr_FR.UTF-8", "en"}, {nullptr, "C", "de_DE", "en"},
        {"", "de_AT@euro", nullptr, "de"},
    };
    for (const auto& row : rows) {
        test_support::ScopedEnvironment env;
        env.set("LANGUAGE", row.language);
        env.set("LC_ALL", row.lcAll);
        // By the usual rules LC_MESSAGES ranks between LC_ALL and LANG, so a value from the
        // machine running the test would override the rows that set only LANG.
        env.set("LC_MESSAGES", nullptr);
        env.set("LANG", row.lang);
        EXPECT_EQ(fw::catalogue::pickLanguage({"de", "en"}, fw::catalogue::userLanguages()), row.expected)
            << (row.language ? row.language : "-") << " " << (row.lang ? row.lang : "-");
    }
    // A match with its region wins over the bare language. With nothing offered the answer is
    // still "en", so callers cannot take the result as proof that the catalogue has that language.
    EXPECT_EQ(fw::catalogue::pickLanguage({"pt_BR", "pt"}, {"pt_BR"}), "pt_BR");
    EXPECT_EQ(fw::catalogue::pickLanguage({}, {"de"}), "en");
}

// Filtering.

TEST_F(CatalogueTest, CatalogueLibraryFiltersTheRunningGameTheExtraIdsAndTheOtherDeviceFamily) {
    // A game for the other device family is left out only when "alwaysShown" is a boolean NO:
    // Phone appears on a tablet, PhoneOnly does not. With NO and no target device a game appears
    // on neither. The integer 0 of OddShown is not a boolean, so it counts as absent and the game
    // is listed. Device names are compared without regard to case.
    const std::string text =
        catalogue({{"en",
                    {prefix(),
                     {item("COM.EXAMPLE.RUNNING", "Self"), item("com.example.hidden", "Hidden"),
                      item("com.example.phone", "Phone", {{"targetDevice", "iphone"}}),
                      item("com.example.phoneonly", "PhoneOnly", {{"targetDevice", "iPhone"}, {"alwaysShown", "NO"}}),
                      item("com.example.tabletonly", "TabletOnly", {{"targetDevice", "ipad"}, {"alwaysShown", "NO"}}),
                      item("com.example.both", "Both", {{"targetDevice", "Universal"}, {"alwaysShown", "NO"}}),
                      item("com.example.nodevice", "NoDevice", {{"alwaysShown", "NO"}}),
                      item("com.example.oddshown", "OddShown", {{"alwaysShown", "#0"}})}}}});
    writeFile(cached("latest.plist"), text);
    Library& lib = make();
    lib.setAdditionalBundleIdsToFilter({"Com.Example.Hidden"});
    const struct {
        bool tablet;
        std::vector<std::string> listed;
    } rows[] = {
        {false, {"com.example.phone", "com.example.phoneonly", "com.example.both", "com.example.oddshown"}},
        {true, {"com.example.phone", "com.example.tabletonly", "com.example.both", "com.example.oddshown"}},
    };
    for (const auto& row : rows) {
        // The device family is read each time the list is asked for, so one library serves both
        // rows.
        device.tablet = row.tablet;
        EXPECT_EQ(ids(lib.getLocalizedLibraryItems()), row.listed) << "tablet " << row.tablet;
    }
}

TEST_F(CatalogueTest, CatalogueLibrarySegmentsSplitFreeFromPaidAndKeysOfTheWrongKindCountAsAbsent) {
    // The id and the name must both be there as strings, or the item is dropped; that removes the
    // last three and leaves four.
    writeFile(cached("latest.plist"),
              catalogue({{"en",
                          {prefix(),
                           {item("a.free", "Free", {{"free", "YES"}}), item("a.paid", "Paid", {{"free", "NO"}}),
                            item("a.absent", "Absent"), item("a.odd", "Odd", {{"free", "yes"}}), item("", "No id"),
                            item("a.noname", ""), item("a.numbername", "", {{"name", "#5"}})}}}}));
    const std::vector<LibraryItemPtr> all = make().getLocalizedLibraryItems();
    ASSERT_EQ(ids(all), (std::vector<std::string>{"a.free", "a.paid", "a.absent", "a.odd"}));
    // Segment 1 takes the items whose "free" is a boolean YES, and segment 2 takes the rest,
    // including the missing key and the string "yes". Numbers outside 0 to 2 show nothing.
    const struct {
        int segment;
        std::vector<std::string> shown;
    } rows[] = {
        {0, {"a.free", "a.paid", "a.absent", "a.odd"}},
        {1, {"a.free"}},
        {2, {"a.paid", "a.absent", "a.odd"}},
        {3, {}},
        {-1, {}},
    };
    for (const auto& row : rows) EXPECT_EQ(ids(fw::catalogue::filterItems(all, row.segment)), row.shown) << row.segment;
}

TEST_F(CatalogueTest, CatalogueLibraryCataloguesOfTheWrongShapeListNothing) {
    const struct {
        const char* name;
        std::string text;
    } rows[] = {
        {"no root items", plist::write(plist::Value::dictionary({{"other", plist::Value::string("x")}}))},
        {"items is an array", plist::write(plist::Value::dictionary({{"items", plist::Value::array()}}))},
        {"language is a string", plist::write(plist::Value::dictionary(
                                     {{"items", plist::Value::dictionary({{"en", plist::Value::string("oops")}})}}))},
        {"not a property list", "<html>portal</html>"},
    };
    // The cached file is replaced before each make(), so each library meets just one wrong shape.
    // The result has to be an empty list and not a failure.
    for (const auto& row : rows) {
        writeFile(cached("latest.plist"), row.text);
        EXPECT_TRUE(make().getLocalizedLibraryItems().empty()) << row.name;
    }
}

TEST_F(CatalogueTest, CatalogueLibrarySeenGamesPersistAndDropTheNewContentCount) {
    // Three's "isNew" is an integer and not a boolean, so it does not count as new and the count
    // starts at 2.
    writeFile(cached("latest.plist"),
              catalogue({{"en",
                          {prefix(),
                           {item("a.one", "One", {{"isNew", "YES"}}), item("a.two", "Two", {{"isNew", "YES"}}),
                            item("a.three", "Three", {{"isNew", "#1"}})}}}}));
    Library& lib = make();
    EXPECT_EQ(lib.newContentCount(), 2u);
    std::vector<LibraryItemPtr> items = lib.getLocalizedLibraryItems();
    // The item is new already, so setting it again must change nothing. Only the step from new to
    // seen, followed by flushGamesSeen(), lowers the count from 2 to 1.
    items[0]->setIsNew(true);
    EXPECT_EQ(lib.newContentCount(), 2u);
    items[0]->setIsNew(false);
    lib.flushGamesSeen();
    EXPECT_EQ(lib.newContentCount(), 1u);
    EXPECT_FALSE(items[0]->isNew());
    EXPECT_EQ(make().newContentCount(), 1u) << "the seen list is kept";

    game_test::SystemLogCapture log;
    // A dictionary is the wrong kind of root for the seen list. The library then treats no game as
    // seen, which brings the count back to 2, and names the file in the log. The capture must
    // exist before make() to catch that line.
    writeFile(cached("games_seen.plist"), plist::write(plist::Value::dictionary()));
    EXPECT_EQ(make().newContentCount(), 2u);
    bool logged = false;
    for (const std::string& line : log.lines()) logged |= line.find("games_seen.plist") != std::string::npos;
    EXPECT_TRUE(logged);
}

// The daily refresh.

TEST_F(CatalogueTest, CatalogueDownloadsTheCatalogueAtMostOnceADay) {
    serveTwoGames();
    Library& lib = make();
    EXPECT_TRUE(lib.checkForUpdatesWithURL(prefix() + "/latest.plist"));
    settle();
    EXPECT_EQ(readFile(cached("latest.plist")), readFile(served("latest.plist")));
    EXPECT_EQ(newContent, 1);
    EXPECT_EQ(ids(lib.getLocalizedLibraryItems()),
              (std::vector<std::string>{"com.example.rockets", "com.example.marbles"}));

    // An hour later the day is not over and no request goes out. The next step adds a whole
    // interval to that hour, and the check without a URL then asks for the same path, built from
    // the base URL.
    clock.advance(3600);
    lib.checkForUpdates();
    settle();
    EXPECT_EQ(requestsFor("/quorvanelibrary2/latest.plist"), 1u);

    clock.advance(Library::kUpdateInterval);
    lib.checkForUpdates();
    settle();
    EXPECT_EQ(requestsFor("/quorvanelibrary2/latest.plist"), 2u);
    EXPECT_EQ(newContent, 2);
}

TEST_F(CatalogueTest, CatalogueDownloadsNothingOnASlowDeviceOffWiFiButCopiesTheBundledCatalogue) {
    serveTwoGames();
    const std::string bundled = catalogue({{"en", {prefix(), {item("a.bundled", "Bundled")}}}});
    writeFile(home.file("required/QuorvaneLibrary.plist"), bundled);
    // Both conditions are set: a low performance value and a connection other than Wi-Fi. The
    // check must then report false and send nothing, yet still put the bundled catalogue in the
    // cache so that there is a list to show.
    device.performance = 5;
    device.connectivity = fw::DeviceInformationAddon::kWWAN;
    Library& lib = make();
    EXPECT_FALSE(lib.checkForUpdatesWithURL(prefix() + "/latest.plist"));
    settle();
    EXPECT_EQ(service.requestCount(), 0u);
    EXPECT_EQ(readFile(cached("latest.plist")), bundled);
    EXPECT_EQ(ids(lib.getLocalizedLibraryItems()), std::vector<std::string>{"a.bundled"});

    // The performance stays at 5, so Wi-Fi alone is enough to allow the download. Nor does the
    // clock move: had the copy counted as the day's download, this check would be held back.
    device.connectivity = fw::DeviceInformationAddon::kWiFi;
    EXPECT_TRUE(lib.checkForUpdatesWithURL(prefix() + "/latest.plist")) << "the copy leaves the gate open";
    settle();
    EXPECT_EQ(readFile(cached("latest.plist")), readFile(served("latest.plist")));
}

TEST_F(CatalogueTest, CatalogueDownloadsThatAreNotCataloguesLeaveTheCachedOneAndTryAgain) {
    serveTwoGames();
    Library& lib = make();
    lib.checkForUpdatesWithURL(prefix() + "/latest.plist");
    settle();
    const std::string good = readFile(cached("latest.plist"));
    ASSERT_FALSE(good.empty());
    // Goes past the interval once. The clock then stands still through the loop, so a refused
    // answer that started a new day would make the next check return false.
    clock.advance(Library::kUpdateInterval + 1);

    // A sign-in page in place of the file, a well-formed property list whose "items" is an array,
    // and the first half of the good catalogue, as a broken transfer would leave it.
    const std::string answers[] = {
        "<html><body>Sign in to the hotel network</body></html>",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>items</key><array/></dict></plist>",
        good.substr(0, good.size() / 2)};
    // Starts at 1 for the good download above; each refused answer adds one real request.
    size_t expectedRequests = 1;
    for (const std::string& answer : answers) {
        service.setFaultBody(answer);
        service.setFault(ThornvexService::Fault::Body);
        EXPECT_TRUE(lib.checkForUpdatesWithURL(prefix() + "/latest.plist")) << "the gate stays open";
        settle();
        EXPECT_EQ(requestsFor("/quorvanelibrary2/latest.plist"), ++expectedRequests);
        EXPECT_EQ(readFile(cached("latest.plist")), good);
        EXPECT_EQ(newContent, 1);
    }
    // The host's file has not changed since the first download, yet the count goes to 2: an
    // accepted download is announced even if its content is the same.
    service.setFault(ThornvexService::Fault::None);
    EXPECT_TRUE(lib.checkForUpdatesWithURL(prefix() + "/latest.plist"));
    settle();
    EXPECT_EQ(newContent, 2);
}

// Files.

TEST_F(CatalogueTest, CatalogueDownloadsImagesOnceAndServesGameFilesFromTheOptionalBundle) {
    serveTwoGames();
    writeFile(cached("latest.plist"), readFile(served("latest.plist")));
    // This picture is in the cache and not on the host, so red 10 below can come from the cached
    // file alone.
    writeFile(cached("marbles.png"), png(2, 2, 10));
    writeFile(home.file("optional/games/manual.pdf"), "manual");
    Library& lib = make();
    std::vector<LibraryItemPtr> items = lib.getLocalizedLibraryItems();
    int changes = 0;
    for (const LibraryItemPtr& item : items) {
        item->changed = [&](fw::catalogue::LibraryItem&) { ++changes; };
        item->retrieveListImage();
    }
    settle();
    // One call for each item, whether its picture came from the cache or from the host.
    EXPECT_EQ(changes, 2);
    ASSERT_TRUE(items[0]->listImage());
    EXPECT_EQ(items[0]->listImage()->width, 8);
    EXPECT_EQ(items[0]->listImage()->rgba[0], 250);
    ASSERT_TRUE(items[1]->listImage());
    EXPECT_EQ(items[1]->listImage()->rgba[0], 10);
    EXPECT_EQ(requestsFor("/quorvanelibrary2/rockets.png"), 1u);
    EXPECT_EQ(requestsFor("/quorvanelibrary2/marbles.png"), 0u) << "cached pictures are not downloaded";
    EXPECT_EQ(readFile(cached("rockets.png")), readFile(served("rockets.png")));
    // Game files are looked up by name under games/ in the optional bundle. An empty string means
    // that there is no such file.
    EXPECT_EQ(lib.getLocalFilePathForGameFile("manual.pdf"), home.file("optional/games/manual.pdf"));
    EXPECT_EQ(lib.getLocalFilePathForGameFile("missing.pdf"), "");
}

// Each row leaves the item without a picture (the failed row) and the cache as it was.
TEST_F(CatalogueTest, CatalogueDownloadsRefuseNamesOutsideTheCacheAndPrefixesThatAreNotHttps) {
    writeFile(served("x.png"), png(2, 2, 1));
    writeFile(served("hidden.png"), png(2, 2, 1));
    writeFile(served("notapicture.png"), "<html>portal</html>");
    // A valid picture followed by as many zero bytes as the limit allows, so the file is over the
    // limit by exactly the picture's own size. It must be refused for its length, although its
    // start would decode.
    writeFile(served("huge.png"), png(2, 2, 1) + std::string(fw::catalogue::kMaxImageBytes, '\0'));
    writeFile(home.file("sentinel/x.png"), "sentinel");
    // The first five names are refused before any request: a way out of the directory, a leading
    // dot, the library's own two files and a subdirectory. The sixth has a good name but a prefix
    // that is not HTTPS. The last two are fetched and then turned down for their content and their
    // size.
    const struct {
        const char* imageName;
        std::string prefix;
    } rows[] = {
        {"../../sentinel/x.png", prefix()}, {".hidden.png", prefix()}, {"latest.plist", prefix()},
        {"games_seen.plist", prefix()},     {"a/b.png", prefix()},     {"x.png", "http://127.0.0.1:1/quorvanelibrary2"},
        {"notapicture.png", prefix()},      {"huge.png", prefix()},
    };
    for (const auto& row : rows) {
        writeFile(cached("latest.plist"),
                  catalogue({{"en", {row.prefix, {item("a.game", "Game", {{"imageName", row.imageName}})}}}}));
        Library& lib = make();
        // Taken after make() and after the catalogue is written, so any difference later comes
        // from the picture alone, including a partial file left behind.
        const std::set<std::string> before = listing(home.file("caches/QuorvaneLibrary"));
        std::vector<LibraryItemPtr> items = lib.getLocalizedLibraryItems();
        ASSERT_EQ(items.size(), 1u);
        items[0]->retrieveListImage();
        settle();
        EXPECT_TRUE(items[0]->listImageFailed()) << row.imageName;
        EXPECT_FALSE(items[0]->listImage()) << row.imageName;
        EXPECT_EQ(listing(home.file("caches/QuorvaneLibrary")), before) << row.imageName;
        // From the cache directory, ../../sentinel/x.png leads to exactly this file in the home
        // directory, so a download that followed the name would overwrite it.
        EXPECT_EQ(readFile(home.file("sentinel/x.png")), "sentinel");
    }
    EXPECT_EQ(requestsFor("/quorvanelibrary2/x.png") + requestsFor("/quorvanelibrary2/hidden.png"), 0u);
    // The join leaves exactly one slash, whether both sides bring one or neither does. A prefix
    // that is not HTTPS gives an empty string.
    EXPECT_EQ(fw::catalogue::joinDownloadUrl("https://h/p/", "/a.png"), "https://h/p/a.png");
    EXPECT_EQ(fw::catalogue::joinDownloadUrl("https://h/p", "a.png"), "https://h/p/a.png");
    EXPECT_EQ(fw::catalogue::joinDownloadUrl("http://h/p", "a.png"), "");
}

TEST_F(CatalogueTest, CatalogueDownloadsCancelledImageLoadsNeverCallBackButTheCatalogueArrives) {
    serveTwoGames();
    writeFile(cached("latest.plist"), readFile(served("latest.plist")));
    writeFile(served("marbles.png"), png(2, 2, 10));
    Library& lib = make();
    clock.advance(Library::kUpdateInterval + 1);
    // The delay keeps the answers back, so that the cancel below comes while the picture loads and
    // the catalogue download are still under way.
    service.setFaultDelay(1);
    service.setFault(ThornvexService::Fault::Delay);
    std::vector<LibraryItemPtr> items = lib.getLocalizedLibraryItems();
    int changes = 0;
    for (const LibraryItemPtr& item : items) {
        item->changed = [&](fw::catalogue::LibraryItem&) { ++changes; };
        item->retrieveListImage();
    }
    // The catalogue download has to start before the cancel. One call then shows both sides: the
    // picture loads end without calling back, and the catalogue still arrives and is announced.
    ASSERT_TRUE(lib.checkForUpdatesWithURL(prefix() + "/latest.plist"));
    lib.cancelPendingLibraryOperations();
    settle();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(newContent, 1);
}

// Holds each exchange until it is opened, counting the exchanges that came.
class GatedTransport : public fw::ws::HttpTransport {
public:
    explicit GatedTransport(std::shared_ptr<fw::ws::HttpTransport> inner) : m_inner(std::move(inner)) {}
    fw::Result<fw::ws::HttpResponse> exchange(const fw::ws::HttpRequest& request) override {
        {
            // The lock covers only the wait. Holding it during the exchange would block new
            // arrivals and the test's own calls for as long as the network takes.
            std::unique_lock lock(m_mutex);
            ++m_arrived;
            // One condition variable serves two kinds of waiter: the test waits for arrivals, the
            // workers for the gate. Waking just one could wake the wrong kind, hence notify_all
            // here and in open().
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
        }
        return m_inner->exchange(request);
    }
    void shutdown() override {
        // The gate opens first, because a worker still waiting at it would never come back and the
        // inner shutdown cannot reach it there.
        open();
        m_inner->shutdown();
    }
    void open() {
        std::lock_guard lock(m_mutex);
        // There is no way to close it again: exchanges that come later pass straight through but
        // are still counted.
        m_open = true;
        m_changed.notify_all();
    }
    // Waits (boundedly) until `count` exchanges came; how many did.
    size_t waitForArrivals(size_t count) {
        std::unique_lock lock(m_mutex);
        // When the time runs out the count returned is below the one asked for, so the caller's
        // assertion fails instead of the test hanging.
        m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_arrived >= count; });
        return m_arrived;
    }
    size_t arrived() {
        std::lock_guard lock(m_mutex);
        return m_arrived;
    }

private:
    std::shared_ptr<fw::ws::HttpTransport> m_inner;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_arrived = 0;
    bool m_open = false;
};

using CataloguePictureRetry = CatalogueTest;

// A picture asked for again while its download, started for a list since closed,
// is still on its way: the second request waits for that download; no second one
// writes the same file beside it.
TEST_F(CataloguePictureRetry, APictureAskedForAgainDuringItsCancelledDownloadIsFetchedOnce) {
    serveTwoGames();
    writeFile(cached("latest.plist"), readFile(served("latest.plist")));
    auto gate = std::make_shared<GatedTransport>(curl());
    Library& lib = make(nullptr, gate);
    std::vector<LibraryItemPtr> closed = lib.getLocalizedLibraryItems();
    int closedChanges = 0;
    closed[0]->changed = [&](fw::catalogue::LibraryItem&) { ++closedChanges; };
    closed[0]->retrieveListImage();
    // The download must have reached the transport before the cancel. Otherwise the cancel could
    // hit a load that had not begun, and the test would not show a second request meeting a
    // running one.
    ASSERT_EQ(gate->waitForArrivals(1), 1u);
    lib.cancelPendingLibraryOperations();
    std::vector<LibraryItemPtr> reopened = lib.getLocalizedLibraryItems();
    // Asked while the gate is still shut, so the first download cannot be finished yet. Opening
    // the gate lets that one exchange serve the new item.
    reopened[0]->retrieveListImage();
    gate->open();
    settle();
    // Counted at the gate and again at the host. A second download would show here even if it had
    // failed before reaching the service.
    EXPECT_EQ(gate->arrived(), 1u);
    EXPECT_EQ(requestsFor("/quorvanelibrary2/rockets.png"), 1u);
    ASSERT_TRUE(reopened[0]->listImage());
    EXPECT_EQ(reopened[0]->listImage()->width, 8);
    EXPECT_EQ(closedChanges, 0) << "the closed list's item hears nothing";
    EXPECT_EQ(readFile(cached("rockets.png")), readFile(served("rockets.png")));
}

// A cached picture that does not decode (cut by a kill or a full disk) is deleted
// and fetched again, once; served damaged or missing, the item fails without a loop.
TEST_F(CataloguePictureRetry, ACachedPictureThatDoesNotDecodeIsDeletedAndFetchedAgain) {
    serveTwoGames();
    writeFile(cached("latest.plist"), readFile(served("latest.plist")));
    const std::string whole = readFile(served("rockets.png"));
    // Half of a real picture starts correctly and then breaks off. The host still has the whole
    // file, so this item can recover, while the other one is damaged and has no replacement to
    // fetch.
    writeFile(cached("rockets.png"), whole.substr(0, whole.size() / 2));
    writeFile(cached("marbles.png"), "\x89PNG but not really");
    game_test::SystemLogCapture log;
    Library& lib = make();
    std::vector<LibraryItemPtr> items = lib.getLocalizedLibraryItems();
    ASSERT_EQ(items.size(), 2u);
    for (const LibraryItemPtr& item : items) item->retrieveListImage();
    settle();
    ASSERT_TRUE(items[0]->listImage()) << log.joined();
    EXPECT_FALSE(items[0]->listImageFailed());
    EXPECT_EQ(items[0]->listImage()->width, 8);
    EXPECT_EQ(readFile(cached("rockets.png")), whole);
    EXPECT_TRUE(log.contains("Library: " + cached("rockets.png") + " does not decode; deleted, to be fetched again"))
        << log.joined();
    // Not on the host: one request, then failed for this showing.
    EXPECT_TRUE(items[1]->listImageFailed());
    // Deleted as damaged and not written again, because the host has no such file. The single
    // request for each picture below shows that the second attempt is not repeated.
    EXPECT_FALSE(fs::exists(cached("marbles.png")));
    EXPECT_EQ(requestsFor("/quorvanelibrary2/rockets.png"), 1u);
    EXPECT_EQ(requestsFor("/quorvanelibrary2/marbles.png"), 1u);
}

// The screens.

class CatalogueScreens : public CatalogueTest {
protected:
    // Asks the panel to build its rows anew, so the result is the state at this moment. Tests have
    // to call it again after settle() or a press; at() throws if the panel has been closed.
    std::vector<fw::ui::PanelRow> rows(fw::ui::PanelId id) { return presenter.panels.at(id).rows(); }
    // Uses a non-fatal check because a fatal one cannot return a value. With no panel open it
    // records the failure and returns 0.
    fw::ui::PanelId onlyPanel() {
        EXPECT_EQ(presenter.panels.size(), 1u);
        return presenter.panels.empty() ? 0 : presenter.panels.begin()->first;
    }
};

TEST_F(CatalogueScreens, CatalogueViewsBadgesLastUntilTheGameIsOpenedOrTheListCloses) {
    serveTwoGames();
    // Replaces the served list with three new games. The picture of the first is not on the host,
    // and the other two share one that is, so the list shows both outcomes.
    writeFile(cached("latest.plist"),
              catalogue({{"en",
                          {prefix(),
                           {item("a.one", "One", {{"isNew", "YES"}, {"imageName", "missing.png"}}),
                            item("a.two", "Two", {{"isNew", "YES"}, {"imageName", "rockets.png"}}),
                            item("a.three", "Three", {{"isNew", "YES"}, {"imageName", "rockets.png"}})}}}}));
    Library& lib = make();
    lib.presentModally(1, true);
    const fw::ui::PanelId list = onlyPanel();
    EXPECT_EQ(presenter.panels.at(list).buttons, (std::vector<std::string>{"All", "Free", "Paid"}));
    std::vector<fw::ui::PanelRow> shown = rows(list);
    ASSERT_EQ(shown.size(), 3u);
    // Read before settle(): no hand-over has run, so the row still shows the loading text and the
    // spinner.
    EXPECT_EQ(shown[0].subtitle, "Loading...");
    EXPECT_TRUE(shown[0].spinner);
    settle();
    shown = rows(list);
    EXPECT_EQ(shown[0].title, "One") << "a picture that failed leaves the name";
    EXPECT_EQ(shown[0].subtitle, "");
    EXPECT_FALSE(shown[0].spinner);
    EXPECT_FALSE(shown[0].image);
    ASSERT_TRUE(shown[1].image);
    // A row with a picture has no title, since the picture takes the place of the name; a row
    // whose picture failed falls back to the name.
    EXPECT_EQ(shown[1].title, "");
    for (const fw::ui::PanelRow& row : shown) EXPECT_TRUE(row.badge);
    EXPECT_EQ(lib.newContentCount(), 3u);

    presenter.answer = fw::testing::Answer::now();
    presenter.panels.at(list).rowPressed(1);
    settle();
    shown = rows(list);
    // Opening the second game clears its badge and no other, so the count goes from 3 to 2.
    EXPECT_TRUE(shown[0].badge);
    EXPECT_FALSE(shown[1].badge);
    EXPECT_EQ(lib.newContentCount(), 2u);

    // Iterates over a copy because closePanel() changes the presenter's own map. The list itself
    // is closed last, since closing it is the step under test.
    for (const auto& [id, panel] : std::map<fw::ui::PanelId, fw::ui::Panel>(presenter.panels))
        if (id != list) presenter.closePanel(id);
    presenter.closePanel(list);
    // Closing the list marks the games it showed as seen, including the two that were never
    // opened, so the count falls from 2 to 0.
    EXPECT_EQ(lib.newContentCount(), 0u);
    lib.presentModally(1, true);
    for (const fw::ui::PanelRow& row : rows(onlyPanel())) EXPECT_FALSE(row.badge);
    EXPECT_EQ(make().newContentCount(), 0u) << "the seen list was written";
}

TEST(CatalogueViews, CellMarginsCentreAThreeHundredPointColumn) {
    // The side margins share what the column leaves over: (480 - 300) / 2 = 90, and (320 - 300) /
    // 2 = 10 for the narrower width.
    const fw::catalogue::CellMargins m = fw::catalogue::cellMargins(480);
    EXPECT_EQ(m.top, 0);
    EXPECT_EQ(m.left, 90);
    EXPECT_EQ(m.right, 90);
    EXPECT_EQ(m.bottom, 5);
    EXPECT_EQ(fw::catalogue::cellMargins(320).left, 10);
}

// Records the calls in order instead of passing them on to the base class, so no real pausing
// takes place and the trace can be compared as a whole.
class PausingController : public fw::BaseApplicationController {
public:
    using BaseApplicationController::BaseApplicationController;
    void pauseGameForNotification(const std::string& name) override { trace.push_back("pause " + name); }
    void resumeGameForNotification(const std::string& name) override { trace.push_back("resume " + name); }
    std::vector<std::string> trace;
};

TEST_F(CatalogueScreens, CatalogueViewsTheListPausesTheGameOnceAndResumesItWhenClosed) {
    serveTwoGames();
    writeFile(cached("latest.plist"), readFile(served("latest.plist")));
    fw::UserDefaults defaults(home.file("defaults.plist"));
    fw::Runtime runtime{clock, loop, notifications, defaults};
    PausingController controller(runtime);
    std::vector<std::string> posted;
    for (const char* name : {fw::catalogue::kOpenedNotification, fw::catalogue::kClosedNotification})
        notifications.addObserver(name, [&posted](const fw::Notification& n) { posted.push_back(n.name); });
    Library& lib = make(&controller);
    lib.presentInPopover({10, 10, 40, 40}, fw::ui::kArrowAny, {320, 750}, true);
    const fw::ui::PanelId list = onlyPanel();
    EXPECT_FALSE(presenter.panels.at(list).closeButton);
    EXPECT_EQ(presenter.panels.at(list).placement, fw::ui::Panel::Placement::Anchored);
    // The test plays the moment at which the panel has appeared by calling its hook. The opened
    // notification and the pause are expected from this, the closed one and the resume from
    // closePanel().
    presenter.panels.at(list).opened();
    presenter.closePanel(list);
    EXPECT_EQ(posted,
              (std::vector<std::string>{fw::catalogue::kOpenedNotification, fw::catalogue::kClosedNotification}));
    // Comparing the whole trace also rules out a second pause or resume.
    EXPECT_EQ(controller.trace, (std::vector<std::string>{"pause QuorvaneLibraryOpenedNotification",
                                                          "resume QuorvaneLibraryClosedNotification"}));
    // The library holds a pointer to `controller`, a local of this test, and the observers write
    // to the local `posted`. The fixture would drop the library only after both are gone, so it
    // has to go here.
    library.reset();
}

TEST_F(CatalogueScreens, CatalogueViewsAFailedPageShowsTheConnectionAlertAndStaysOnTheList) {
    serveTwoGames();
    writeFile(cached("latest.plist"), readFile(served("latest.plist")));
    Library& lib = make();
    lib.presentModally(1, true);
    const fw::ui::PanelId list = onlyPanel();
    // The scripted presenter answers the alert at once; the 0 in the transcript is the index of
    // its single OK button.
    presenter.answer = fw::testing::Answer::now();
    presenter.panels.at(list).rowPressed(1);  // Marbles: no page on the host
    // Nothing has been handed over yet, so the one activity on show belongs to the page being
    // fetched. It has to be gone after settle() on failure too.
    EXPECT_EQ(presenter.activities.size(), 1u);
    settle();
    EXPECT_EQ(presenter.activities.size(), 0u);
    EXPECT_TRUE(transcript.contains("alert 'No connection' 'Try later' [OK]")) << transcript.joined();
    EXPECT_TRUE(transcript.contains("alert answered 0"));
    EXPECT_EQ(onlyPanel(), list);

    presenter.panels.at(list).rowPressed(0);  // Rockets: its page arrives
    settle();
    ASSERT_EQ(presenter.panels.size(), 2u);
    // The map is ordered by panel id, and the page, opened after the list, has the higher one.
    const fw::ui::Panel& page = presenter.panels.rbegin()->second;
    EXPECT_EQ(page.title, "Rockets");
    // The paragraph's start and end become line breaks, the bold tags vanish, &amp; is decoded,
    // and the script goes together with its content.
    EXPECT_EQ(page.text, "\nFly far & fast\n");
    page.buttonPressed(0);
    EXPECT_TRUE(transcript.contains("url open https://store.invalid/rockets")) << transcript.joined();
}

// Links.

TEST(CatalogueLinks, OnlyTheStoreLinkOfTheCatalogueSchemeActsAndOthersOfItNeverLoad) {
    using fw::catalogue::LinkAction;
    // The scheme is compared without regard to case, and the rest must match as a whole, so an
    // added "/x" is not the store link. Other links of this scheme are ignored rather than handed
    // on for loading. For a foreign scheme the answer is Load, whatever the address.
    const struct {
        const char* url;
        LinkAction action;
    } rows[] = {
        {"qvlibrary://open_app_store", LinkAction::OpenStore},
        {"QVLibrary://open_app_store", LinkAction::OpenStore},
        {"qvlibrary://tell_a_friend", LinkAction::Ignore},
        {"qvlibrary://open_app_store/x", LinkAction::Ignore},
        {"qvlibrary:", LinkAction::Ignore},
        {"https://example.com/", LinkAction::Load},
        {"file:///etc/passwd", LinkAction::Load},
    };
    for (const auto& row : rows) EXPECT_EQ(fw::catalogue::linkAction(row.url), row.action) << row.url;
}

TEST_F(CatalogueTest, CatalogueLinksTheStoreLinkPostsAndOpensOnlyWebAddresses) {
    writeFile(cached("latest.plist"),
              catalogue({{"en",
                          {prefix(),
                           {item("a.https", "A", {{"appStoreURL", "https://store.invalid/a"}}),
                            item("a.http", "B", {{"appStoreURL", "http://store.invalid/b"}}),
                            item("a.js", "C", {{"appStoreURL", "javascript:alert(1)"}}), item("a.none", "D")}}}}));
    int clicks = 0;
    notifications.addObserver(fw::catalogue::kAppStoreButtonClickedNotification,
                              [&](const fw::Notification&) { ++clicks; });
    Library& lib = make();
    for (const LibraryItemPtr& item : lib.getLocalizedLibraryItems()) fw::catalogue::openStoreLink(lib, *item);
    // All four are counted: the notification reports the press, even when the item has no address
    // or one that is not opened. Only the http and https addresses reach the opener.
    EXPECT_EQ(clicks, 4);
    EXPECT_EQ(transcript.startingWith("url open"),
              (std::vector<std::string>{"url open https://store.invalid/a", "url open http://store.invalid/b"}));
}

TEST(CatalogueLinks, DetailTextIsPlainBoundedAndClean) {
    // Block tags and <br/> become line breaks, and neighbouring ones such as </p><div> give a
    // single break. Scripts and styles go with their content, and one that is never closed takes
    // the rest of the text. Control characters are removed, among them the tab and the two-byte
    // U+0085. A byte that is not valid UTF-8 becomes U+FFFD. The fourth literal is split because a
    // hex escape would otherwise swallow the letters c and d after it.
    const struct {
        std::string html;
        std::string text;
    } rows[] = {
        {"<p>One</p><div>Two</div>Three<br/>Four", "\nOne\nTwo\nThree\nFour"},
        {"A<script>document.write('x<b>')</script>B<style>p{}</style>C", "ABC"},
        {"&lt;b&gt; &amp; &#233;", "<b> & \xc3\xa9"},
        {"a\x01\tb\x7f"
         "c\xc2\x85"
         "d",
         "abcd"},
        {"caf\xe9", "caf\xef\xbf\xbd"},
        {"<script>never closed", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(fw::catalogue::detailText(row.html), row.text) << row.html;
    // Plain ASCII can be cut after any byte, so the result has exactly the maximum length.
    const std::string huge = fw::catalogue::detailText(std::string(200000, 'x') + "\xc3\xa9");
    EXPECT_EQ(huge.size(), fw::catalogue::kMaxDetailTextBytes);
    std::string wide;
    // Each character takes two bytes, 60000 in all. An odd length after the cut would mean that a
    // character had been split.
    for (int i = 0; i < 30000; ++i) wide += "\xc3\xa9";
    const std::string cut = fw::catalogue::detailText(wide);
    EXPECT_LE(cut.size(), fw::catalogue::kMaxDetailTextBytes);
    EXPECT_EQ(cut.size() % 2, 0u) << "cut at a character's end";
}

}  // namespace
