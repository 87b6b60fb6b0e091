// The sign-in and leaderboard add-ons over the scripted game service: what is
// submitted when, how the placeholder's play reaches the first player, the
// refresh and resend rules, the notifications, and the two screens.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/device_information_addon.h"
#include "framework/gc/game_kit_gc.h"
#include "framework/runtime/notification_center.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/testing/scripted_game_kit.h"
#include "framework/testing/service_fakes.h"
#include "framework/tests/game_center_test_support.h"
#include "game/tests/game_test_support.h"

namespace {

using fw::gc::DataStore;
using fw::gc::GameKitAuthAddon;
using fw::gc::GameKitLeaderboardAddon;

// The id comes first, then the alias. Records in the store are kept by id, so the tests that
// switch players need two different ones.
const fw::gc::Player kAlice{"G:alice", "Alice"};
const fw::gc::Player kBob{"G:bob", "Bob"};

// A service, the two add-ons over it and a record of the sign-in notifications.
struct Rig {
    // The notification observers capture this, so a Rig must stay where it was built. They are
    // added before the add-ons are made, so that no early notification is missed.
    explicit Rig(bool enable = true) {
        kit->categories = {"classic"};
        for (const char* name : {fw::gc::AuthAddon::kLogInNotification, fw::gc::AuthAddon::kLogOutNotification})
            notifications.addObserver(name, [this](const fw::Notification& n) { posted.push_back(n.name); });
        makeAddons(enable);
    }
    // The leaderboard add-on goes first because its context asks for the sign-in add-on, and
    // because it flushes its store as it goes, which needs the temporary home still there.
    ~Rig() {
        gc.reset();
        auth.reset();
        loop.shutdown();
    }
    // Called again, this plays a new launch: fresh add-ons over the same service, clock and store
    // file. The old leaderboard add-on is released first, so that its last flush is on disk before
    // the new one opens that file.
    void makeAddons(bool enable) {
        gc.reset();
        auth = std::make_shared<GameKitAuthAddon>(kit, notifications);
        // The sign-in add-on is looked up at each call rather than passed once, so the answer
        // follows a replacement and is null after a reset.
        gc = std::make_shared<GameKitLeaderboardAddon>(GameKitLeaderboardAddon::Context{
            kit, notifications, clock, loop, [this] { return auth.get(); }, &presenter, storePath()});
        if (!enable) return;
        // Enabling has to come before registering, as a board registered while leaderboards are
        // off is ignored.
        gc->enableLeaderboards();
        gc->enableAchievements();
        gc->registerAscendingLeaderboard("classic");
    }
    std::string storePath() const { return home.file("Documents/QVGameKit/qvgamekit.plist"); }
    // Runs every answer due, and the answers those give.
    void pump() { gc_test::pump(loop, clock); }
    // In steps, so that answers given on the way come in their turn.
    void advance(double seconds) {
        // Answers already due are given before time moves. The last step is the remainder: 0.6
        // seconds goes as 0.25, 0.25 and 0.1.
        pump();
        for (; seconds > 0; seconds -= 0.25) {
            clock.advance(std::min(seconds, 0.25));
            pump();
        }
    }
    // Enough only while the service answers without delay. Tests that set kit->delay call
    // authenticate themselves and then advance the clock.
    void signIn(const fw::gc::Player& player) {
        kit->account = player;
        auth->authenticate();
        pump();
    }
    // Counts attempts, not successes: a report that the service was told to fail is in the
    // transcript too.
    size_t reports(const std::string& board, int64_t score) const {
        return transcript.count("gk reportScore " + board + " " + std::to_string(score));
    }
    size_t count(const std::string& line) const { return transcript.count(line); }
    // Reads the file through a second store, so it sees what has been flushed and not what the
    // add-on merely holds in memory. The answer is null when the player has no record for the
    // board.
    std::shared_ptr<fw::gc::LeaderboardScore> onDisk(const std::string& board, const std::string& player) {
        DataStore store(storePath(), clock);
        return store.leaderboardScoreOf(player.empty() ? DataStore::kDefaultPlayer : player, board);
    }

    // The order of these members matters: the loop is built on the clock, and the presenter and
    // the service on the transcript and the loop, so each must come after what it refers to.
    game_test::TempHome home;
    fw::TestShellClock clock{1.5e9};
    fw::RunLoop loop{clock};
    fw::NotificationCenter notifications;
    fw::testing::Transcript transcript;
    fw::testing::ScriptedPresenter presenter{transcript, &loop};
    std::shared_ptr<fw::testing::ScriptedGameKit> kit =
        std::make_shared<fw::testing::ScriptedGameKit>(transcript, loop);
    std::shared_ptr<GameKitAuthAddon> auth;
    std::shared_ptr<GameKitLeaderboardAddon> gc;
    std::vector<std::string> posted;
};

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct Scenario {
    const char* name;
    std::function<void(Rig&)> run;
};

const Scenario kScenarios[] = {
    {"SameScoreTwiceSubmitsOnce",
     [](Rig& r) {
         r.signIn(kAlice);
         r.gc->postScore(10, "classic");
         r.pump();
         // An equal score is no improvement, so it is neither sent nor marked as unsent.
         r.gc->postScore(10, "classic");
         r.pump();
         EXPECT_EQ(r.reports("classic", 10), 1u);
         EXPECT_FALSE(r.gc->store().leaderboardScoreWithId("classic")->dirty);
     }},
    {"LowerScoreOnAscendingBoardIgnored",
     [](Rig& r) {
         r.signIn(kAlice);
         r.gc->postScore(10, "classic");
         r.gc->postScore(5, "classic");
         r.pump();
         EXPECT_EQ(r.gc->scoreForLeaderboardWithId("classic"), 10);
         EXPECT_EQ(r.count("gk reportScore classic 5"), 0u);
     }},
    {"LeaderboardsDisabledIgnorePostsAndAnswerZero",
     [](Rig& r) {
         // Makes the add-ons again without enabling anything; the post must then leave no trace,
         // neither in the transcript nor in the store.
         r.makeAddons(false);
         r.signIn(kAlice);
         r.gc->postScore(10, "classic");
         r.pump();
         EXPECT_EQ(r.gc->scoreForLeaderboardWithId("classic"), 0);
         EXPECT_TRUE(r.transcript.startingWith("gk reportScore").empty());
         EXPECT_TRUE(r.gc->store().leaderboardIds().empty());
     }},
    {"IntervalZeroSubmitsAtOnceWhenSignedInElseStoresDirty",
     [](Rig& r) {
         // Nobody is signed in yet, so the score can only be stored.
         r.gc->postScore(10, "classic");
         r.pump();
         EXPECT_EQ(r.reports("classic", 10), 0u);
         // Kept apart until a player signs in.
         auto stored = r.onDisk("classic", GameKitLeaderboardAddon::kUnclaimedPlayer);
         ASSERT_NE(stored, nullptr) << "written to the store file";
         EXPECT_EQ(stored->score, 10);
         EXPECT_TRUE(stored->dirty);
         // With the categories failing, the refresh that follows the sign-in cannot finish and
         // does not resend the 10. The report of 11 can then only come from the post below.
         r.kit->failing = {"loadCategories"};  // no resend by a refresh
         r.signIn(kAlice);
         r.gc->postScore(11, "classic");
         // Checked before the pump on purpose: the report must already be in the transcript when
         // postScore returns.
         EXPECT_EQ(r.reports("classic", 11), 1u) << "submitted inside the post";
         r.pump();
         EXPECT_FALSE(r.onDisk("classic", kAlice.playerId)->dirty) << "the success was flushed";
     }},
    {"IntervalSixtySubmitsTheSecondImprovementOnlyAfterSixtySeconds",
     [](Rig& r) {
         // The first 10 goes out at 0 seconds. The 20 posted at 30 seconds is stored as unsent,
         // and the 30 posted at 60 is sent, so exactly sixty seconds is long enough.
         r.gc->leaderboardScoreReportInterval = 60;
         r.signIn(kAlice);
         r.gc->postScore(10, "classic");
         r.pump();
         r.advance(30);
         r.gc->postScore(20, "classic");
         r.pump();
         EXPECT_EQ(r.reports("classic", 20), 0u);
         EXPECT_TRUE(r.onDisk("classic", kAlice.playerId)->dirty);
         r.advance(30);
         r.gc->postScore(30, "classic");
         r.pump();
         EXPECT_EQ(r.reports("classic", 10), 1u);
         EXPECT_EQ(r.reports("classic", 30), 1u);
     }},
    {"ProgressWithinOneWholePercentStoredNotSubmitted",
     [](Rig& r) {
         r.signIn(kAlice);
         r.gc->reportCompletion(10.2, "ach");
         // 10.2 and 10.9 share the whole percent 10, so only the first is sent; 11.0 reaches the
         // next one and goes out.
         r.gc->reportCompletion(10.9, "ach");
         r.pump();  // 10.2's answer comes after 10.9 was stored: 10.9 stays dirty
         EXPECT_EQ(r.transcript.startingWith("gk reportAchievement").size(), 1u);
         auto record = r.gc->store().achievementWithId("ach");
         EXPECT_EQ(record->percentage, 10.9);
         EXPECT_TRUE(record->dirty);
         r.gc->reportCompletion(11.0, "ach");
         r.pump();
         EXPECT_EQ(r.transcript.startingWith("gk reportAchievement ach 11.0").size(), 1u);
         r.gc->reportCompletion(NAN, "ach");
         r.gc->reportCompletion(250, "ach");
         r.pump();
         EXPECT_EQ(r.gc->completionForAchievementWithId("ach"), 100) << "NaN refused, 250 held to 100";
     }},
    {"PlayBeforeTheFirstSignInMovesToThePlayerAndMergesWithTheServer",
     [](Rig& r) {
         r.gc->postScore(100, "classic");
         // The service knows a lower best than the 100 played before the sign-in. The refresh
         // fetches 80, keeps the local 100 and sends it, so the service ends at 100.
         r.kit->serverScores["classic"] = 80;
         r.signIn(kAlice);
         EXPECT_EQ(r.gc->store().playerId(), kAlice.playerId);
         EXPECT_EQ(r.gc->scoreForLeaderboardWithId("classic"), 100);
         EXPECT_EQ(r.reports("classic", 100), 1u) << "the local higher score is resent after the refresh";
         EXPECT_EQ(r.kit->serverScores["classic"], 100);
         EXPECT_EQ(r.onDisk("classic", DataStore::kDefaultPlayer), nullptr);
     }},
    {"PlayersOwnDirtyRecordSurvivesTheMove",
     [](Rig& r) {
         // Two stores must not write the same file by turns, so the add-on and its store go before
         // the file is prepared by hand.
         r.gc.reset();
         {
             // The block ends this store's life, and so puts its records on disk, before the new
             // add-ons read the file.
             DataStore earlier(r.storePath(), r.clock);
             earlier.setPlayerId(kAlice.playerId);
             auto own = std::make_shared<fw::gc::LeaderboardScore>();
             own->leaderboardId = "classic";
             own->score = 500;
             own->dirty = true;
             earlier.addLeaderboardScore(own);
             // Leaves the file with nobody as its current player, so that the 100 below is posted
             // as nobody's and has to be merged with Alice's own 500.
             earlier.setPlayerId("");
         }
         r.makeAddons(true);
         r.gc->postScore(100, "classic");
         r.signIn(kAlice);
         EXPECT_EQ(r.gc->scoreForLeaderboardWithId("classic"), 500);
         EXPECT_EQ(r.reports("classic", 500), 1u);
     }},
    {"SamePlayerWithinADayNeitherRefreshesNorResends",
     [](Rig& r) {
         r.signIn(kAlice);
         // The report is attempted and fails, so the 100 stays unsent and the transcript holds one
         // report of it.
         r.kit->failing = {"reportScore"};
         r.gc->postScore(100, "classic");
         r.pump();
         r.kit->failing.clear();
         r.kit->signOut();
         // After 23 hours the same player's sign-in starts no refresh, and it is the refresh that
         // resends: both counts stay at 1. One more hour makes the full day, and both go to 2.
         r.advance(23 * 3600);
         r.kit->signIn(kAlice);
         r.pump();
         EXPECT_EQ(r.count("gk loadCategories"), 1u);
         EXPECT_EQ(r.reports("classic", 100), 1u);
         r.kit->signOut();
         r.advance(3600);
         r.kit->signIn(kAlice);
         r.pump();
         EXPECT_EQ(r.count("gk loadCategories"), 2u);
         EXPECT_EQ(r.reports("classic", 100), 2u);
         EXPECT_EQ(r.kit->serverScores["classic"], 100);
     }},
    {"SignInNotificationsInOrder",
     [](Rig& r) {
         r.signIn(kAlice);
         // The names are written out rather than taken from the constants, so that a change to the
         // text of a constant fails here.
         EXPECT_EQ(r.posted, std::vector<std::string>{"__qv_fk_auth_log_in"});
         r.kit->signOut();
         // No pump follows: the service tells the add-on of a change of player at once.
         r.kit->signIn(kBob);
         EXPECT_EQ(r.posted,
                   (std::vector<std::string>{"__qv_fk_auth_log_in", "__qv_fk_auth_log_out", "__qv_fk_auth_log_in"}));
         EXPECT_EQ(r.auth->currentPlayerId(), kBob.playerId);
         EXPECT_EQ(r.auth->currentPlayerAlias(), "Bob");
         r.posted.clear();
         r.kit->signIn(kAlice);  // replaced without a sign-out between
         EXPECT_EQ(r.posted, (std::vector<std::string>{"__qv_fk_auth_log_out", "__qv_fk_auth_log_in"}));
         r.kit->signIn(kAlice);
         EXPECT_EQ(r.posted.size(), 2u) << "the same player again posts nothing";
     }},
    {"RegisterBeforeEnableIsIgnored",
     [](Rig& r) {
         // The registration comes too early and is dropped. Posts still keep the higher score, 10
         // over 5, but a refresh does not merge the service's 99 into the board.
         r.makeAddons(false);
         r.gc->registerAscendingLeaderboard("classic");
         r.gc->enableLeaderboards();
         r.gc->postScore(10, "classic");
         r.gc->postScore(5, "classic");
         EXPECT_EQ(r.gc->scoreForLeaderboardWithId("classic"), 10) << "scores behave as an ascending board's";
         r.kit->serverScores["classic"] = 99;
         r.signIn(kAlice);
         EXPECT_EQ(r.gc->scoreForLeaderboardWithId("classic"), 10) << "a refresh leaves the record unchanged";
     }},
    {"ResetDuringARefreshDoesNothing",
     [](Rig& r) {
         r.kit->delay = 1;
         r.kit->account = kAlice;
         r.auth->authenticate();
         // One second brings the sign-in's answer and starts the refresh, whose own answers need a
         // second more.
         r.advance(1);  // signed in; the refresh's answers wait a second
         ASSERT_TRUE(r.gc->isRefreshing());
         r.gc->resetAllAchievementProgress();
         r.advance(5);
         EXPECT_EQ(r.count("gk resetAchievements"), 0u);
         r.gc->resetAllAchievementProgress();
         r.advance(5);
         EXPECT_EQ(r.count("gk resetAchievements"), 1u);
         // One load of the categories belongs to the sign-in's refresh, the other to the refresh
         // after the reset that was accepted; the refused reset adds none.
         EXPECT_EQ(r.count("gk loadCategories"), 2u) << "a reset is followed by a refresh";
     }},
    {"RefreshWithAFailedStepKeepsLastRefreshAndSendsNothing",
     [](Rig& r) {
         r.gc->postScore(100, "classic");
         // One failed step spoils the whole refresh. Its time is not recorded, so Alice's next
         // sign-in refreshes again although no day has passed, and the unsent 100 goes out only
         // then.
         r.kit->failing = {"loadScore classic"};
         r.signIn(kAlice);
         EXPECT_FALSE(r.gc->store().lastRefresh());
         EXPECT_EQ(r.reports("classic", 100), 0u);
         EXPECT_TRUE(r.gc->store().leaderboardScoreWithId("classic")->dirty);
         r.kit->failing.clear();
         r.kit->signOut();
         r.kit->signIn(kAlice);
         r.pump();
         // The time of the refresh is kept in whole seconds, hence the floor.
         EXPECT_EQ(r.gc->store().lastRefresh(), std::floor(r.clock.wall()));
         EXPECT_EQ(r.reports("classic", 100), 1u);
     }},
    {"FriendsAndPhotoAnswerErrorsAfterTheCallReturns",
     [](Rig& r) {
         fw::DeviceInformationAddon device("iPhone3,1", "4.3");
         // The shared device is a local of this scenario, so the pointer is taken back below
         // before the object goes.
         fw::DeviceInformationAddon::setShared(&device);
         // The callbacks read this flag when they run. A true in the answers means that the call
         // had returned by then; a false would mean that it answered from inside.
         bool returned = false;
         std::vector<std::pair<bool, int>> answers;  // (answered after the return, code)
         r.gc->loadFriends([&](auto friends, const fw::gc::OptionalError& error) {
             answers.emplace_back(returned, error ? error->code : 0);
         });
         r.gc->loadFriendPhoto("G:bob", [&](auto photo, const fw::gc::OptionalError& error) {
             answers.emplace_back(returned, error ? error->code : 0);
         });
         returned = true;
         r.pump();
         r.signIn(kAlice);
         returned = false;
         r.gc->loadFriendPhoto("G:bob", [&](auto photo, const fw::gc::OptionalError& error) {
             answers.emplace_back(returned, error ? error->code : 0);
         });
         returned = true;
         r.pump();
         fw::DeviceInformationAddon::setShared(nullptr);
         // Signed out, both calls answer 6. Signed in, the photo is still refused, now with 16.
         EXPECT_EQ(answers, (std::vector<std::pair<bool, int>>{{true, 6}, {true, 6}, {true, 16}}));
         r.kit->friends = {kBob};
         std::map<std::string, fw::gc::GameCenterPerson> friends;
         r.gc->loadFriends([&](auto answer, const fw::gc::OptionalError&) { friends = answer; });
         r.pump();
         EXPECT_EQ(friends.at(kBob.playerId).alias, "Bob");
     }},
    {"DescendingBoardTakesItsFirstScore",
     [](Rig& r) {
         // The first score must be taken as it is: compared with the 0 that stands for no score, a
         // time of 50 would look worse and never be stored. After it 60 is no improvement and 40
         // is.
         r.gc->registerDescendingLeaderboard("time");
         r.signIn(kAlice);
         r.gc->postScore(50, "time");
         r.gc->postScore(60, "time");
         r.gc->postScore(40, "time");
         r.pump();
         EXPECT_EQ(r.gc->scoreForLeaderboardWithId("time"), 40);
         EXPECT_EQ(r.reports("time", 50), 1u);
         EXPECT_EQ(r.reports("time", 60), 0u);
         EXPECT_EQ(r.reports("time", 40), 1u);
     }},
};

// GoogleTest finds this by the type's namespace and prints the name; without it a failing case
// would show as raw bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class GameCenterScores : public ::testing::TestWithParam<Scenario> {};

TEST_P(GameCenterScores, Scenario) {
    Rig rig;
    GetParam().run(rig);
    // An ASSERT inside a scenario returns from its lambda only, so control still gets here and the
    // transcript is added to the failure.
    if (HasFailure()) ADD_FAILURE() << "transcript:\n" << rig.transcript.joined();
}

INSTANTIATE_TEST_SUITE_P(Table, GameCenterScores, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// The three requests counted at the end are the two calls of authenticate and the one foreground
// that came while signed out after a request. The foreground before any request and the one after
// the sign-in add nothing.
TEST(GameCenterAuth, PendingCompletionIsReplacedAndForegroundAsksAgainOnlyAfterARequest) {
    Rig r;
    r.auth->applicationWillEnterForeground();
    EXPECT_EQ(r.count("gk authenticate"), 0u) << "no sign-in asked for yet";
    std::vector<std::string> heard;
    r.kit->account = {};
    r.auth->authenticate([&](const fw::gc::OptionalError& e) { heard.push_back("first"); });
    r.auth->authenticate([&](const fw::gc::OptionalError& e) { heard.push_back(e ? std::to_string(e->code) : "ok"); });
    r.pump();
    EXPECT_EQ(heard, std::vector<std::string>{"6"}) << "the replaced completion is never called, the other once";
    r.kit->account = kAlice;
    // The earlier request ended without a player, so coming back to the foreground asks again, and
    // this time the service has an account to answer with.
    r.auth->applicationWillEnterForeground();
    r.pump();
    EXPECT_TRUE(r.auth->isAuthenticated());
    EXPECT_EQ(r.auth->currentPlayerId(), kAlice.playerId);
    r.auth->applicationWillEnterForeground();
    EXPECT_EQ(r.count("gk authenticate"), 3u) << "signed in: the foreground asks nothing";
    r.kit->signOut();
    EXPECT_TRUE(r.auth->currentPlayerId().empty());
    EXPECT_FALSE(r.gc->isAuthenticated());
}

TEST(GameCenterAuth, AnswersAfterTheAddOnsWentAreDropped) {
    Rig r;
    r.kit->account = kAlice;
    r.auth->authenticate();
    r.gc->postScore(3, "classic");
    // Both add-ons go while the service's answer is still queued. The pump then delivers it to
    // nobody, yet the service itself has signed Alice in.
    r.gc.reset();
    r.auth.reset();
    r.pump();
    EXPECT_EQ(r.kit->localPlayer().playerId, kAlice.playerId);
    DataStore store(r.storePath(), r.clock);
    // The 3 was posted before the sign-in was answered, so it is filed under the unclaimed player
    // and not under Alice.
    const auto kept = store.leaderboardScoreOf(GameKitLeaderboardAddon::kUnclaimedPlayer, "classic");
    ASSERT_NE(kept, nullptr) << "the store flushed as the add-on went";
    EXPECT_EQ(kept->score, 3);
}

TEST(LeaderboardScreen, SignInAlertOrScreenAndDoneFinishesOnce) {
    Rig r;
    // No board is named here. Signed out, both calls give an alert with their own wording and open
    // no screen.
    r.gc->displayLeaderboardUI(std::nullopt);
    r.gc->displayAchievementsUI();
    ASSERT_EQ(r.presenter.alerts.size(), 2u);
    EXPECT_EQ(
        r.presenter.alerts[0],
        (fw::ui::Alert{"Game Center", "Sign in with the Game Center application to view leaderboards", "OK", {}}));
    EXPECT_EQ(
        r.presenter.alerts[1],
        (fw::ui::Alert{"Game Center", "Sign in with the Game Center application to view achievements", "OK", {}}));
    EXPECT_FALSE(r.kit->screenShown());
    r.signIn(kAlice);
    r.gc->displayLeaderboardUI(std::string("classic"));
    EXPECT_TRUE(r.kit->screenShown());
    EXPECT_TRUE(r.kit->finishScreen());
    // The screen is already closed, so a second finish answers false and must not dismiss again.
    EXPECT_FALSE(r.kit->finishScreen());
    EXPECT_EQ(r.count("gk dismiss"), 1u);
    r.gc->displayAchievementsUI();
    EXPECT_TRUE(r.kit->finishScreen());
    EXPECT_EQ(r.count("gk dismiss"), 2u);
    EXPECT_EQ(r.presenter.alerts.size(), 2u);
}

// A screen asked for while the start-up's quiet sign-in is expected or under way
// waits for its answer: the screen when a player came, the sign-in alert when none
// did; never the alert before the answer, and once however often it was asked.
TEST(EarlyScoresTapSignIn, AScreenAskedForDuringTheSignInWaitsForItsAnswer) {
    struct Case {
        const char* name;
        fw::gc::Player account;
        bool askBeforeTheSignInStarts;
        const char* shown;  // transcript line, or empty for the alert
    };
    for (const Case& c :
         {Case{"signed in, asked while expected", kAlice, true, "gk presentLeaderboard classic"},
          Case{"signed in, asked while asked of the service", kAlice, false, "gk presentLeaderboard classic"},
          Case{"nobody signs in", {}, true, ""}}) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.kit->account = c.account;
        // Counts as signing in from here on, before the service has been asked anything. That is
        // what makes an early request for a screen wait instead of giving the alert.
        r.auth->expectSignIn();
        EXPECT_TRUE(r.auth->isSigningIn());
        if (!c.askBeforeTheSignInStarts) r.auth->authenticate();
        r.gc->displayLeaderboardUI(std::string("classic"));
        r.gc->displayLeaderboardUI(std::string("classic"));
        // When the sign-in is only expected, this pump must bring nothing. When it has already
        // been asked for, this is where its answer comes and the screen opens.
        r.pump();
        if (c.askBeforeTheSignInStarts) {
            EXPECT_TRUE(r.presenter.alerts.empty()) << "the alert came before the sign-in was tried";
            EXPECT_FALSE(r.kit->screenShown());
            r.auth->authenticate();
            r.pump();
        }
        EXPECT_FALSE(r.auth->isSigningIn());
        // An empty text marks the case where no player comes: the two requests must then end in a
        // single alert, as they end in a single screen otherwise.
        if (*c.shown) {
            EXPECT_EQ(r.count(c.shown), 1u);
            EXPECT_TRUE(r.presenter.alerts.empty());
        } else {
            EXPECT_FALSE(r.kit->screenShown());
            ASSERT_EQ(r.presenter.alerts.size(), 1u);
            EXPECT_EQ(r.presenter.alerts[0].message, GameKitLeaderboardAddon::kLeaderboardSignInMessage);
        }
    }
}

TEST(EarlyScoresTapSignIn, TheLastScreenAskedForOpensAndAWaitingAddOnMayGo) {
    {
        Rig r;
        r.kit->account = kAlice;
        r.auth->expectSignIn();
        // Only one request waits at a time, so the achievements asked for next take the place of
        // this one.
        r.gc->displayLeaderboardUI(std::string("classic"));
        r.gc->displayAchievementsUI();
        r.auth->authenticate();
        r.pump();
        EXPECT_EQ(r.count("gk presentLeaderboard classic"), 0u);
        EXPECT_EQ(r.count("gk presentAchievements"), 1u);
    }
    {
        // The leaderboard add-on goes while its screen waits; the sign-in still answers.
        Rig r;
        r.kit->account = kAlice;
        r.auth->expectSignIn();
        r.gc->displayLeaderboardUI(std::nullopt);
        // What waits for the sign-in may refer to this add-on, so the answer must pass it by and
        // still reach the other callback registered below.
        r.gc.reset();
        bool after = false;
        r.auth->afterSignIn([&] { after = true; });
        r.auth->authenticate();
        r.pump();
        EXPECT_TRUE(after);
        EXPECT_TRUE(r.auth->isAuthenticated());
        EXPECT_FALSE(r.kit->screenShown());
    }
}

// What is posted while the quiet sign-in is under way stays dirty in the store
// until the refresh the sign-in starts resends it, after the screen that waited
// has opened, or, when the same player refreshed lately, not at all: it is sent
// first, and the screen opens once the service has it.
TEST(EarlyScoresTapSignIn, WhatWasPostedDuringTheSignInReachesTheServiceBeforeTheScreen) {
    const struct Case {
        const char* name;
        bool refreshedLately;
        bool achievements;
    } cases[] = {
        {"first sign-in, leaderboard", false, false},
        {"refreshed lately, leaderboard", true, false},
        {"first sign-in, achievements", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.kit->account = kAlice;
        r.kit->delay = 1;
        if (c.refreshedLately) {
            // An earlier launch signed Alice in and refreshed; this one starts signed out.
            r.auth->authenticate();
            // With a delay of one second for each answer, four seconds let the sign-in and the
            // steps of its refresh finish one after another.
            r.advance(4);
            ASSERT_TRUE(r.gc->store().lastRefresh());
            r.kit->signOut();
            // The new add-ons read the time of that refresh from the file, so the coming sign-in
            // starts none and the play has to be sent without it.
            r.makeAddons(true);
        }
        r.auth->expectSignIn();
        if (c.achievements) {
            r.gc->reportCompletion(40, "first_game");
            r.gc->displayAchievementsUI();
        } else {
            r.gc->postScore(3, "classic");
            r.gc->displayLeaderboardUI(std::string("classic"));
        }
        r.auth->authenticate();
        bool shown = false;
        // Stops at the first quarter second in which the screen is up, after 10 seconds at the
        // latest. Going on would hide a score that reached the service only after the screen had
        // opened.
        for (int step = 0; step < 40 && !shown; ++step) {
            r.clock.advance(0.25);
            r.pump();
            shown = r.kit->screenShown();
        }
        ASSERT_TRUE(shown) << r.transcript.joined();
        if (c.achievements)
            EXPECT_DOUBLE_EQ(r.kit->serverAchievements["first_game"], 40) << r.transcript.joined();
        else
            EXPECT_EQ(r.kit->serverScores["classic"], 3) << r.transcript.joined();
        EXPECT_TRUE(r.presenter.alerts.empty());
    }
}

// Play posted while nobody is signed in is the player's who signs in next: it
// reaches that player's records and the service, and the records of the player
// who played last in this home are as they were before it, on the service and on
// disk; the stored player's best still answers before the sign-in. The early
// screen opens once it has been sent. A launch that ends before its sign-in
// answers leaves the play to the next launch's.
TEST(EarlyScoresTapSignIn, PlayBeforeTheSignInIsThePlayersWhoSignsIn) {
    // Says which of the test's steps run: whether the add-ons are made again before the play,
    // after it as well, or not at all, and which call asks for the sign-in.
    enum class SignIn {
        // The start-up's quiet sign-in.
        Quiet,
        // Asked for again back in the foreground, after a log-out in the launch.
        AfterALogOut,
        // This launch ends first; the next one's quiet sign-in answers.
        NextLaunch,
    };
    const struct Case {
        const char* name;
        fw::gc::Player next;
        int64_t score;
        SignIn signIn;
    } cases[] = {
        {"another player, a score above the last player's", kBob, 100, SignIn::Quiet},
        {"another player, a score below the last player's", kBob, 2, SignIn::Quiet},
        {"another player after a log-out", kBob, 70, SignIn::AfterALogOut},
        {"another player in the next launch", kBob, 100, SignIn::NextLaunch},
        {"the same player", kAlice, 100, SignIn::Quiet},
        {"the same player in the next launch", kAlice, 100, SignIn::NextLaunch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.kit->account = kAlice;
        r.kit->delay = 1;
        // An earlier launch: Alice's 60 and half the achievement, on the service and refreshed.
        r.auth->authenticate();
        r.advance(2);
        r.gc->postScore(60, "classic");
        r.gc->reportCompletion(50, "first_game");
        r.advance(2);
        ASSERT_EQ(r.kit->serverScores["classic"], 60) << r.transcript.joined();
        // Decides what is expected further down: a newcomer's best is the new play alone, while
        // Alice's is the better of her 60 and the new score.
        const bool switches = c.next.playerId != kAlice.playerId;
        r.kit->signOut();
        if (c.signIn != SignIn::AfterALogOut) {
            r.makeAddons(true);
            r.auth->expectSignIn();
        }
        r.gc->postScore(c.score, "classic");
        r.gc->reportCompletion(40, "second_game");
        r.gc->reportCompletion(80, "first_game");
        // Before the sign-in the stored player's records still count in the answer: a posted 2
        // gives 60, a posted 100 gives 100.
        EXPECT_EQ(r.gc->scoreForLeaderboardWithId("classic"), std::max<int64_t>(60, c.score));
        EXPECT_DOUBLE_EQ(r.gc->completionForAchievementWithId("first_game"), 80);
        if (c.signIn == SignIn::NextLaunch) {
            // The play has to come through the store file here, since the add-on that took it is
            // gone before the sign-in is asked for.
            r.makeAddons(true);
            r.auth->expectSignIn();
        }
        if (switches) {
            // The scripted service keeps one table for whoever is signed in, so Alice's entries
            // would otherwise be read as Bob's.
            r.kit->serverScores.clear();  // what the service holds of the newcomer
            r.kit->serverAchievements.clear();
        }
        r.kit->account = c.next;
        // After a log-out no sign-in is expected, so it must be asked for before the screen or the
        // screen would give the alert. In the other cases expectSignIn has already made the screen
        // wait.
        if (c.signIn == SignIn::AfterALogOut) r.auth->applicationWillEnterForeground();
        r.gc->displayLeaderboardUI(std::string("classic"));
        if (c.signIn != SignIn::AfterALogOut) r.auth->authenticate();
        bool shown = false;
        for (int step = 0; step < 40 && !shown; ++step) {
            r.clock.advance(0.25);
            r.pump();
            shown = r.kit->screenShown();
        }
        ASSERT_TRUE(shown) << r.transcript.joined();
        // Gives the reports still under way time to be answered, so that the records checked next
        // are no longer marked as unsent.
        r.advance(3);
        // Bob's score of 2 must arrive as 2: a 60 here would mean that Alice's record had been
        // taken for his.
        const int64_t best = switches ? c.score : std::max<int64_t>(60, c.score);
        EXPECT_EQ(r.kit->serverScores["classic"], best) << r.transcript.joined();
        EXPECT_DOUBLE_EQ(r.kit->serverAchievements["second_game"], 40) << r.transcript.joined();
        EXPECT_DOUBLE_EQ(r.kit->serverAchievements["first_game"], 80) << r.transcript.joined();
        EXPECT_EQ(r.gc->store().playerId(), c.next.playerId);
        EXPECT_EQ(r.gc->scoreForLeaderboardWithId("classic"), best);
        if (const auto mine = r.onDisk("classic", c.next.playerId)) {
            EXPECT_EQ(mine->score, best);
            EXPECT_FALSE(mine->dirty);
        } else {
            ADD_FAILURE() << "no record of the player's on disk";
        }
        DataStore store(r.storePath(), r.clock);
        EXPECT_EQ(store.leaderboardScoreOf(GameKitLeaderboardAddon::kUnclaimedPlayer, "classic"), nullptr)
            << "claimed, and kept apart no more";
        // Alice's own records rightly change when she is the one who signs in, so only a change of
        // player is checked further.
        if (!switches) continue;
        // Alice's records as the earlier launch left them: nothing of Bob's to resend.
        if (const auto alices = store.leaderboardScoreOf(kAlice.playerId, "classic")) {
            EXPECT_EQ(alices->score, 60);
            EXPECT_FALSE(alices->dirty);
        } else {
            ADD_FAILURE() << "Alice's record is gone";
        }
        EXPECT_EQ(store.achievementOf(kAlice.playerId, "second_game"), nullptr);
        if (const auto progress = store.achievementOf(kAlice.playerId, "first_game")) {
            // The 80 posted before the sign-in went to Bob; Alice keeps her 50, with nothing left
            // to send.
            EXPECT_DOUBLE_EQ(progress->percentage, 50);
            EXPECT_FALSE(progress->dirty);
        } else {
            ADD_FAILURE() << "Alice's progress is gone";
        }
    }
}

// A refresh made for one player whose answers come after another signed in: they
// are dropped, not merged into the new player's records, whose own scores go on.
TEST(LeaderboardPlayerSwitch, AnswersOfTheEarlierPlayersRefreshAreDropped) {
    Rig r;
    r.kit->delay = 1;
    r.kit->serverScores["classic"] = 900;  // Alice's best on the service
    r.kit->account = kAlice;
    r.auth->authenticate();
    r.advance(1);  // signed in; the categories come a second later
    // The categories arrive at two seconds and Alice's score is asked for; its answer is due at
    // three, which leaves a second in which to change players.
    r.advance(1);  // Alice's score is asked for
    ASSERT_EQ(r.count("gk loadScore classic"), 1u) << r.transcript.joined();
    ASSERT_TRUE(r.gc->isRefreshing());
    game_test::SystemLogCapture log;
    r.kit->signIn(kBob);
    EXPECT_EQ(r.gc->store().playerId(), kBob.playerId);
    r.advance(1);                          // Alice's 900 arrives, then Bob's categories
    // The service has one score table for both players, so Alice's 900 must go after her answer
    // was given and before Bob's own score is answered.
    r.kit->serverScores.erase("classic");  // Bob has no score on the service yet
    r.advance(2);
    EXPECT_TRUE(log.contains("an answer of a superseded refresh for player 'G:alice' is dropped")) << log.joined();
    EXPECT_FALSE(r.gc->isRefreshing());
    EXPECT_EQ(r.gc->scoreForLeaderboardWithId("classic"), 0) << "Bob inherited Alice's score";
    EXPECT_TRUE(r.gc->store().lastRefresh()) << "Bob's own refresh completes";
    // This also proves that the 900 was not merged: against it 500 would be no improvement and
    // would not be sent.
    r.gc->postScore(500, "classic");
    r.advance(1);
    EXPECT_EQ(r.reports("classic", 500), 1u) << r.transcript.joined();
    EXPECT_EQ(r.onDisk("classic", kBob.playerId)->score, 500);
    EXPECT_EQ(r.kit->serverScores["classic"], 500);
}

}  // namespace
