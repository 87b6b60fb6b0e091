// The tweet add-on over its share sheet (by system version, with and without a
// sheet that can send, the web-intent address) and the push add-on over a
// recording push client and registrar.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/analytics_manager.h"
#include "framework/device_information_addon.h"
#include "framework/push_addon.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/social/social_addons.h"
#include "framework/testing/service_fakes.h"
#include "game/tests/game_test_support.h"

namespace {

using fw::social::TweetAddon;
using fw::social::WebIntentShareSheet;
using fw::testing::Answer;
using fw::testing::Transcript;

// The device facts of one system version for the test's length.
class SystemVersion {
public:
    // The shared slot takes the address of a member, so this object has to outlive the code that
    // asks for the version; each test declares it ahead of its rig or add-on for that reason.
    explicit SystemVersion(const char* version) : m_device("x86_64", version) {
        fw::DeviceInformationAddon::setShared(&m_device);
    }
    // Clears the slot before the member goes away, so later tests do not reach a dead object. It
    // sets null and does not restore an earlier device, so two of these should not be nested.
    ~SystemVersion() { fw::DeviceInformationAddon::setShared(nullptr); }

private:
    fw::DeviceInformationAddon m_device;
};

// Swaps the process-wide analytics provider for a recording one and takes it out again on
// destruction, so events land in the same transcript as alerts, sheets and observer calls and
// their order can be compared.
class Analytics {
public:
    explicit Analytics(Transcript& transcript) {
        fw::AnalyticsManager::setProvider(std::make_shared<fw::testing::RecordingAnalyticsProvider>(transcript));
    }
    ~Analytics() { fw::AnalyticsManager::setProvider(nullptr); }
};

class TweetObserver : public fw::social::TweetAddonObserver {
public:
    explicit TweetObserver(Transcript& transcript) : transcript(transcript) {}
    void tweetAddonWillShowDialog(TweetAddon&) override { transcript.add("observer willShow"); }
    void tweetAddonDidDismissDialog(TweetAddon&) override { transcript.add("observer didDismiss"); }
    Transcript& transcript;
};

// A sheet that records and hands its completion to the test.
class RecordingSheet : public fw::social::ShareSheet {
public:
    explicit RecordingSheet(Transcript& transcript) : transcript(transcript) {}
    bool canSend() override { return sendable; }
    // Keeps the completion without running it, which lets a test choose when the sheet closes. A
    // second call replaces the completion held from the first.
    void present(const std::string& text, std::function<void()> finished) override {
        transcript.add("sheet shown '" + text + "'");
        this->finished = std::move(finished);
    }
    Transcript& transcript;
    // Read on each canSend call, so a test can change it after the add-on has been built.
    bool sendable = true;
    std::function<void()> finished;
};

// Member order matters here: the loop needs the clock, and the recorders refer to the transcript,
// so those come first. The add-on comes last and is therefore destroyed first, while the loop,
// presenter and observer it points to still exist.
struct TweetRig {
    fw::TestShellClock clock;
    fw::RunLoop loop{clock};
    Transcript transcript;
    Analytics analytics{transcript};
    fw::testing::ScriptedPresenter presenter{transcript, &loop};
    // Shared with the add-on, so the test can still reach the sheet to change sendable or run the
    // held completion.
    std::shared_ptr<RecordingSheet> sheet = std::make_shared<RecordingSheet>(transcript);
    TweetObserver observer{transcript};
    TweetAddon addon{TweetAddon::Services{&loop, &presenter, sheet}, "key-123", "secret-456"};
    TweetRig() { addon.addObserver(&observer); }
};

TEST(TweetSheetAddon, BelowVersionFiveNothingIsShownOrTold) {
    SystemVersion version("4.3");
    TweetRig rig;
    EXPECT_FALSE(rig.addon.canSendTweet());
    rig.addon.publishTweet(std::string("hello"));
    // Turning the loop brings out work that was put off to a later turn, so the empty transcript
    // covers that as well. The sheet could send here, which leaves the version as the reason for
    // silence.
    rig.loop.runDueTimers();
    EXPECT_TRUE(rig.transcript.lines().empty()) << rig.transcript.joined();
}

TEST(TweetSheetAddon, ASheetThatCannotSendGivesTheAlertAndOneEvent) {
    SystemVersion version("5.0");
    TweetRig rig;
    rig.sheet->sendable = false;
    EXPECT_FALSE(rig.addon.canSendTweet());
    rig.addon.publishTweet(std::string("hello"));
    rig.loop.runDueTimers();
    // Comparing the whole list also proves what is absent: no observer is told and no sheet is
    // shown. The event is recorded ahead of the alert.
    EXPECT_EQ(rig.transcript.lines(),
              (std::vector<std::string>{"analytics POST_TO_TWITTER_UNAVAILABLE",
                                        "alert 'No Twitter Accounts' 'Please set up a Twitter account to post a "
                                        "tweet.' [OK]",
                                        "alert answered 0"}));
}

TEST(TweetSheetAddon, ObserversHearBeforeTheSheetAndAfterItHasGoneOnALaterTurn) {
    SystemVersion version("5.0");
    TweetRig rig;
    EXPECT_TRUE(rig.addon.canSendTweet());
    rig.addon.publishTweet(std::string("hello"));
    // Checked before the loop turns, so both lines must come from inside publishTweet, the
    // observer first.
    EXPECT_EQ(rig.transcript.lines(), (std::vector<std::string>{"observer willShow", "sheet shown 'hello'"}));
    // An assertion, because calling an empty std::function on the next line would throw.
    ASSERT_TRUE(rig.sheet->finished);
    rig.sheet->finished();
    EXPECT_FALSE(rig.transcript.contains("observer didDismiss")) << "told inside the sheet's completion";
    rig.loop.runDueTimers();
    EXPECT_EQ(rig.transcript.count("observer didDismiss"), 1u);
    // A missing text is an empty sheet.
    rig.addon.publishTweet(std::nullopt);
    // The first tweet's lines are still in the transcript, so this looks for one line and does not
    // compare the whole list.
    EXPECT_TRUE(rig.transcript.contains("sheet shown ''"));
}

TEST(TweetSheetAddon, TheKeyAndSecretAreNotKept) {
    TweetRig rig;
    // Scans the add-on's own bytes and follows no pointers. Both strings are short enough for the
    // in-object buffer of the common standard libraries, so a std::string member holding one would
    // show up; a much longer test key would sit on the heap, outside this scan.
    const auto* bytes = reinterpret_cast<const char*>(&rig.addon);
    const std::string image(bytes, sizeof(TweetAddon));
    EXPECT_EQ(image.find("key-123"), std::string::npos);
    EXPECT_EQ(image.find("secret-456"), std::string::npos);
}

TEST(TweetSheetAddon, TheWebIntentSheetOpensTheAddressWithTheTextEncoded) {
    SystemVersion version("5.0");
    fw::TestShellClock clock;
    fw::RunLoop loop{clock};
    Transcript transcript;
    fw::testing::ScriptedPresenter presenter{transcript, &loop};
    fw::testing::FakeUrlOpener opener{transcript, &loop};
    WebIntentShareSheet sheet(presenter, opener, "https://share.example/intent?text=");

    struct Row {
        const char* name;
        std::string text;
        std::optional<std::string> address;
    };
    // One code point of three UTF-8 bytes, each byte becoming a three-character escape, so one
    // sign grows to nine characters in the address.
    const std::string euro = "\xE2\x82\xAC";
    std::string manyEuros;
    for (int i = 0; i < 300; ++i) manyEuros += euro;
    std::string cutEuros;
    // 300 signs go in and 280 are expected, which is 2520 encoded characters. A cut counted in
    // bytes would keep just 93 whole signs, so this row tells the two ways of counting apart.
    for (int i = 0; i < 280; ++i) cutEuros += "%E2%82%AC";
    const std::vector<Row> rows = {
        {"reserved and blank", "a b&c", "https://share.example/intent?text=a%20b%26c"},
        {"unreserved kept", "A-z_0.~", "https://share.example/intent?text=A-z_0.~"},
        {"cut at 280 code points", manyEuros, "https://share.example/intent?text=" + cutEuros},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(sheet.intentAddress(row.text), row.address);
    }
    // Past the address limit once encoded.
    WebIntentShareSheet longSheet(presenter, opener, "https://share.example/" + std::string(8000, 'p') + "?t=");
    // Exactly 280 characters, so the cut removes nothing. Each '&' becomes %26, giving 840
    // characters after a prefix of 8025, or 8865 in all, and no address is returned.
    EXPECT_FALSE(longSheet.intentAddress(std::string(280, '&')));

    EXPECT_TRUE(sheet.canSend());
    // Picks the answer that opens the address; index 0, used further down, is Cancel.
    presenter.answerIndex = 1;
    bool finished = false;
    // The completion writes to a local by reference, so the loop has to be turned before that
    // local goes out of scope.
    sheet.present("a b&c", [&finished] { finished = true; });
    loop.runDueTimers();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(transcript.contains("url open https://share.example/intent?text=a%20b%26c")) << transcript.joined();

    // Cancel: finished, nothing opened.
    transcript.clear();
    presenter.answerIndex = 0;
    // Still true from the previous round, so without the reset the check below would prove
    // nothing.
    finished = false;
    sheet.present("x", [&finished] { finished = true; });
    loop.runDueTimers();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(transcript.startingWith("url open").empty());

    // The text too long: the sheet says so, still finishes, opens nothing.
    transcript.clear();
    finished = false;
    // The same text got no address above. present still has to run the completion, or a caller
    // waiting for the sheet to close would wait forever. The scripted answer is still 0, the one
    // button this sheet has.
    longSheet.present(std::string(280, '&'), [&finished] { finished = true; });
    loop.runDueTimers();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(transcript.contains("sheet 'Post' {The text is too long to post.} [Cancel]")) << transcript.joined();

    // No address configured, or an opener that cannot open: it cannot send.
    opener.canOpen = false;
    EXPECT_FALSE(sheet.canSend());
    // Set back so that the next check cannot get its false from the opener. The same sheet changed
    // its answer above, so canSend asks the opener anew on each call.
    opener.canOpen = true;
    EXPECT_FALSE(WebIntentShareSheet(presenter, opener, "").canSend());
}

// Push.

class RecordingPushClient : public fw::PushClient {
public:
    explicit RecordingPushClient(Transcript& transcript) : transcript(transcript) {}
    void takeOff(const platform::LaunchOptions& options,
                 const engine::plist::Value::Dictionary& configuration) override {
        // Puts the whole configuration on one line in the dictionary's iteration order, and the
        // expected text in the launch test depends on that order.
        std::string line = "push takeOff openUrl='" + options.openUrl + "'";
        for (const auto& [key, value] : configuration) line += " " + key + "=" + value.asString();
        transcript.add(line);
    }
    void registerDeviceToken(const std::vector<uint8_t>& token) override {
        // Records the length and not the bytes: {1, 2, 3} gives "push token 3".
        transcript.add("push token " + std::to_string(token.size()));
    }
    void land() override { transcript.add("push land"); }
    Transcript& transcript;
};

class RecordingRegistrar : public fw::RemoteNotificationRegistrar {
public:
    explicit RecordingRegistrar(Transcript& transcript) : transcript(transcript) {}
    void registerForRemoteNotificationTypes(unsigned types) override {
        transcript.add("register types " + std::to_string(types));
    }
    Transcript& transcript;
};

// Four different values, so a swapped key or secret fails the comparisons.
const fw::PushKeys kKeys{"dev-key-1", "dev-secret-2", "prod-key-3", "prod-secret-4"};

TEST(PushAddon, TheConfigurationSaysWhetherThisIsAStoreBuild) {
    for (const bool production : {false, true}) {
        // Empty services are enough here, since configuration() is built from the keys and the
        // build flag alone.
        fw::PushAddon addon(kKeys, production, {});
        const auto configuration = addon.configuration();
        // The exact size catches an extra entry, which the lookups by name below would miss.
        ASSERT_EQ(configuration.size(), 5u);
        EXPECT_EQ(configuration.at("APP_STORE_OR_AD_HOC_BUILD").asString(), production ? "YES" : "NO");
        EXPECT_EQ(configuration.at("DEVELOPMENT_APP_KEY").asString(), "dev-key-1");
        EXPECT_EQ(configuration.at("DEVELOPMENT_APP_SECRET").asString(), "dev-secret-2");
        EXPECT_EQ(configuration.at("PRODUCTION_APP_KEY").asString(), "prod-key-3");
        EXPECT_EQ(configuration.at("PRODUCTION_APP_SECRET").asString(), "prod-secret-4");
    }
}

// The application's events in launch order, for one system version.
std::vector<std::string> lifeOfThePushAddon(const char* version) {
    SystemVersion system(version);
    Transcript transcript;
    RecordingRegistrar registrar(transcript);
    // The client is shared with the add-on, while the registrar is passed as a plain pointer and
    // stays owned by this function.
    fw::PushAddon addon(kKeys, true, {std::make_shared<RecordingPushClient>(transcript), &registrar});
    platform::LaunchOptions options;
    options.openUrl = "kirvolt://x";
    // Holds for both versions this helper is run with, so the add-on asks for the launch event
    // even where it then does nothing. EXPECT is needed because gtest's ASSERT macros cannot be
    // used in a function that returns a value.
    EXPECT_TRUE(addon.implementsDidFinishLaunchingWithOptions());
    addon.applicationDidFinishLaunchingWithOptions(options);
    addon.heavyInitialization();
    addon.didRegisterForRemoteNotificationsWithDeviceToken({1, 2, 3});
    // Leaves no line of its own: the expected list goes straight from the token to the landing.
    addon.didFailToRegisterForRemoteNotificationsWithError(fw::Error{"PushRegistrar", 3010, "no"});
    addon.applicationWillTerminate();
    return transcript.lines();
}

TEST(PushAddon, FromVersionThreeItTakesOffRegistersAndLands) {
    // All five events are sent at 2.0 too, and none of them reaches the client or the registrar.
    EXPECT_TRUE(lifeOfThePushAddon("2.0").empty());
    EXPECT_EQ(lifeOfThePushAddon("3.0"),
              (std::vector<std::string>{"push takeOff openUrl='kirvolt://x' APP_STORE_OR_AD_HOC_BUILD=YES "
                                        "DEVELOPMENT_APP_KEY=dev-key-1 DEVELOPMENT_APP_SECRET=dev-secret-2 "
                                        "PRODUCTION_APP_KEY=prod-key-3 PRODUCTION_APP_SECRET=prod-secret-4",
                                        "register types 7", "push token 3", "push land"}));
}

TEST(PushAddon, TheShellsClientAndRegistrarSayUnavailableOnceAndLogNoSecret) {
    SystemVersion system("7.0");
    game_test::SystemLogCapture log;
    fw::TestShellClock clock;
    fw::RunLoop loop{clock};
    std::vector<fw::Error> failures;
    // Declared ahead of the registrar because the callback captures it by reference. It is filled
    // in before anything can register, as the callback dereferences it.
    std::shared_ptr<fw::PushAddon> addon;
    fw::ShellRemoteNotificationRegistrar registrar(loop, [&](const fw::Error& error) {
        failures.push_back(error);
        addon->didFailToRegisterForRemoteNotificationsWithError(error);
    });
    addon = std::make_shared<fw::PushAddon>(
        kKeys, true, fw::PushAddon::Services{std::make_shared<fw::NullPushClient>(), &registrar});
    addon->applicationDidFinishLaunchingWithOptions(platform::LaunchOptions{});
    addon->heavyInitialization();
    EXPECT_TRUE(failures.empty()) << "the answer comes on the next turn";
    loop.runDueTimers();
    // Must stop the test on a wrong count, since the next line indexes the first element.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], (fw::Error{"PushRegistrar", 3010, "remote notifications are not available"}));
    addon->applicationWillTerminate();
    // Counted after launch, registration, failure and termination, so repeated notices from any of
    // these steps would raise it above one.
    EXPECT_EQ(log.count("Push: not available on this system"), 1u) << log.joined();
    for (const std::string& secret : {kKeys.devKey, kKeys.devSecret, kKeys.prodKey, kKeys.prodSecret})
        EXPECT_EQ(log.joined().find(secret), std::string::npos) << secret;
}

}  // namespace
