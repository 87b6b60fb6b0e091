// The daily version and installed-app checks against the local HTTPS service, on
// a test clock: the daily gate, the prompt and its answers, what is stored, and
// quitting while a check waits on the network.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/foundation/testing/child_run.h"
#include "framework/analytics_manager.h"
#include "framework/runtime/operation_queue.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/runtime/user_defaults.h"
#include "framework/testing/service_fakes.h"
#include "framework/ws/checks/installed_app_checker.h"
#include "framework/ws/checks/version_checker.h"
#include "framework/ws/curl_transport.h"
#include "game/tests/game_test_support.h"
#include "tests/support/thornvex_service.h"

namespace {

using fw::InstalledAppChecker;
using fw::VersionChecker;
using fw::testing::Answer;
using thornvex_test::ThornvexService;

// Positions in the alert's buttons: the cancel button is 0 and the other titles follow from 1. The
// wide window's alert has just "No" and "Yes", so there kUpdateNow presses "Yes".
constexpr int kDoNotUpdate = 0, kUpdateNow = 1, kRemindMeLater = 2;

// Each call builds its own transport, which accepts the test service's certificate because it is
// given that service's CA file. Shutting one check's transport down therefore leaves the others
// working.
fw::ws::ServiceConfig configFor(const ThornvexService& service) {
    fw::ws::CurlTransport::Options options;
    options.caFile = service.certificates().caFile;
    return {service.baseUrl(), service.replyAddend(), std::make_shared<fw::ws::CurlTransport>(options), nullptr};
}

// Answers canOpenURL yes for the addresses in `installed` and records each question.
class SchemeOpener : public fw::UrlOpener {
public:
    bool canOpenURL(const std::string& url) override {
        asked.push_back(url);
        return installed.count(url) > 0;
    }
    std::set<std::string> installed;
    // A vector, not a set: it keeps the order of the questions and would show one asked twice.
    std::vector<std::string> asked;
};

// A check puts its operation on `queue`, the operation talks to `service` and hands its result to
// `loop`, and settle() runs those hand-overs on the test's own thread. What the user would notice
// ends up as lines in `transcript`. The order of the fields matters: several are built from ones
// declared above them and are destroyed before them.
class ServiceCheckTest : public ::testing::Test {
protected:
    ServiceCheckTest()
        : loop(clock), defaults(home.file("defaults.plist")), opener(transcript, &loop), presenter(transcript, &loop) {
        // Analytics events go into the same transcript as alerts and opened addresses, so a test
        // can look for any of them in one place.
        fw::AnalyticsManager::setProvider(std::make_shared<fw::testing::RecordingAnalyticsProvider>(transcript));
    }
    ~ServiceCheckTest() override {
        // Done in the destructor's body, while every field still exists: an operation waiting for
        // a hand-over is released before the queue and the loop are destroyed.
        loop.shutdown();
        // The provider is set for the whole process but was built on this test's transcript, so it
        // must go before the transcript does.
        fw::AnalyticsManager::setProvider(nullptr);
    }
    // A fatal failure here makes gtest skip the test's body, so no check runs against a service
    // that did not start. ASSERT macros return from the function and cannot be used in the
    // constructor.
    void SetUp() override { ASSERT_TRUE(service.ok()) << service.error(); }

    // An opener passed in is used itself, not copied, which is how a test can read its records
    // afterwards. It has to outlive the checker made from this context.
    fw::ServiceCheckContext context(fw::UrlOpener* urlOpener = nullptr) {
        return {loop, defaults, clock, queue, urlOpener ? *urlOpener : opener, configFor(service)};
    }
    std::shared_ptr<VersionChecker> versionChecker(const std::string& running, bool landscape = false) {
        // The lambda captures `landscape` by value because the checker may call it after this
        // function has returned.
        return VersionChecker::make(context(),
                                    {presenter, "com.example.arcadewalls", running, [landscape] { return landscape; }});
    }
    // Runs the main loop's hand-overs until every check's operation has ended.
    void settle() {
        // The limit is in real time; the test clock stands still unless a test advances it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            loop.performHandoffs();
            // Both conditions are needed: an operation can end and leave a hand-over that has not
            // run yet. The count is read first, since with no operation left nothing on the queue
            // can add another hand-over.
            if (queue.operationCount() == 0 && !loop.hasHandoffs()) return;
            // The wait is short because an operation can also end without a hand-over to wake the
            // loop; the count is then looked at again after at most 0.05 s.
            loop.waitForHandoffs(0.05);
        }
        // FAIL returns from this function only. The calling test is marked failed but goes on with
        // its next line.
        FAIL() << "the check did not end";
    }
    // One version check, run to its end; whether it started.
    bool checkVersion(const std::string& running, bool landscape = false) {
        // The checker is a temporary whose reference is gone at the end of this line; a started
        // check keeps itself alive until it is done. When the daily gate refuses, nothing is
        // queued and settle() returns at once.
        const bool started = versionChecker(running, landscape)->check();
        settle();
        return started;
    }
    // Counts alerts since the last transcript.clear(). That call does not empty
    // `presenter.alerts`, which goes on collecting for the whole test.
    size_t alerts() const { return transcript.startingWith("alert '").size(); }

    game_test::TempHome home;
    fw::TestShellClock clock;
    fw::RunLoop loop;
    fw::UserDefaults defaults;
    fw::testing::Transcript transcript;
    fw::testing::FakeUrlOpener opener;
    fw::testing::ScriptedPresenter presenter;
    ThornvexService service;
    // Declared last and so destroyed first, while the loop, defaults and service that its
    // operations use still exist.
    fw::OperationQueue queue{1};
};

using VersionCheckerTest = ServiceCheckTest;
using InstalledAppCheckerTest = ServiceCheckTest;

// The rows fix the edge cases: leading zeros do not count (01.2 equals 1.2), a string that is the
// start of another sorts first, and '-' sorts before '.', so 1.2-beta is older than 1.2.0. The
// 30-digit rows do not fit in 64 bits, so a comparison that converts digits to a built-in integer
// would not do.
TEST(VersionCheckerCompare, RunsOfDigitsCompareByValueAndOtherCharactersByCodePoint) {
    const struct {
        const char* a;
        const char* b;
        int order;
    } rows[] = {
        {"1.9", "1.10", -1},
        {"1.10", "1.9", 1},
        {"1.9", "1.9", 0},
        {"1.9.1", "1.10", -1},
        {"1.10", "1.9.1", 1},
        {"1.9", "1.9.1", -1},
        {"01.2", "1.2", 0},
        {"2", "10", -1},
        {"1.0a", "1.0b", -1},
        {"1.0", "1.0a", -1},
        {"", "0", -1},
        {"", "", 0},
        {"99.0", "1.0", 1},
        {"1.2-beta", "1.2.0", -1},
        {"123456789012345678901234567890", "123456789012345678901234567891", -1},
    };
    for (const auto& row : rows) {
        const int order = fw::compareVersionsNumeric(row.a, row.b);
        // Only the sign of the result is compared, so the function may return any negative or
        // positive number.
        EXPECT_EQ((order > 0) - (order < 0), row.order) << row.a << " vs " << row.b;
    }
}

TEST(VersionCheckerText, DisplayTextIsCutAndLosesItsControlCharacters) {
    EXPECT_EQ(fw::cleanedDisplayText("Arcade\nWalls\t\x7f", 256), "ArcadeWalls");
    // The bytes c2 85 are U+0085, a control character outside ASCII. It must go as a whole, while
    // the two-byte é beside it stays.
    EXPECT_EQ(fw::cleanedDisplayText("caf\xc3\xa9\xc2\x85!", 256), "caf\xc3\xa9!");
    EXPECT_EQ(fw::cleanedDisplayText(std::string(300, 'x'), 256), std::string(256, 'x'));
    // The limit counts characters, not bytes: two of the three é are kept, which is four bytes.
    EXPECT_EQ(fw::cleanedDisplayText("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9");
    // A byte that is not valid UTF-8 becomes U+FFFD, the replacement character, instead of
    // reaching the alert raw.
    EXPECT_EQ(fw::cleanedDisplayText("a\xff", 256), "a\xef\xbf\xbd");
}

TEST_F(VersionCheckerTest, AnAnsweredCheckWaitsADay) {
    EXPECT_TRUE(checkVersion("1.0"));
    EXPECT_EQ(service.requestCount(), 1u);
    EXPECT_EQ(service.requests()[0].target, "/query?q=version&id=com.example.arcadewalls");
    ASSERT_NE(defaults.object(VersionChecker::kLastCheckKey), nullptr);

    clock.advance(3600);
    EXPECT_FALSE(checkVersion("1.0"));
    EXPECT_EQ(service.requestCount(), 1u) << "sent within the day";
    // This brings the time since the answer to exactly 86400 s, which already counts as a day. It
    // also shows that the refused check did not move the stored date: counted from there, only
    // 82800 s would have passed.
    clock.advance(86400 - 3600);
    EXPECT_TRUE(checkVersion("1.0"));
    EXPECT_EQ(service.requestCount(), 2u);
}

TEST_F(VersionCheckerTest, OnlyAStrictlyNewerVersionPrompts) {
    const struct {
        const char* running;
        const char* announced;
        bool prompts;
    } rows[] = {{"1.9", "1.10", true}, {"1.9", "1.9", false}, {"1.9.1", "1.10", true}, {"1.10", "1.9", false}};
    for (const auto& row : rows) {
        // Without this the daily gate would refuse every row after the first, as the clock does
        // not move between them. The prompted version goes too, because 1.10 is announced in two
        // rows.
        defaults.removeObject(VersionChecker::kLastCheckKey);
        defaults.removeObject(VersionChecker::kLastPromptedVersionKey);
        transcript.clear();
        service.setVersionAnswer(row.announced, "Arcade Walls", "https://example.com/update");
        ASSERT_TRUE(checkVersion(row.running));
        EXPECT_EQ(alerts(), row.prompts ? 1u : 0u) << row.running << " against " << row.announced;
    }
    // The alerts of all rows together: those of the first and third.
    ASSERT_EQ(presenter.alerts.size(), 2u);
    EXPECT_EQ(presenter.alerts[0],
              (fw::ui::Alert{"New Version Available",
                             "A new version of Arcade Walls is available (1.10). Do you want to update now?",
                             "Do Not Update",
                             {"Update Now", "Remind Me Later"}}));
}

TEST_F(VersionCheckerTest, RemindMeLaterAsksAgainAndDoNotUpdateWaitsForANewerVersion) {
    service.setVersionAnswer("1.10", "Arcade Walls", "https://example.com/update");
    presenter.answerIndex = kRemindMeLater;
    ASSERT_TRUE(checkVersion("1.9"));
    EXPECT_EQ(alerts(), 1u);
    // "Remind Me Later" leaves no prompted version behind, and that is what lets the same version
    // ask again a day later.
    EXPECT_EQ(defaults.stringForKey(VersionChecker::kLastPromptedVersionKey), "");

    presenter.answerIndex = kDoNotUpdate;
    clock.advance(86400);
    ASSERT_TRUE(checkVersion("1.9"));
    EXPECT_EQ(alerts(), 2u) << "reminded: the same version asks again";
    EXPECT_EQ(defaults.stringForKey(VersionChecker::kLastPromptedVersionKey), "1.10");

    clock.advance(86400);
    // The check still starts and asks the service; only the alert is held back, because the stored
    // 1.10 is the version announced.
    ASSERT_TRUE(checkVersion("1.9"));
    EXPECT_EQ(alerts(), 2u) << "declined: the same version does not ask again";

    service.setVersionAnswer("1.11", "Arcade Walls", "https://example.com/update");
    clock.advance(86400);
    ASSERT_TRUE(checkVersion("1.9"));
    EXPECT_EQ(alerts(), 3u) << "a newer version asks";

    // Four checks but three events: the check that showed no alert reports nothing.
    EXPECT_EQ(transcript.startingWith("analytics UPDATE_PROMPT"),
              (std::vector<std::string>{"analytics UPDATE_PROMPT {RESULT=REMINDME}",
                                        "analytics UPDATE_PROMPT {RESULT=NOUPDATE}",
                                        "analytics UPDATE_PROMPT {RESULT=NOUPDATE}"}));
    EXPECT_TRUE(opener.transcript.startingWith("url open").empty());
}

TEST_F(VersionCheckerTest, AWideWindowAsksYesOrNoAndYesOpensOnlyWebAddresses) {
    const struct {
        const char* url;
        bool opened;
    } rows[] = {{"https://example.com/update?x=1", true},
                {"http://example.com/update", true},
                {"javascript:alert(1)", false},
                {"file:///etc/passwd", false},
                {"mailto:a@example.com", false}};
    presenter.answerIndex = kUpdateNow;
    for (const auto& row : rows) {
        defaults.removeObject(VersionChecker::kLastCheckKey);
        defaults.removeObject(VersionChecker::kLastPromptedVersionKey);
        transcript.clear();
        service.setVersionAnswer("2.0", "Arcade Walls", row.url);
        // A new capture for each row, so a logged refusal belongs to this row's address.
        game_test::SystemLogCapture log;
        ASSERT_TRUE(checkVersion("1.0", true));
        ASSERT_EQ(presenter.alerts.back().cancelButtonTitle, "No");
        ASSERT_EQ(presenter.alerts.back().otherButtonTitles, std::vector<std::string>{"Yes"});
        EXPECT_EQ(transcript.contains(std::string("url open ") + row.url), row.opened) << transcript.joined();
        // The event records the user's answer, so it is sent for a refused address as well.
        EXPECT_EQ(transcript.count("analytics UPDATE_PROMPT {RESULT=DOUPDATE}"), 1u) << row.url;
        if (!row.opened) {
            EXPECT_TRUE(transcript.startingWith("url ").empty()) << transcript.joined();
            EXPECT_TRUE(log.contains("VersionChecker: the update address is not http or https; not opened"));
        }
    }
}

TEST_F(VersionCheckerTest, AnAnswerOfAnotherShapePromptsNothing) {
    const char* replies[] = {
        "{\"version\": 2, \"name\": \"A\", \"updateurl\": \"https://example.com\"}",
        "{\"version\": \"2.0\", \"name\": [\"A\"], \"updateurl\": \"https://example.com\"}",
        "{\"version\": \"2.0\", \"name\": \"A\", \"updateurl\": {}}",
        "{\"name\": \"A\", \"updateurl\": \"https://example.com\"}",
    };
    service.setFault(ThornvexService::Fault::Body);
    for (const char* reply : replies) {
        service.setFaultBody(reply);
        // Each useless reply stores the check date, so the next one would be stopped by the daily
        // gate.
        defaults.removeObject(VersionChecker::kLastCheckKey);
        ASSERT_TRUE(checkVersion("1.0"));
        EXPECT_EQ(alerts(), 0u) << reply;
        EXPECT_NE(defaults.object(VersionChecker::kLastCheckKey), nullptr) << "an answer, even a useless one, counts";
    }
    service.setFault(ThornvexService::Fault::None);

    // Long names and versions reach the alert cut and clean.
    service.setVersionAnswer("2.0" + std::string(300, '1'), "Arcade\r\nWalls" + std::string(300, 'x'),
                             "https://example.com");
    defaults.removeObject(VersionChecker::kLastCheckKey);
    ASSERT_TRUE(checkVersion("1.0"));
    ASSERT_EQ(presenter.alerts.size(), 1u);
    // Control characters go first, then the cut to 256. "Arcade\r\nWalls" becomes 11 characters,
    // leaving room for 245 x; the version keeps "2.0" and 253 ones. Cutting first would leave a
    // name of only 254 characters.
    const std::string expected = "A new version of ArcadeWalls" + std::string(256 - 11, 'x') + " is available (2.0" +
                                 std::string(253, '1') + "). Do you want to update now?";
    EXPECT_EQ(presenter.alerts[0].message, expected);
}

TEST_F(VersionCheckerTest, AFailedCheckStoresNothingAndTheNextOneAsksAtOnce) {
    service.setFault(ThornvexService::Fault::Status);
    ASSERT_TRUE(checkVersion("1.0"));
    EXPECT_EQ(defaults.object(VersionChecker::kLastCheckKey), nullptr);
    // The first failure is an answer with an error status; from here on nothing answers at all.
    // Neither may use up the day.
    service.stop();
    ASSERT_TRUE(checkVersion("1.0"));
    EXPECT_EQ(defaults.object(VersionChecker::kLastCheckKey), nullptr);
    EXPECT_EQ(alerts(), 0u);
    EXPECT_TRUE(versionChecker("1.0")->check()) << "asks again without waiting a day";
    // The check just started is still running, so it is brought to its end before the fixture is
    // torn down.
    settle();
}

// The checker lives through its alert: the caller's reference goes at once.
TEST_F(VersionCheckerTest, TheCheckerKeepsItselfAliveUntilTheAlertIsAnswered) {
    service.setVersionAnswer("2.0", "Arcade Walls", "https://example.com/update");
    presenter.answer = Answer::never();
    std::weak_ptr<VersionChecker> weak;
    {
        auto checker = versionChecker("1.0");
        weak = checker;
        ASSERT_TRUE(checker->check());
    }
    // Returns although the alert is still open: an unanswered alert keeps neither an operation nor
    // a hand-over pending.
    settle();
    ASSERT_FALSE(weak.expired()) << "released before the alert was answered";
    ASSERT_TRUE(presenter.press(kUpdateNow));
    // The answer is handled within press(), and with it the checker's last reference to itself
    // goes.
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(transcript.contains("url open https://example.com/update"));
}

// A transport in front of another that keeps how its last exchange ended.
class WatchedTransport : public fw::ws::HttpTransport {
public:
    explicit WatchedTransport(std::shared_ptr<fw::ws::HttpTransport> inner) : m_inner(std::move(inner)) {}
    fw::Result<fw::ws::HttpResponse> exchange(const fw::ws::HttpRequest& request) override {
        // Runs without the lock, as it may block for long; ended() can wait meanwhile. The lock
        // covers just the text, which is written on the operation's thread and read on the test's.
        fw::Result<fw::ws::HttpResponse> result = m_inner->exchange(request);
        std::lock_guard lock(m_mutex);
        m_ended = result.ok() ? "an answer, status " + std::to_string(result.value().status)
                              : "error " + std::to_string(result.error().code) + " (" + result.error().message + ")";
        m_endedChanged.notify_all();
        return result;
    }
    void shutdown() override { m_inner->shutdown(); }
    // How the last exchange ended; empty while none has, after waiting up to `seconds`.
    std::string ended(double seconds) {
        std::unique_lock lock(m_mutex);
        // The condition is tested before waiting, so an exchange that ended before this call is
        // reported at once and its notification is not missed.
        m_endedChanged.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return !m_ended.empty(); });
        return m_ended;
    }

private:
    std::shared_ptr<fw::ws::HttpTransport> m_inner;
    std::mutex m_mutex;
    std::condition_variable m_endedChanged;
    std::string m_ended;
};

// Quitting while a check waits on a slow service: the transport's shutdown ends
// the exchange and the run loop's releases the hand-over, so the process ends at
// once. The test runs itself as a child process, whose own service holds its
// answer: once the request has reached it, the child quits and reports how the
// exchange ended and what the service answered. A quit that waited for the
// service would end the exchange with the answer or the transport's time-out.
TEST_F(VersionCheckerTest, QuittingDuringASlowCheckEndsAtOnce) {
    // The child runs this same test, and the variable sends it into this branch. The return at its
    // end keeps the child from starting a child of its own.
    if (std::getenv("VERSION_CHECK_QUIT_CHILD")) {
        service.setFault(ThornvexService::Fault::Delay);
        service.setFaultDelay(30);
        // Made outside the block below so that it can still be asked, once the loop and queue are
        // gone, how its exchange ended.
        auto transport = std::make_shared<WatchedTransport>(std::make_shared<fw::ws::CurlTransport>(
            fw::ws::CurlTransport::Options{service.certificates().caFile, 10, 30, false}));
        {
            fw::RealShellClock real;
            fw::RunLoop childLoop(real);
            fw::UserDefaults memory("");
            fw::OperationQueue childQueue(1);
            fw::ServiceCheckContext childContext{childLoop,  memory, real,
                                                 childQueue, opener, {service.baseUrl(), 7, transport, nullptr}};
            ASSERT_TRUE(VersionChecker::make(childContext, {presenter, "id", "1.0", {}})->check());
            // Far beyond any exchange's start on a loaded machine.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            // Quitting before the request arrives would not test a waiting exchange. Hand-overs
            // keep running meanwhile, as they would in a live main loop.
            while (service.receivedCount() == 0 && std::chrono::steady_clock::now() < until) {
                childLoop.performHandoffs();
                childLoop.waitForHandoffs(0.01);
            }
            ASSERT_EQ(service.receivedCount(), 1u) << "the request never reached the service";
            // Both shutdowns come before the block ends, so the operation is neither waiting on
            // the loop nor on the network when the queue is destroyed.
            childLoop.shutdown();
            transport->shutdown();
        }
        const std::string ended = transport->ended(120);
        const size_t answered = service.requestCount();
        std::printf("the quit: the exchange ended with %s; the service answered %zu request(s)\n", ended.c_str(),
                    answered);
        // rfind from position 0 is a test for a prefix, and the space after the code keeps a
        // longer number from matching.
        EXPECT_EQ(ended.rfind("error " + std::to_string(fw::ws::kURLErrorCancelled) + " ", 0), 0u) << ended;
        EXPECT_EQ(answered, 0u);
        return;
    }
    const engine::testing::ChildRun child = engine::testing::runThisTestInAChild({"VERSION_CHECK_QUIT_CHILD=1"});
    // A sanitizer report fails the child's exit status.
    ASSERT_TRUE(child.passed()) << "child status " << child.status << "\n" << child.output;
    // Looking for the printed line, and not just a good exit status, shows that the child really
    // went through the quit.
    EXPECT_NE(child.output.find("the quit: the exchange ended with error -999 "), std::string::npos) << child.output;
    EXPECT_NE(child.output.find("; the service answered 0 request(s)\n"), std::string::npos) << child.output;
}

TEST_F(InstalledAppCheckerTest, TheGamesAnswerIsRebuiltByIdAndProbedByScheme) {
    Json::Value apps;
    // Only a, b and e survive. For a repeated id the later entry wins, so a has gamea2 and A2.
    // Dropped are c (no code), d (empty scheme), f (a number as code), the plain string and the
    // entry whose id is a number.
    ASSERT_TRUE(Json::Reader().parse(R"([
        {"id": "com.example.a", "urlscheme": "gamea", "code": "A1"},
        {"id": "com.example.b", "urlscheme": "gameb", "code": "B"},
        {"id": "com.example.a", "urlscheme": "gamea2", "code": "A2"},
        {"id": "com.example.c", "urlscheme": "gamec"},
        {"id": "com.example.d", "urlscheme": "", "code": "D"},
        {"id": "com.example.e", "urlscheme": "bad scheme", "code": "E"},
        {"id": "com.example.f", "urlscheme": "Ok+Scheme.2", "code": 7},
        "not an object",
        {"id": 5, "urlscheme": "x", "code": "X"}
    ])",
                                     apps));
    service.setApps(apps);
    SchemeOpener schemes;
    schemes.installed = {"gamea2://noop", "bad scheme://noop", "gameb2://noop"};
    auto checker = InstalledAppChecker::make(context(&schemes));
    ASSERT_TRUE(checker->update());
    settle();
    EXPECT_EQ(service.requests().at(0).target, "/query?q=games&type=ios");

    using Set = std::set<std::string>;
    EXPECT_EQ(checker->allAppBundleIds(), (Set{"com.example.a", "com.example.b", "com.example.e"}));
    EXPECT_EQ(checker->allAppCodes(), (Set{"A2", "B", "E"}));
    EXPECT_EQ(checker->installedAppBundleIds(), (Set{"com.example.a"}));
    EXPECT_EQ(checker->installedAppCodes(), (Set{"A2"}));
    // The bad scheme is never asked about.
    EXPECT_EQ(schemes.asked, (std::vector<std::string>{"gamea2://noop", "gameb://noop"}));

    // The stored list survives a reload of the defaults; the flags stay as they were.
    fw::UserDefaults reloaded(home.file("defaults.plist"));
    fw::ServiceCheckContext later{loop, reloaded, clock, queue, schemes, configFor(service)};
    // With nothing installed any more, a new probe would clear the flag of a. The A2 found below
    // can only come from the stored list.
    schemes.installed.clear();
    auto again = InstalledAppChecker::make(later);
    EXPECT_EQ(again->apps(), checker->apps());
    EXPECT_EQ(again->installedAppCodes(), (Set{"A2"}));
    EXPECT_FALSE(again->update()) << "within the day";
}

TEST_F(InstalledAppCheckerTest, AnAnswerWithoutAnAppArrayEmptiesTheListAndNoAnswerStoresNothing) {
    service.stop();
    auto checker = InstalledAppChecker::make(context());
    ASSERT_TRUE(checker->update());
    settle();
    EXPECT_EQ(defaults.object(InstalledAppChecker::kLastUpdateKey), nullptr);
    EXPECT_EQ(defaults.object(InstalledAppChecker::kAppsKey), nullptr);
    EXPECT_TRUE(checker->allAppCodes().empty());

    Json::Value notAnArray;
    notAnArray["apps"] = "many";
    // Called directly, with no service: an "apps" that is a string counts as no apps.
    EXPECT_TRUE(InstalledAppChecker::appsFromReply(notAnArray).empty());
}

// A last-check date later than now (a clock set back, defaults copied from another
// machine) is no answer: both checks ask at once, and the new answer's date then
// holds them for a day.
using FutureCheckDate = ServiceCheckTest;

TEST_F(FutureCheckDate, IsNoAnswerAndBothChecksAskAtOnce) {
    const struct {
        const char* key;
        std::function<bool()> start;
    } checks[] = {
        {VersionChecker::kLastCheckKey, [this] { return versionChecker("1.0")->check(); }},
        {InstalledAppChecker::kLastUpdateKey, [this] { return InstalledAppChecker::make(context())->update(); }}};
    for (const auto& check : checks) {
        SCOPED_TRACE(check.key);
        // Both checks use one service, so requests are counted from here; the second check starts
        // with three already made.
        const size_t before = service.requestCount();
        for (double ahead : {1.0, 3600.0, 365 * 86400.0}) {
            // Replaces the date the previous round's answer stored, which would otherwise hold
            // this one. Dropping the fraction is harmless even for 1 s ahead: at 10.7 the date
            // becomes 11, still in the future.
            defaults.setDate(check.key, {static_cast<int64_t>(clock.wall() + ahead)});
            EXPECT_TRUE(check.start()) << ahead << " s ahead";
            settle();
        }
        EXPECT_EQ(service.requestCount(), before + 3);
        // The clock has not moved, so the stored date is the present moment: an age of zero is
        // within the day, not in the future.
        EXPECT_FALSE(check.start()) << "the answer just stored holds it";
        settle();
        EXPECT_EQ(service.requestCount(), before + 3);
    }
}

}  // namespace
