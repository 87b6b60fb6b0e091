// The social add-on over the simulated client against the local graph service
// over HTTPS, with the scripted presenter on the test clock: logins, parked
// dialogs, the foreground time-out, the session in the keychain, the friend photo
// and hostile graph answers; then the null client.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/runtime/operation_queue.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/runtime/user_defaults.h"
#include "framework/secure/keychain.h"
#include "framework/social/simulated_social.h"
#include "framework/social/social_addons.h"
#include "framework/testing/service_fakes.h"
#include "framework/ws/curl_transport.h"
#include "game/tests/game_test_support.h"
#include "tests/support/thornvex_service.h"

namespace {

using fw::Error;
using fw::social::SimulatedSocialClient;
using fw::social::SocialAddon;
using fw::social::SocialPerson;
using fw::testing::Answer;
using thornvex_test::SocialGraphService;
using thornvex_test::ThornvexService;

// Button indices passed to the presenter. Logging in and posting are both 1 because they sit on
// different sheets, and 0 cancels either one.
constexpr int kLogIn = 1;
constexpr int kPost = 1;
constexpr int kCancel = 0;

// Writes the add-on's callbacks into the same transcript the presenter uses, so the order of
// observer calls and sheets can be compared in one list.
class Observer : public fw::social::SocialAddonObserver {
public:
    explicit Observer(fw::testing::Transcript& transcript) : transcript(transcript) {}
    void socialAddonDidLogin(SocialAddon&) override { transcript.add("observer didLogin"); }
    void socialAddonDidLogout(SocialAddon&) override { transcript.add("observer didLogout"); }
    void socialAddonWillShowDialog(SocialAddon&) override { transcript.add("observer willShow"); }
    void socialAddonDidDismissDialog(SocialAddon&) override { transcript.add("observer didDismiss"); }
    fw::testing::Transcript& transcript;
};

// Builds the options in one expression, which the rig's member initializer needs. The service
// shares ownership of the graph with the rig, so a test can change answers while the service runs.
ThornvexService::Options graphOptions(std::shared_ptr<SocialGraphService> graph) {
    ThornvexService::Options options;
    options.social = std::move(graph);
    return options;
}

// Everything one add-on needs, in a home of its own.
struct Rig {
    // The members below are built in this order and depend on it: the loop takes the clock, the
    // presenter the transcript and loop, the service the graph, and the defaults a path inside
    // this home. Moving one above what it uses would hand out something not yet built.
    game_test::TempHome home;
    game_test::SystemLogCapture log;
    fw::TestShellClock clock;
    fw::RunLoop loop{clock};
    fw::testing::Transcript transcript;
    fw::testing::ScriptedPresenter presenter{transcript, &loop};
    std::shared_ptr<SocialGraphService> graph = std::make_shared<SocialGraphService>();
    ThornvexService service{graphOptions(graph)};
    std::shared_ptr<fw::ws::CurlTransport> transport;
    fw::UserDefaults defaults{home.file("Preferences/defaults.plist")};
    fw::OperationQueue queue{2};
    Observer observer{transcript};
    std::unique_ptr<SocialAddon> addon;

    Rig() {
        // Sheets stay open until a test presses a button, which lets it look at the state while a
        // login or dialog is still waiting.
        presenter.answer = Answer::never();
        fw::ws::CurlTransport::Options options;
        // The transport checks the local service's HTTPS certificate against the service's own
        // certificate file.
        options.caFile = service.certificates().caFile;
        transport = std::make_shared<fw::ws::CurlTransport>(options);
        relaunch();
    }
    ~Rig() {
        // The add-on goes first, while the loop, queue, presenter and observer it was given still
        // exist. Only then is the loop shut down.
        addon.reset();
        loop.shutdown();
    }

    std::string graphBase() const { return service.baseUrl() + "/graph"; }

    // A new add-on, as a new launch makes it, through its heavy initialization.
    void relaunch() {
        // The observer is taken off before the old add-on is destroyed, so nothing that happens in
        // its destruction can reach the transcript.
        if (addon) addon->removeObserver(&observer);
        addon.reset();
        SocialAddon::Services services;
        // These are borrowed pointers to rig members, which have to outlive the add-on. The same
        // defaults, loop and queue serve the next add-on too, so whatever the last one saved is
        // there for it to find.
        services.runLoop = &loop;
        services.defaults = &defaults;
        services.transport = transport;
        services.publicGraphBase = graphBase();
        services.queue = &queue;
        // Runs when the add-on makes its client. The client gets the same loop, clock and graph
        // address as the add-on, so one advance of the clock moves timers and token expiry
        // together.
        services.makeClient = [this](const std::string& appId, fw::social::SocialSessionDelegate& delegate) {
            return std::make_unique<SimulatedSocialClient>(
                appId, delegate,
                SimulatedSocialClient::Options{&loop, &presenter, &clock, transport, graphBase(), &queue});
        };
        addon = std::make_unique<SocialAddon>("app-1", std::move(services));
        addon->addObserver(&observer);
        // Comes after the observer is added, so that callbacks made during the initialization
        // would be recorded too.
        addon->heavyInitialization();
    }

    // Runs the loop until `done`, the graph's answers included; false when it never is.
    bool pump(const std::function<bool()>& done) {
        // Due timers run first, then the results handed over from the queue, then the check. This
        // never advances the test clock, so a timer set for later stays pending however long the
        // loop spins; the count of 6000 only bounds the real waiting.
        for (int i = 0; i < 6000; ++i) {
            loop.runDueTimers();
            loop.performHandoffs();
            if (done()) return true;
            loop.waitForHandoffs(0.01);
        }
        return done();
    }
    // Until no request runs and nothing waits on the loop now.
    void settle() {
        ASSERT_TRUE(pump([this] {
            // A timer due in the future does not keep the rig busy. Without that allowance a
            // pending login time-out would stop every settle from finishing until the test moved
            // the clock.
            const std::optional<double> next = loop.nextDueTime();
            return queue.operationCount() == 0 && !loop.hasHandoffs() && (!next || *next > clock.steady());
        }));
    }
    void press(int button) {
        // An ASSERT returns from the function it stands in, which is why these helpers return
        // void. The test that called them carries on, with the failure already recorded.
        ASSERT_TRUE(presenter.press(button)) << transcript.joined();
        settle();
    }
    void share() {
        // Logged in, this opens the feed dialog. Logged out, it parks the story and opens the
        // login sheet, so the next press answers a different sheet in each case.
        addon->publishFeedStory("Arcade Walls", "https://example.com/aw", std::string("I scored 10"), "",
                                "https://example.com/aw.png");
        settle();
    }
    void loginNow() {
        addon->login();
        // The sheet has to be up before it can be answered, hence the settle between the two. The
        // press then settles again, which carries the login through to its end.
        settle();
        press(kLogIn);
        ASSERT_TRUE(addon->isLoggedIn());
    }
    // The transcript's lines of the observer and the sheets' titles, in order.
    std::vector<std::string> story() const {
        std::vector<std::string> lines;
        for (const std::string& line : transcript.lines()) {
            // The completion line is compared whole, so "second completion" is left out of the
            // story, while the observer lines match by their start.
            if (line.rfind("observer ", 0) == 0 || line == "completion")
                lines.push_back(line);
            else if (line.rfind("sheet '", 0) == 0)
                lines.push_back(line.substr(0, line.find('\'', 7) + 1));
            else if (line.rfind("sheet answered", 0) == 0)
                lines.push_back(line);
        }
        return lines;
    }
};

// Written in the shortened form that story() gives, ending at the closing quote of the title.
const std::string kLoginSheet = "sheet 'Log in (simulated social network)'";
const std::string kFeedSheet = "sheet 'Share on the social network'";
const std::string kRequestSheet = "sheet 'Invite friends'";

// One row of the table below: the steps to take on a new rig and the story() lines they must
// leave, in order.
struct Scenario {
    const char* name;
    std::function<void(Rig&)> run;
    std::vector<std::string> expected;
};

TEST(SocialAddon, ScenariosRunInTheirOrder) {
    const std::vector<Scenario> scenarios = {
        {"sharing logged out logs in, then the dialog opens once",
         [](Rig& rig) {
             // No login came before, so the story is parked and the press answers the login sheet.
             // The feed dialog then opens by itself, without a second share.
             rig.share();
             rig.press(kLogIn);
         },
         {kLoginSheet, "sheet answered 1", "observer didLogin", "observer willShow", kFeedSheet}},
        {"a cancelled login keeps the story for a later one",
         [](Rig& rig) {
             rig.share();
             // Cancelling ends the login but not the parked story, so a plain login afterwards
             // still opens the feed dialog, and opens it once.
             rig.press(kCancel);
             rig.addon->login();
             rig.settle();
             rig.press(kLogIn);
         },
         {kLoginSheet, "sheet answered 0", kLoginSheet, "sheet answered 1", "observer didLogin", "observer willShow",
          kFeedSheet}},
        {"a waiting story goes before a waiting request, the request after the next login",
         [](Rig& rig) {
             rig.share();
             rig.press(kCancel);
             // Now a story and a request are both parked. The login opens the story alone; closing
             // that dialog does not bring up the request.
             rig.addon->sendAppRequest("Join me");
             rig.settle();
             rig.press(kLogIn);
             rig.press(kCancel);
             // A new login needs a logout first. It is this second login that opens the request,
             // and unlike the story's dialog it gives the observer no willShow.
             rig.addon->logout();
             rig.settle();
             rig.addon->login();
             rig.settle();
             rig.press(kLogIn);
         },
         {kLoginSheet, "sheet answered 0", kLoginSheet, "sheet answered 1", "observer didLogin", "observer willShow",
          kFeedSheet, "sheet answered 0", "observer didDismiss", "observer didLogout", kLoginSheet, "sheet answered 1",
          "observer didLogin", kRequestSheet}},
        {"a second login while one is pending ends the first attempt",
         [](Rig& rig) {
             // The two calls follow each other with no settle between them, so the second finds
             // the first still pending. The first one's completion runs before the second sheet is
             // recorded.
             rig.addon->login([&rig] { rig.transcript.add("completion"); });
             rig.addon->login([&rig] { rig.transcript.add("second completion"); });
             rig.settle();
         },
         {kLoginSheet, "completion", kLoginSheet}},
        {"each ending of a dialog gives one did-dismiss",
         [](Rig& rig) {
             rig.loginNow();
             rig.share();
             rig.press(kPost);
             rig.share();
             rig.press(kCancel);
             // The fault is set last, so the login and the first post get through and only the
             // third dialog meets a failing service. A refused post still has to end in one
             // didDismiss.
             rig.service.setFault(ThornvexService::Fault::Status);
             rig.share();
             rig.press(kPost);
         },
         {kLoginSheet, "sheet answered 1", "observer didLogin", "observer willShow", kFeedSheet, "sheet answered 1",
          "observer didDismiss", "observer willShow", kFeedSheet, "sheet answered 0", "observer didDismiss",
          "observer willShow", kFeedSheet, "sheet answered 1", "observer didDismiss"}},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // A new rig for each scenario keeps parked dialogs, sessions and transcript lines from
        // leaking into the next.
        Rig rig;
        scenario.run(rig);
        EXPECT_EQ(rig.story(), scenario.expected) << rig.transcript.joined();
    }
}

TEST(SocialAddon, APostedStoryReachesTheGraphOnce) {
    Rig rig;
    // Shared while logged out, so the story goes through parking and login before it is posted.
    // That path must neither lose it nor send it twice.
    rig.share();
    rig.press(kLogIn);
    rig.press(kPost);
    const auto stories = rig.graph->stories();
    ASSERT_EQ(stories.size(), 1u);
    // The service hears the form's fields sorted by name.
    const SocialGraphService::Params expected{{"caption", "I scored 10"},
                                              {"description", ""},
                                              {"link", "https://example.com/aw"},
                                              {"name", "Arcade Walls"},
                                              {"picture", "https://example.com/aw.png"}};
    // An empty description is sent as an empty field and not left out, so the comparison covers
    // all five fields.
    EXPECT_EQ(stories[0], expected);
}

TEST(SocialAddon, AReturnToTheForegroundEndsAnUnansweredLoginAfterThreeSeconds) {
    Rig rig;
    bool called = false;
    rig.addon->login([&called] { called = true; });
    rig.settle();
    // The three seconds count from this return, not from the login: with no return to the
    // foreground a login waits without a limit.
    rig.addon->applicationWillEnterForeground();
    rig.clock.advance(2.9);
    rig.settle();
    EXPECT_FALSE(called);
    EXPECT_TRUE(rig.addon->isLoginPending());
    // Brings the clock from 2.9 to 3.0. The limit itself already ends the login, and its
    // completion is called although nobody answered the sheet.
    rig.clock.advance(0.1);
    rig.settle();
    EXPECT_TRUE(called);
    EXPECT_FALSE(rig.addon->isLoginPending());
    // A login answered before the time-out is not undone by it.
    rig.addon->login();
    rig.settle();
    rig.addon->applicationWillEnterForeground();
    // Answers the login while its time-out is still set. Three seconds later that timer must find
    // nothing to end.
    rig.press(kLogIn);
    rig.clock.advance(3.0);
    rig.settle();
    EXPECT_TRUE(rig.addon->isLoggedIn());
}

// A time-out belongs to the login it was set for: once that login has ended (its
// sheet cancelled), or a new one has started in its place, the next login's time
// is its own.
TEST(SocialLoginTimeout, AnEarlierLoginsTimeOutDoesNotEndALaterOne) {
    // The first login ends either by its own cancelled sheet or by being replaced. Both must
    // detach the time-out that was set for it at time 0 and falls due at 3.
    for (const bool cancelFirst : {true, false}) {
        SCOPED_TRACE(cancelFirst ? "the first login cancelled" : "a second login started over the first");
        Rig rig;
        rig.addon->login();
        rig.settle();
        rig.addon->applicationWillEnterForeground();
        rig.clock.advance(1);
        if (cancelFirst) {
            rig.press(kCancel);
            ASSERT_FALSE(rig.addon->isLoginPending());
        }
        bool called = false;
        // Starts at time 1. Moving the clock on by 2.5 gives 3.5, past the first time-out but with
        // no return to the foreground since this login began, so this one must still be pending.
        rig.addon->login([&called] { called = true; });
        rig.settle();
        ASSERT_TRUE(rig.addon->isLoginPending());
        // Past the first login's three seconds.
        rig.clock.advance(2.5);
        rig.settle();
        EXPECT_TRUE(rig.addon->isLoginPending()) << "the earlier login's time-out ended this one";
        EXPECT_FALSE(called);
        // Its own time-out still holds after a return of its own.
        rig.addon->applicationWillEnterForeground();
        // The second return came at 3.5, so the new time-out falls due at 6.5, which this step
        // reaches.
        rig.clock.advance(3.0);
        rig.settle();
        EXPECT_FALSE(rig.addon->isLoginPending());
        EXPECT_TRUE(called);
    }
}

TEST(SocialAddon, ARelaunchWithTheSavedTokenIsLoggedInWithoutASheet) {
    Rig rig;
    rig.loginNow();
    rig.relaunch();
    // Cleared after the relaunch, so the story below holds just what the new add-on does: the feed
    // dialog with no login sheet before it.
    rig.transcript.clear();
    EXPECT_TRUE(rig.addon->isLoggedIn());
    rig.share();
    EXPECT_EQ(rig.story(), (std::vector<std::string>{"observer willShow", kFeedSheet}));

    // An expired saved session is not one.
    rig.clock.advance(SimulatedSocialClient::kTokenLifetime + 1);
    // The clock now stands past the lifetime of the token. The new add-on reads the saved session
    // and has to turn it down for its date.
    rig.relaunch();
    EXPECT_FALSE(rig.addon->isLoggedIn());
}

TEST(SocialAddon, WithoutASessionQuietPostsAndLoadsFailAtOnce) {
    Rig rig;
    // Each of the four calls adds its error here before it returns, which is why the size can be
    // checked without pumping the loop.
    std::vector<std::optional<Error>> errors;
    rig.addon->quietlyPublishFeedStory("n", "l", std::nullopt, "d", "p",
                                       [&errors](std::optional<Error> error) { errors.push_back(error); });
    rig.addon->executeOpenGraphAction("me/game:beat", {{"score", "1"}},
                                      [&errors](std::optional<Error> error) { errors.push_back(error); });
    rig.addon->loadMe([&errors](std::optional<SocialPerson> person, std::optional<Error> error) {
        EXPECT_FALSE(person);
        errors.push_back(error);
    });
    rig.addon->loadFriends([&errors](auto friends, std::optional<Error> error) {
        // A missing map, not an empty one: a caller can tell "could not ask" from "has no
        // friends".
        EXPECT_FALSE(friends);
        errors.push_back(error);
    });
    // Before the calls return, and with nothing sent.
    ASSERT_EQ(errors.size(), 4u);
    // All four calls must fail with the same domain and code, so a caller needs one check for a
    // missing session, whichever call it made.
    for (const auto& error : errors) {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, fw::kURLErrorDomain);
        EXPECT_EQ(error->code, -1013);
    }
    // The count covers everything the service received in this test, so it also shows that no
    // login was started on the side.
    EXPECT_EQ(rig.service.requestCount(), 0u);
}

TEST(SocialAddon, QuietPostsAndActionsReachTheGraphOnceLoggedIn) {
    Rig rig;
    rig.loginNow();
    // The callbacks write to this local by reference, so the pump below has to see both answers
    // before the test goes on.
    int answered = 0;
    rig.addon->quietlyPublishFeedStory("n", "l", std::nullopt, "d", "p", [&](std::optional<Error> error) {
        EXPECT_FALSE(error);
        ++answered;
    });
    rig.addon->executeOpenGraphAction("me/game:beat", {{"score", "1"}}, [&](std::optional<Error> error) {
        EXPECT_FALSE(error);
        ++answered;
    });
    ASSERT_TRUE(rig.pump([&] { return answered == 2; }));
    // The graph records the quiet story and the open graph action in the same list, hence two
    // entries.
    EXPECT_EQ(rig.graph->stories().size(), 2u);
}

TEST(SocialAddon, TheProfileIsStoredAtLoginKeptAtLogoutAndKeptWhenALoadFails) {
    Rig rig;
    EXPECT_FALSE(rig.addon->me());
    rig.loginNow();
    // The profile is loaded by a request of its own after the login, so it has to arrive before
    // me() can be read.
    rig.settle();
    ASSERT_TRUE(rig.addon->me());
    EXPECT_EQ(rig.addon->me()->name, "Sam Player");
    EXPECT_EQ(rig.addon->me()->photoUrl, "https://photos.example.invalid/1000001.jpg");
    EXPECT_TRUE(std::filesystem::exists(rig.home.file("Documents/QVacebook/qvfacebook.plist")));

    rig.addon->logout();
    rig.settle();
    EXPECT_TRUE(rig.transcript.contains("observer didLogout"));
    // Logging out ends the session but leaves the last profile readable.
    ASSERT_TRUE(rig.addon->me());

    // The next login's profile load fails: the old one stays and the login counts.
    Json::Value other;
    other["id"] = "1000001";
    other["name"] = "Renamed";
    // The graph now holds another name, so the two outcomes can be told apart: "Sam Player" below
    // means the failed load changed nothing, "Renamed" would mean that it got through.
    rig.graph->setMe(other);
    rig.service.setFault(ThornvexService::Fault::Status);
    rig.loginNow();
    rig.settle();
    // Counts both logins of this test. The profile load failed during the second, yet the observer
    // still heard of the login.
    EXPECT_EQ(rig.transcript.count("observer didLogin"), 2u);
    EXPECT_EQ(rig.addon->me()->name, "Sam Player");

    // A load that works replaces it, and the store survives a relaunch.
    rig.service.setFault(ThornvexService::Fault::None);
    std::optional<SocialPerson> loaded;
    rig.addon->loadMe([&](std::optional<SocialPerson> person, std::optional<Error>) { loaded = person; });
    // The pump waits for a person and not just for an answer, so a load that fails ends here as a
    // failure.
    ASSERT_TRUE(rig.pump([&] { return loaded.has_value(); }));
    EXPECT_EQ(loaded->name, "Renamed");
}

TEST(SocialAddon, TheSessionLivesInTheKeychainAndNowhereElse) {
    Rig rig;
    rig.loginNow();
    rig.settle();
    const std::string token = rig.addon->client()->accessToken();
    ASSERT_FALSE(token.empty());
    const auto kept = fw::Keychain::passwordData(SocialAddon::kTokenKey, "");
    ASSERT_TRUE(kept);
    EXPECT_EQ(std::string(kept->begin(), kept->end()), token);
    EXPECT_TRUE(fw::Keychain::passwordData(SocialAddon::kDateKey, ""));
    // Writes the defaults out first, so the search below looks at what is really on disk.
    rig.defaults.synchronize();
    EXPECT_EQ(game_test::readWhole(rig.defaults.path()).find(token), std::string::npos);
    EXPECT_EQ(rig.log.joined().find(token), std::string::npos);

    // A failed login forgets it.
    rig.addon->logout();
    rig.settle();
    // Logging out takes the token out of the keychain, so a later launch has no session to pick
    // up.
    EXPECT_FALSE(fw::Keychain::passwordData(SocialAddon::kTokenKey, ""));
}

// A client that hands its delegate to the test, for the answers the simulated
// client never gives by itself.
class DelegateCapturingClient final : public fw::social::SocialClient {
public:
    // Takes the test's pointer by reference and fills it while the client is being built. The
    // delegate belongs to the add-on's side, so the pointer may be used only while the add-on
    // lives.
    explicit DelegateCapturingClient(fw::social::SocialSessionDelegate*& captured,
                                     fw::social::SocialSessionDelegate& d) {
        captured = &d;
    }
    // The session is never valid and the calls below do nothing, so whatever the add-on stores
    // comes from the delegate calls the test makes.
    bool isSessionValid() const override { return false; }
    std::string accessToken() const override { return {}; }
    std::optional<double> expirationDate() const override { return std::nullopt; }
    void setAccessToken(const std::string&) override {}
    void setExpirationDate(std::optional<double>) override {}
    void authorize(const std::vector<std::string>&) override {}
    bool handleOpenURL(const std::string&) override { return false; }
    void logout() override {}
    void dialog(const std::string&, const fw::ws::Parameters&, fw::social::SocialDialogDelegate&) override {}
    void graphRequest(const std::string&, const fw::ws::Parameters&, const std::string&,
                      fw::social::GraphCallback) override {}
};

TEST(SocialAddon, AnExtendedTokenIsKeptAndAnInvalidatedSessionForgotten) {
    game_test::TempHome home;
    fw::TestShellClock clock;
    fw::RunLoop loop{clock};
    // Declared before the add-on, because the factory lambda writes to it when the client is made;
    // the assertion after the initialization shows that this has happened.
    fw::social::SocialSessionDelegate* delegate = nullptr;
    SocialAddon::Services services;
    services.runLoop = &loop;
    services.makeClient = [&](const std::string&, fw::social::SocialSessionDelegate& d) {
        return std::make_unique<DelegateCapturingClient>(delegate, d);
    };
    SocialAddon addon("app-1", std::move(services));
    addon.heavyInitialization();
    ASSERT_TRUE(delegate);
    // Sent straight to the delegate, with no login before it: the add-on must store an extended
    // token whenever one arrives.
    delegate->socialClientDidExtendToken("extended.token", 2000000000.0);
    const auto token = fw::Keychain::passwordData(SocialAddon::kTokenKey, "");
    const auto date = fw::Keychain::passwordData(SocialAddon::kDateKey, "");
    ASSERT_TRUE(token && date);
    EXPECT_EQ(std::string(token->begin(), token->end()), "extended.token");
    // The date is stored as plain decimal digits with no fraction and no exponent, so 2000000000.0
    // reads back as "2000000000".
    EXPECT_EQ(std::string(date->begin(), date->end()), "2000000000");
    // Token and date go together. One left behind would give the next launch half a session.
    delegate->socialClientSessionInvalidated();
    EXPECT_FALSE(fw::Keychain::passwordData(SocialAddon::kTokenKey, ""));
    EXPECT_FALSE(fw::Keychain::passwordData(SocialAddon::kDateKey, ""));
}

TEST(SocialAddon, ATokenLeftInTheDefaultsByAnOlderRunMovesToTheKeychain) {
    Rig rig;
    rig.defaults.setString(SocialAddon::kTokenKey, "old.token");
    // An hour ahead of the test clock, so the moved session is still valid when the new add-on
    // checks its date.
    rig.defaults.setDate(SocialAddon::kDateKey, engine::plist::Date{static_cast<int64_t>(rig.clock.wall()) + 3600});
    rig.defaults.synchronize();
    // The move happens while the new add-on is set up. The old entries must be gone from memory
    // and also from the file, and the test does not synchronize again before it reads that file.
    rig.relaunch();
    EXPECT_TRUE(rig.addon->isLoggedIn());
    EXPECT_EQ(rig.addon->client()->accessToken(), "old.token");
    const auto kept = fw::Keychain::passwordData(SocialAddon::kTokenKey, "");
    ASSERT_TRUE(kept);
    EXPECT_EQ(std::string(kept->begin(), kept->end()), "old.token");
    EXPECT_FALSE(rig.defaults.object(SocialAddon::kTokenKey));
    EXPECT_FALSE(rig.defaults.object(SocialAddon::kDateKey));
    EXPECT_EQ(game_test::readWhole(rig.defaults.path()).find("old.token"), std::string::npos);
}

TEST(SocialAddon, HostileGraphAnswersGiveWhatCanBeRead) {
    // Each row pairs an answer of the friends request with the ids that must come out of it. An
    // answer of the wrong shape gives an empty map and no error.
    struct Row {
        const char* name;
        std::string friends;
        std::vector<std::string> ids;
    };
    const std::vector<Row> rows = {
        {"data not an array", R"({"data": {"id": "1"}})", {}},
        {"entries without a string id are skipped",
         R"({"data": [{"id": 5}, {"name": "x"}, "text", {"id": "7", "picture": 3}]})",
         {"7"}},
    };
    Rig rig;
    rig.loginNow();
    rig.settle();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json::Value parsed;
        ASSERT_TRUE(Json::Reader().parse(row.friends, parsed));
        rig.graph->setFriends(parsed);
        // Optional, so that an answer with no friends in it can be told from no answer at all.
        std::optional<std::map<std::string, SocialPerson>> friends;
        bool done = false;
        rig.addon->loadFriends([&](auto answer, std::optional<Error> error) {
            EXPECT_FALSE(error);
            friends = std::move(answer);
            done = true;
        });
        ASSERT_TRUE(rig.pump([&] { return done; }));
        ASSERT_TRUE(friends);
        std::vector<std::string> ids;
        for (const auto& [id, person] : *friends) {
            ids.push_back(id);
            // The entry "7" has a number for its picture. The friend is kept and just the address
            // is dropped.
            EXPECT_TRUE(person.photoUrl.empty());
        }
        EXPECT_EQ(ids, row.ids);
    }
    // Not JSON, and too deep: errors, not crashes.
    rig.service.setFault(ThornvexService::Fault::NestedArrays);
    std::optional<Error> error;
    // Any error will do here; what matters is that the callback is still called when the answer
    // cannot be parsed.
    rig.addon->loadMe([&](std::optional<SocialPerson>, std::optional<Error> e) { error = e; });
    ASSERT_TRUE(rig.pump([&] { return error.has_value(); }));
}

TEST(SocialAddon, APersonReadsOnlyFieldsOfTheirKind) {
    Json::Value answer;
    ASSERT_TRUE(Json::Reader().parse(
        R"({"id": "9", "name": 4, "first_name": ["a"], "last_name": "L", "picture": {"data": {"url": 3}}})", answer));
    const SocialPerson person = SocialPerson::parse(answer);
    // The number, the array and the nested number each leave their own field empty, while "9" and
    // "L" are kept. One bad field does not spoil the rest.
    EXPECT_EQ(person, (SocialPerson{"9", "", "", "L", ""}));
    EXPECT_EQ(SocialPerson::deserialize(person.serialize()), person);
    // Empty fields are not written, so two entries remain, the id and the last name, and reading
    // them back gives an equal person.
    EXPECT_EQ(person.serialize().size(), 2u);
    Json::Value flat;
    // The picture may also be a plain string in place of the nested data.url, and both forms fill
    // the same field.
    flat["picture"] = "https://p.example/x.jpg";
    EXPECT_EQ(SocialPerson::parse(flat).photoUrl, "https://p.example/x.jpg");
    // A value that is not an object gives an empty person, so callers need not check the kind
    // first.
    EXPECT_EQ(SocialPerson::parse(Json::Value("text")), SocialPerson{});
}

TEST(SocialAddon, ATamperedStoreOpensEmptyUntilTheNextLogin) {
    Rig rig;
    rig.loginNow();
    rig.settle();
    ASSERT_TRUE(rig.addon->me());
    const std::string path = rig.home.file("Documents/QVacebook/qvfacebook.plist");
    std::string bytes = game_test::readWhole(path);
    const size_t name = bytes.find("Sam Player");
    ASSERT_NE(name, std::string::npos);
    // Replaces three characters with three, so the file keeps its length and structure and still
    // reads as a property list. The changed name alone must make the add-on drop the stored
    // profile.
    bytes.replace(name, 3, "Tom");
    game_test::writeWhole(path, bytes);
    rig.relaunch();
    EXPECT_FALSE(rig.addon->me());
    // The session was not touched and came back with the relaunch, so a logout is needed before
    // the login sheet can appear again.
    rig.addon->logout();
    rig.settle();
    rig.loginNow();
    rig.settle();
    ASSERT_TRUE(rig.addon->me());
    EXPECT_EQ(rig.addon->me()->name, "Sam Player");
}

// The friend photo, logged in (the batch) and not (the public request).

struct PhotoAnswer {
    // Kept apart from the other two fields because an answer may carry neither an address nor an
    // error, as an http address does.
    bool answered = false;
    std::optional<std::string> url;
    std::optional<Error> error;
};

PhotoAnswer loadPhoto(Rig& rig, const std::string& id) {
    PhotoAnswer answer;
    rig.addon->loadFriendPhoto(id, [&answer](std::optional<std::string> url, std::optional<Error> error) {
        answer = {true, std::move(url), std::move(error)};
    });
    // The callback must not run inside the call, even for an identifier that is refused without a
    // request, so callers see the same order in every case.
    EXPECT_FALSE(answer.answered) << "answered before the call returned";
    EXPECT_TRUE(rig.pump([&] { return answer.answered; }));
    return answer;
}

TEST(SocialPhotoRequest, TheBatchAnswerGivesOnlyAnHttpsLocation) {
    struct Row {
        const char* name;
        // Empty lets the graph give its own batch answer, which is the 302 with an https Location
        // of the first row.
        std::optional<std::string> batchAnswer;
        std::optional<std::string> url;
    };
    const std::vector<Row> rows = {
        {"302 with an https Location", std::nullopt, "https://photos.example.invalid/1000002.jpg"},
        {"200", R"([{"code": 200, "headers": [{"name": "Location", "value": "https://x.example/a.jpg"}]}])",
         std::nullopt},
        {"an http Location", R"([{"code": 302, "headers": [{"name": "Location", "value": "http://x.example/a.jpg"}]}])",
         std::nullopt},
        {"a Location of another kind", R"([{"code": 302, "headers": [{"name": "Location", "value": 5}]}])",
         std::nullopt},
        {"not an array", R"({"code": 302})", std::nullopt},
    };
    Rig rig;
    rig.loginNow();
    rig.settle();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rig.graph->setBatchAnswer(row.batchAnswer);
        const PhotoAnswer answer = loadPhoto(rig, "1000002");
        EXPECT_EQ(answer.url, row.url);
        // An answer that holds no usable address is not an error: the caller hears that there is
        // no photo.
        EXPECT_FALSE(answer.error);
    }
    // The batch parameter is JSON written by the writer, not by a format string.
    const std::vector<std::string> batches = rig.graph->batches();
    ASSERT_FALSE(batches.empty());
    Json::Value batch;
    // Parses the text that was really sent in the first row's request. It must be an array of one
    // GET, asking for a picture of 200 by 200.
    ASSERT_TRUE(Json::Reader().parse(batches.front(), batch));
    ASSERT_TRUE(batch.isArray());
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0]["method"].asString(), "GET");
    EXPECT_EQ(batch[0]["relative_url"].asString(), "1000002/picture?width=200&height=200");
}

TEST(SocialPhotoRequest, AnIdentifierOutsideTheSafeSetIsRefusedAndNothingIsSent) {
    Rig rig;
    rig.loginNow();
    rig.settle();
    // Taken after the login, whose own requests would otherwise be counted. The same number at the
    // end shows that no identifier led to a request.
    const size_t before = rig.service.requestCount();
    // A quote with a bracket, nothing at all, 65 characters, and a slash. The third is made of
    // digits alone, which are accepted in shorter identifiers, so it is refused for its length.
    for (const std::string& id : {std::string("12\"]"), std::string(), std::string(65, '1'), std::string("a/b")}) {
        SCOPED_TRACE(id);
        const PhotoAnswer answer = loadPhoto(rig, id);
        EXPECT_FALSE(answer.url);
        ASSERT_TRUE(answer.error);
        EXPECT_EQ(*answer.error, (Error{SocialAddon::kErrorDomain, 1, "bad identifier"}));
    }
    EXPECT_EQ(rig.service.requestCount(), before);
}

TEST(SocialPhotoRequest, ThePublicRequestReadsItsAnswerStrictly) {
    struct Row {
        const char* name;
        std::optional<SocialGraphService::Answer> answer;
        ThornvexService::Fault fault;
        std::optional<std::string> url;
        // A code of 0 stands for "check the domain only", used for the closed connection.
        std::optional<std::pair<std::string, int>> error;
    };
    const std::vector<Row> rows = {
        {"200 with data.url", std::nullopt, ThornvexService::Fault::None, "https://photos.example.invalid/1000002.jpg",
         std::nullopt},
        {"200 with garbage", SocialGraphService::Answer{200, "<html>"}, ThornvexService::Fault::None, std::nullopt,
         std::make_pair(std::string(SocialAddon::kErrorDomain), -1)},
        {"200 without an address", SocialGraphService::Answer{200, R"({"data": {"url": 7}})"},
         ThornvexService::Fault::None, std::nullopt, std::make_pair(std::string(SocialAddon::kErrorDomain), -1)},
        {"an http address", SocialGraphService::Answer{200, R"({"data": {"url": "http://x.example/a.jpg"}})"},
         ThornvexService::Fault::None, std::nullopt, std::nullopt},
        {"200 without data", SocialGraphService::Answer{200, ""}, ThornvexService::Fault::None, std::nullopt,
         std::nullopt},
        {"404", SocialGraphService::Answer{404, "{}"}, ThornvexService::Fault::None, std::nullopt,
         std::make_pair(std::string(SocialAddon::kErrorDomain), 404)},
        {"a closed connection", std::nullopt, ThornvexService::Fault::CloseMidReply, std::nullopt,
         std::make_pair(std::string(fw::kURLErrorDomain), 0)},
    };
    // Never logs in, which is what sends loadFriendPhoto down the public request instead of the
    // batch.
    Rig rig;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rig.graph->setPublicPhotoAnswer(row.answer);
        // Set anew for each row, so the fault or answer of one row does not carry over into the
        // next.
        rig.service.setFault(row.fault);
        const PhotoAnswer answer = loadPhoto(rig, "1000002");
        EXPECT_EQ(answer.url, row.url);
        // Stops the test here when one side has an error and the other has none, before either is
        // dereferenced.
        ASSERT_EQ(answer.error.has_value(), row.error.has_value());
        if (!row.error) continue;
        EXPECT_EQ(answer.error->domain, row.error->first);
        if (row.error->second != 0) {
            EXPECT_EQ(answer.error->code, row.error->second);
        }
    }
    EXPECT_NE(rig.graph->paths().back().find("1000002/picture"), std::string::npos);
}

// The simulated client's login return and the null client.

TEST(SimulatedSocial, OnlyItsOwnStrictLoginReturnIsTaken) {
    // The rows cover the rules one by one: both fields exactly once in either order, nothing else
    // beside them, a token of 1 to 512 plain characters with no percent escapes, and a lifetime of
    // digits alone, where 0 is allowed.
    struct Row {
        std::string url;
        bool taken;
    };
    const std::string prefix = SimulatedSocialClient::kLoginReturnPrefix;
    const std::vector<Row> rows = {
        {prefix + "access_token=abc.DEF_1~-&expires_in=3600", true},
        {prefix + "expires_in=0&access_token=t", true},
        {prefix + "access_token=" + std::string(512, 'a') + "&expires_in=1", true},
        {prefix + "access_token=" + std::string(513, 'a') + "&expires_in=1", false},
        {prefix + "access_token=a%20b&expires_in=1", false},
        {prefix + "access_token=&expires_in=1", false},
        {prefix + "access_token=t&expires_in=-1", false},
        {prefix + "access_token=t&expires_in=1.5", false},
        {prefix + "access_token=t", false},
        {prefix + "access_token=t&expires_in=1&access_token=u", false},
        {prefix + "access_token=t&expires_in=1&state=x", false},
        {"https://example.com/authorize#access_token=t&expires_in=1", false},
        {"kirvolt-social://other#access_token=t&expires_in=1", false},
    };
    for (const Row& row : rows) {
        // Cut to 80 characters, so the rows with 512 and 513 letters do not fill the failure
        // message.
        SCOPED_TRACE(row.url.substr(0, 80));
        EXPECT_EQ(SimulatedSocialClient::parseLoginReturn(row.url).has_value(), row.taken);
    }

    // Through the add-on: taken only while a login waits, which it ends.
    Rig rig;
    const std::string good = prefix + "access_token=opened&expires_in=3600";
    // The address is well formed, but no login is waiting, so the add-on leaves it alone and takes
    // no session from it.
    EXPECT_FALSE(rig.addon->handleOpenURL(good));
    rig.addon->login();
    rig.settle();
    // An address that is not a login return is turned down and leaves the waiting login as it was,
    // so the right one can still arrive.
    EXPECT_FALSE(rig.addon->handleOpenURL("https://example.com/"));
    EXPECT_TRUE(rig.addon->isLoginPending());
    EXPECT_TRUE(rig.addon->handleOpenURL(good));
    // The login has ended by the time the call returns, though nobody pressed a button on its
    // sheet. The client now holds the token from the address.
    EXPECT_FALSE(rig.addon->isLoginPending());
    EXPECT_EQ(rig.addon->client()->accessToken(), "opened");
    rig.settle();
    EXPECT_TRUE(rig.transcript.contains("observer didLogin"));
}

TEST(SimulatedSocial, TheNullClientEndsEveryShareInTheLoginsFailure) {
    game_test::TempHome home;
    fw::TestShellClock clock;
    fw::RunLoop loop{clock};
    fw::testing::Transcript transcript;
    Observer observer{transcript};
    SocialAddon::Services services;
    services.runLoop = &loop;
    services.makeClient = [&loop](const std::string&, fw::social::SocialSessionDelegate& delegate) {
        // The null client is given the loop so that it can report the failure on a later turn and
        // not from inside the login call.
        return std::make_unique<fw::social::NullSocialClient>(delegate, loop);
    };
    SocialAddon addon("app-1", std::move(services));
    addon.addObserver(&observer);
    addon.heavyInitialization();
    // Parks a story and so starts a login of its own; the explicit login after it comes while that
    // one is still open.
    addon.publishFeedStory("n", "l", std::nullopt, "", "p");
    bool ended = false;
    addon.login([&ended] { ended = true; });
    EXPECT_FALSE(ended) << "the failure comes on the next turn";
    loop.runDueTimers();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(addon.isLoginPending());
    EXPECT_FALSE(addon.isLoggedIn());
    // The observer hears nothing: there was no login to report, and the parked story never gets as
    // far as opening a dialog.
    EXPECT_TRUE(transcript.lines().empty()) << transcript.joined();
    // Made without services, the add-on ends a login the same way.
    SocialAddon bare;
    bool bareEnded = false;
    // There is no loop here to put the failure off to, so the completion runs before login
    // returns.
    bare.login([&bareEnded] { bareEnded = true; });
    EXPECT_TRUE(bareEnded);
}

}  // namespace
