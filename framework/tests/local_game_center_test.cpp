// The local leaderboard service under the real add-ons: profiles, the service
// file, offline play and the screens.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/foundation/testing/log_capture.h"
#include "framework/application_controller.h"
#include "framework/factory/addon_factory.h"
#include "framework/gc/game_kit_gc.h"
#include "framework/gc/gc_data_store.h"
#include "framework/gc/local_gc.h"
#include "framework/runtime/notification_center.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/runtime/user_defaults.h"
#include "framework/testing/service_fakes.h"
#include "framework/tests/game_center_test_support.h"
#include "game/tests/game_test_support.h"
#include "platform/device/launch_options.h"

namespace fw::gc {
// Rows in failure messages.
void PrintTo(const LocalGameCenter::Row& row, std::ostream* out) {
    *out << "{" << row.rank << ", " << row.alias << ", " << row.score << (row.local ? ", local}" : "}");
}
}  // namespace fw::gc

namespace {

using fw::gc::GameKitAuthAddon;
using fw::gc::GameKitLeaderboardAddon;
using fw::gc::LocalGameCenter;
using Row = LocalGameCenter::Row;

// Player ids are derived from a profile name and this install id together, so a test can work out
// the id the service should give by calling playerIdFor with the same value.
constexpr const char* kInstall = "INSTALL-1";

// The service and both add-ons over a temporary home, with a clock that tests move by hand.
// Calling stop and then start plays a relaunch: the objects are rebuilt, while the files under the
// home, the clock and the list of posted notifications carry on. The service and the leaderboard
// add-on keep separate files, so a score can be in one and not yet in the other.
struct LocalRig {
    explicit LocalRig(std::string profile = "alice") {
        // Observers are added here and not in start: the notification center outlives a relaunch,
        // and adding them again would record the same post twice. They come before start so that a
        // post made during launch is also seen.
        for (const char* name : {fw::gc::AuthAddon::kLogInNotification, fw::gc::AuthAddon::kLogOutNotification})
            notifications.addObserver(name, [this](const fw::Notification& n) { posted.push_back(n.name); });
        start(std::move(profile));
    }
    // The add-ons and the service were given the loop by reference, so they are released before it
    // shuts down.
    ~LocalRig() {
        stop();
        loop.shutdown();
    }
    // A launch: the service, then the two add-ons as the factory makes them.
    void start(std::string profile) {
        service = std::make_shared<LocalGameCenter>(
            loop, clock, &presenter,
            LocalGameCenter::Options{servicePath(), std::move(profile), kInstall, {"classic"}});
        auth = std::make_shared<GameKitAuthAddon>(service, notifications);
        // The auth add-on is passed as a function that reads the member when called, so the
        // leaderboard add-on gets whatever auth holds at that moment, not a pointer fixed at
        // construction.
        gc = std::make_shared<GameKitLeaderboardAddon>(
            GameKitLeaderboardAddon::Context{service, notifications, clock, loop, [this] { return auth.get(); },
                                             &presenter, home.file("Documents/QVGameKit/qvgamekit.plist")});
        gc->enableLeaderboards();
        gc->enableAchievements();
        gc->registerAscendingLeaderboard("classic");
    }
    // Reverse of start. The leaderboard add-on goes first because its context reaches the auth
    // add-on through the member, which must still be set while the add-on is being destroyed.
    void stop() {
        gc.reset();
        auth.reset();
        service.reset();
    }
    std::string servicePath() const { return home.file("Library/LocalGameCenter/service.plist"); }
    void pump() { gc_test::pump(loop, clock); }
    // The answer to a sign-in comes through the run loop, so the pump is part of signing in:
    // without it the player would not yet be known to the add-ons.
    void signIn() {
        auth->authenticate();
        pump();
    }

    // Member order matters. The home is built first and destroyed last, around everything that
    // keeps files below it; the loop refers to the clock, and the presenter to the transcript and
    // the loop, so those come before their users.
    game_test::TempHome home;
    fw::TestShellClock clock{1.5e9};
    fw::RunLoop loop{clock};
    fw::NotificationCenter notifications;
    fw::testing::Transcript transcript;
    fw::testing::ScriptedPresenter presenter{transcript, &loop};
    std::shared_ptr<LocalGameCenter> service;
    std::shared_ptr<GameKitAuthAddon> auth;
    std::shared_ptr<GameKitLeaderboardAddon> gc;
    std::vector<std::string> posted;
};

TEST(LocalLeaderboard, ProfilesAndPlayerIds) {
    struct Case {
        const char* name;
        bool valid;
    };
    // The two long names mark the length limit: the one with 33 characters is refused, the one
    // with 32 is accepted. The last name shows that a letter outside ASCII is refused too.
    for (const Case& c : {Case{"alice", true}, Case{"A.b-c_9", true}, Case{"", false}, Case{"al ice", false},
                          Case{"../etc", false}, Case{"x23456789012345678901234567890123", false},
                          Case{"x2345678901234567890123456789012", true}, Case{"é", false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LocalGameCenter::isValidProfileName(c.name), c.valid);
    }
    game_test::SystemLogCapture log;
    EXPECT_EQ(LocalGameCenter::profileFromOption("bad name"), LocalGameCenter::loginName());
    EXPECT_TRUE(log.containsBoth("LocalGameCenter", "--gc-profile"));
    // An empty name given is refused with the same line; none given is the login name, silently.
    const std::vector<std::string> badNameLines = log.lines();
    // Cleared so that the next comparison sees the lines of the empty name alone. As they must
    // equal those for "bad name", the message cannot quote the name it refuses.
    log.clear();
    EXPECT_EQ(LocalGameCenter::profileFromOption(""), LocalGameCenter::loginName());
    EXPECT_EQ(log.lines(), badNameLines);
    log.clear();
    EXPECT_EQ(LocalGameCenter::profileFromOption(std::nullopt), LocalGameCenter::loginName());
    // "none" passes through unchanged and without a log line. A service opened under it signs
    // nobody in, as the knobs test shows.
    EXPECT_EQ(LocalGameCenter::profileFromOption("none"), "none");
    EXPECT_TRUE(log.lines().empty()) << log.joined();
    // The login name is the fallback for a refused option, so it has to pass the same check
    // itself.
    EXPECT_TRUE(LocalGameCenter::isValidProfileName(LocalGameCenter::loginName()));

    const std::string id = LocalGameCenter::playerIdFor("alice", kInstall);
    // The prefix "L:" takes 2 of the 18 characters, which leaves 16 for the part that varies with
    // profile and install.
    EXPECT_EQ(id.size(), 18u);
    EXPECT_EQ(id.rfind("L:", 0), 0u);
    EXPECT_EQ(id, LocalGameCenter::playerIdFor("alice", kInstall));
    EXPECT_NE(id, LocalGameCenter::playerIdFor("alice", "INSTALL-2"));
    EXPECT_NE(id, LocalGameCenter::playerIdFor("bob", kInstall));
}

TEST(LocalLeaderboard, TwoProfilesListBestFirstWithTheCurrentOneMarked) {
    LocalRig r("alice");
    r.signIn();
    EXPECT_EQ(r.auth->currentPlayerId(), LocalGameCenter::playerIdFor("alice", kInstall));
    r.gc->postScore(120, "classic");
    r.pump();
    // Drops the posts of alice's sign-in, so the list below holds just what the switch causes.
    r.posted.clear();
    r.service->switchProfile("bob");
    // Checked before the next pump: the switch posts both notifications while it runs, the log-out
    // first, so listeners can let go of alice before bob arrives.
    EXPECT_EQ(r.posted, (std::vector<std::string>{"__qv_fk_auth_log_out", "__qv_fk_auth_log_in"}));
    EXPECT_EQ(r.auth->currentPlayerId(), LocalGameCenter::playerIdFor("bob", kInstall));
    EXPECT_EQ(r.auth->currentPlayerAlias(), "bob");
    r.pump();
    EXPECT_EQ(r.gc->scoreForLeaderboardWithId("classic"), 0) << "bob's records, not alice's";
    r.gc->postScore(90, "classic");
    r.gc->postScore(130, "classic");
    r.pump();
    // On this board the larger score is the better one: bob's 130 replaces his 90 and outranks
    // alice's 120. The last field marks the row of the current profile.
    EXPECT_EQ(r.service->leaderboard("classic"), (std::vector<Row>{{1, "bob", 130, true}, {2, "alice", 120, false}}));

    // Friends are the other profiles; photos are not kept.
    std::map<std::string, fw::gc::GameCenterPerson> friends;
    r.gc->loadFriends([&](auto answer, const fw::gc::OptionalError&) { friends = answer; });
    // This stays 0 both when no answer comes and when the answer carries no error, so the 16
    // expected below also proves that an answer arrived.
    int photoError = 0;
    r.gc->loadFriendPhoto(LocalGameCenter::playerIdFor("alice", kInstall),
                          [&](auto, const fw::gc::OptionalError& e) { photoError = e ? e->code : 0; });
    r.pump();
    ASSERT_EQ(friends.size(), 1u);
    EXPECT_EQ(friends.begin()->second.alias, "alice");
    EXPECT_EQ(photoError, 16);
}

// Follows one score through two files. The service accepts 50; 70 is posted offline and stays
// dirty in the add-on's store. The first relaunch comes too soon for a refresh, so the board still
// says 50; the second comes a full refresh interval later and sends 70.
TEST(LocalLeaderboard, OfflinePlayStaysDirtyAcrossARestartAndIsSentAfterTheNextRefresh) {
    LocalRig r("alice");
    r.signIn();
    r.gc->postScore(50, "classic");
    r.pump();
    // Set after the pump, so that 50 has already reached the service. Nothing turns this off
    // again: it belongs to the service object, and the one made by the next start is online.
    r.service->setOffline(true);
    r.gc->postScore(70, "classic");
    r.pump();
    EXPECT_EQ(r.service->leaderboard("classic"), (std::vector<Row>{{1, "alice", 50, true}}));
    r.stop();
    r.start("alice");
    EXPECT_TRUE(r.gc->store().leaderboardScoreWithId("classic")->dirty) << "kept dirty by the store's file";
    EXPECT_EQ(r.gc->scoreForLeaderboardWithId("classic"), 70);
    r.signIn();
    r.pump();
    EXPECT_EQ(r.service->leaderboard("classic")[0].score, 50) << "refreshed less than a day ago: nothing resent";
    r.stop();
    // Moved while no add-on is alive, as if the application had been closed for that long. The
    // next sign-in then finds a refresh due, and the dirty records go out after it.
    r.clock.advance(GameKitLeaderboardAddon::kRefreshInterval);
    r.start("alice");
    r.signIn();
    r.pump();
    EXPECT_EQ(r.service->leaderboard("classic"), (std::vector<Row>{{1, "alice", 70, true}}));
    // The flag is cleared once the service has taken the score, so the record does not count as
    // unsent any longer.
    EXPECT_FALSE(r.gc->store().leaderboardScoreWithId("classic")->dirty);
}

TEST(LocalLeaderboard, KnobsFailRequestsAndDelayAnswers) {
    LocalRig r("alice");
    // Affects one request: the first sign-in below gets the error and the second succeeds.
    r.service->failNextRequests(1);
    std::vector<std::string> heard;
    r.auth->authenticate(
        [&](const fw::gc::OptionalError& e) { heard.push_back(e ? e->domain + " " + std::to_string(e->code) : "ok"); });
    r.pump();
    r.service->setAnswerDelay(2);
    r.auth->authenticate(
        [&](const fw::gc::OptionalError& e) { heard.push_back(e ? e->domain + " " + std::to_string(e->code) : "ok"); });
    r.pump();
    // Still a single entry after the second pump: the delayed answer is held until the clock has
    // moved on by the two seconds set above.
    EXPECT_EQ(heard, std::vector<std::string>{"GKErrorDomain 3"});
    r.clock.advance(2);
    r.pump();
    EXPECT_EQ(heard, (std::vector<std::string>{"GKErrorDomain 3", "ok"}));

    // A rig of its own, with its own presenter, so the alert counted below can come from nowhere
    // else. With nobody signed in, asking for the leaderboard screen gives an alert in its place.
    LocalRig nobody("none");
    nobody.signIn();
    EXPECT_FALSE(nobody.auth->isAuthenticated());
    nobody.gc->displayLeaderboardUI(std::nullopt);
    ASSERT_EQ(nobody.presenter.alerts.size(), 1u);
    EXPECT_EQ(nobody.presenter.alerts[0].message, "Sign in with the Game Center application to view leaderboards");
}

// Sets up a service file that holds 50 and an add-on store that holds a dirty 80, then edits the
// service file between two launches. The edit must cost the board its content, and the add-on must
// fill it again from its own record.
TEST(LocalLeaderboard, TamperedServiceFileOpensEmptyAndTheAddOnResendsItsDirtyRecords) {
    LocalRig r("alice");
    r.signIn();
    r.gc->postScore(50, "classic");
    r.pump();
    r.service->setOffline(true);
    r.gc->postScore(80, "classic");
    r.pump();
    r.stop();
    std::string text;
    {
        std::ifstream in(r.servicePath(), std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    const size_t at = text.find("<integer>50</integer>");
    ASSERT_NE(at, std::string::npos);
    // The searched text is 21 characters long, 9 and 10 for the tags and 2 for the number, and its
    // replacement is as long. The file is still a well-formed property list, so what gives the
    // edit away is the changed value and not broken syntax.
    text.replace(at, 21, "<integer>99</integer>");
    // The temporary stream is closed at the end of this statement, so the whole text is on disk
    // before start opens the file.
    std::ofstream(r.servicePath(), std::ios::binary | std::ios::trunc) << text;

    game_test::SystemLogCapture log;
    // Without this the refresh would not be due and the dirty 80 would stay unsent, as in the
    // offline test above.
    r.clock.advance(GameKitLeaderboardAddon::kRefreshInterval);
    r.start("alice");
    EXPECT_TRUE(r.service->leaderboard("classic").empty()) << "the edited file opened empty";
    r.signIn();
    r.pump();
    EXPECT_EQ(r.service->leaderboard("classic"), (std::vector<Row>{{1, "alice", 80, true}}));
}

TEST(LeaderboardScreen, PanelListsTheBoardAndDoneFinishesOnce) {
    LocalRig r("alice");
    r.signIn();
    r.gc->postScore(120, "classic");
    r.pump();
    r.service->switchProfile("bob");
    r.pump();
    r.gc->postScore(90, "classic");
    r.pump();
    r.gc->displayLeaderboardUI(std::string("classic"));
    const fw::ui::PanelId id = r.service->screenPanel();
    // Panel id 0 means that no screen is open; the end of this test relies on the same rule.
    ASSERT_NE(id, 0u);
    const fw::ui::Panel& panel = r.presenter.panels.at(id);
    EXPECT_EQ(panel.title, "Leaderboard: classic");
    EXPECT_EQ(panel.tableHeader, (std::vector<std::string>{"Rank", "Player", "Score"}));
    ASSERT_EQ(panel.tableRows.size(), 2u);
    EXPECT_EQ(panel.tableRows[0].cells, (std::vector<std::string>{"1", "alice", "120"}));
    EXPECT_FALSE(panel.tableRows[0].highlighted);
    EXPECT_EQ(panel.tableRows[1].cells, (std::vector<std::string>{"2", "bob", "90"}));
    EXPECT_TRUE(panel.tableRows[1].highlighted);
    EXPECT_EQ(panel.buttons, std::vector<std::string>{"Done"});

    int finished = 0;
    // Presented on the service directly with a callback that counts but does not dismiss. That
    // separates the two presses of Done: the first uses up the callback and leaves the panel open,
    // the second finds no callback and closes it.
    r.service->presentLeaderboard("classic", [&] { ++finished; });
    const fw::ui::PanelId again = r.service->screenPanel();
    EXPECT_FALSE(r.presenter.isPanelShown(id)) << "one screen at a time";
    r.presenter.pressPanelButton(again, 0);
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(r.presenter.isPanelShown(again)) << "the add-on's finish operation dismisses it";
    r.presenter.pressPanelButton(again, 0);
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(r.presenter.isPanelShown(again)) << "nobody waits: Done closes it";

    // Through the add-on: Done dismisses the screen.
    r.gc->reportCompletion(40, "first_wall");
    r.pump();
    r.gc->displayAchievementsUI();
    const fw::ui::PanelId achievements = r.service->screenPanel();
    EXPECT_EQ(r.presenter.panels.at(achievements).tableRows.at(0).cells,
              (std::vector<std::string>{"first_wall", "40.0%"}));
    r.presenter.pressPanelButton(achievements, 0);
    EXPECT_FALSE(r.presenter.isPanelShown(achievements));
    EXPECT_EQ(r.service->screenPanel(), 0u);
}

// The factory makes both add-ons over one service, on by default, and none with
// --leaderboard=off; the device then reports no Game Center.
TEST(LocalLeaderboard, TheFactoryMakesTheAddOnsUnlessSwitchedOff) {
    // Built by hand and not with LocalRig, because here the factory has to make the service and
    // the add-ons from the runtime alone.
    game_test::TempHome home;
    fw::TestShellClock clock{1.5e9};
    fw::RunLoop loop{clock};
    fw::NotificationCenter notifications;
    fw::UserDefaults defaults(home.file("Library/Preferences/defaults.plist"));
    fw::Runtime runtime{clock, loop, notifications, defaults};
    // Launch options are shared by the whole process, so the test puts these back at its end.
    const platform::LaunchOptions saved = platform::launchOptions();
    {
        platform::LaunchOptions options = saved;
        options.gcProfile = "alice";
        platform::setLaunchOptions(options);
        fw::AddonFactory factory(&runtime);
        EXPECT_TRUE(factory.makesGameCenterAddons());
        std::shared_ptr<fw::gc::AuthAddon> auth = factory.makeAuthAddon();
        std::shared_ptr<fw::gc::GameCenterAddon> gc = factory.makeGameCenterAddon(nullptr, {"classic"});
        ASSERT_TRUE(auth && gc);
        auth->authenticate();
        // The clock stands still, so this runs work that is already due; several rounds let a
        // timer that queues another one finish its chain.
        for (int i = 0; i < 10; ++i) loop.runDueTimers();
        EXPECT_EQ(auth->currentPlayerAlias(), "alice");
        gc->postScore(7, "classic");
        // Read back without running the loop: the add-on answers from its own records and does not
        // wait for the service.
        EXPECT_EQ(gc->scoreForLeaderboardWithId("classic"), 7);
        options.leaderboard = false;
        // The same factory object is asked again, which shows that it looks at the options on each
        // call and does not keep what it saw when it was made.
        platform::setLaunchOptions(options);
        engine::testing::LogCapture log;
        EXPECT_FALSE(factory.makesGameCenterAddons());
        EXPECT_EQ(factory.makeAuthAddon(), nullptr);
        EXPECT_EQ(factory.makeGameCenterAddon(nullptr, {"classic"}), nullptr);
        EXPECT_TRUE(log.contains("AddonFactory: no 'game_center' add-on on this platform"));
    }
    platform::setLaunchOptions(saved);
    loop.shutdown();
}

// Two processes on one home save kEach times each: save i raises the child's own
// board i % kBoards to i + 1 and the board they share to 2i + child (one side the
// even scores, the other the odd ones). `save(child, i)` answers whether it was
// told the save succeeded; each child exits with the count told they failed. The
// boards are few so that the file stays small and the saves quick.
constexpr int kEach = 300;
// With 300 saves over 25 boards, a child writes each of its own boards 12 times.
constexpr int kBoards = 25;

std::string ownBoard(int child, int board) { return "p" + std::to_string(child) + "." + std::to_string(board); }
// Child 0 saves 0, 2, up to 598 and child 1 saves 1, 3, up to 599. The two never save the same
// score, so the final value tells whose save survived.
int64_t sharedScore(int child, int i) { return 2 * i + child; }
// The last score saved on a board of a child's own: the best, as scores only rise.
int64_t lastOwnScore(int board) { return (kEach - 1 - (kEach - 1 - board) % kBoards) + 1; }

// Forks both children before waiting for either, so that their saves overlap. The open callback
// runs after the fork, which gives each child its own store or service on the same path; what it
// assigns stays in the child's memory, and the parent's pointer remains null.
void runTwoSavers(const std::function<void(int child)>& open, const std::function<bool(int child, int i)>& save) {
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            open(child);
            // The exit status keeps just 8 bits, so the count is capped at 100: 256 failures would
            // otherwise read as 0. The child leaves through _exit to skip the destructors and exit
            // handlers it inherited, among them the one of the temporary home that the other
            // processes still use.
            int failed = 0;
            for (int i = 0; i < kEach; ++i) failed += save(child, i) ? 0 : 1;
            ::_exit(std::min(failed, 100));
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child that crashed has no exit code to read, so it is told apart here from one that
        // counted failed saves.
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "saves told they failed";
    }
}

TEST(TwoProcessSaves, TwoProcessesSavingToOneOfflineStoreLoseNoScore) {
    game_test::TempHome home;
    fw::TestShellClock clock{1.5e9};
    const std::string path = home.file("Documents/QVGameKit/qvgamekit.plist");
    std::unique_ptr<fw::gc::DataStore> store;
    runTwoSavers([&](int) { store = std::make_unique<fw::gc::DataStore>(path, clock); },
                 [&](int child, int i) {
                     auto own = std::make_shared<fw::gc::LeaderboardScore>();
                     own->leaderboardId = ownBoard(child, i % kBoards);
                     own->score = i + 1;
                     own->dirty = true;
                     store->addLeaderboardScore(own);
                     auto shared = store->leaderboardScoreWithId("shared");
                     if (!shared) {
                         shared = std::make_shared<fw::gc::LeaderboardScore>();
                         shared->leaderboardId = "shared";
                         store->addLeaderboardScore(shared);
                     }
                     // A child's own shared scores only rise, so a larger one already in the store
                     // can only have come from the other child. Taking the maximum keeps it from
                     // being lowered.
                     shared->score = std::max(shared->score, sharedScore(child, i));
                     shared->dirty = true;
                     return store->flush();
                 });
    // Opened in the parent after both children have exited, so it shows what reached the disk and
    // nothing from a child's memory.
    fw::gc::DataStore after(path, clock);
    for (int child = 0; child < 2; ++child)
        for (int board = 0; board < kBoards; ++board) {
            SCOPED_TRACE(ownBoard(child, board));
            const auto record = after.leaderboardScoreWithId(ownBoard(child, board));
            ASSERT_NE(record, nullptr) << "saved and not on disk";
            // For board 0 the last save is i = 275, as 299 % 25 is 24, which gives a score of 276;
            // for board 24 it is i = 299, which gives 300.
            EXPECT_EQ(record->score, lastOwnScore(board));
            EXPECT_TRUE(record->dirty);
        }
    ASSERT_NE(after.leaderboardScoreWithId("shared"), nullptr);
    // The largest score saved is 2 * 299 + 1 = 599. It must be there even if child 0 saved its 598
    // later.
    EXPECT_EQ(after.leaderboardScoreWithId("shared")->score, sharedScore(1, kEach - 1));
}

TEST(TwoProcessSaves, TwoProcessesReportingToOneLocalServiceLoseNoScore) {
    game_test::TempHome home;
    fw::TestShellClock clock{1.5e9};
    const std::string path = home.file("Library/LocalGameCenter/service.plist");
    fw::RunLoop loop{clock};
    std::unique_ptr<LocalGameCenter> service;
    runTwoSavers(
        [&](int) {
            service = std::make_unique<LocalGameCenter>(loop, clock, nullptr,
                                                        LocalGameCenter::Options{path, "alice", kInstall, {}});
            // Both children sign in as the same player, with one profile and one install id, so
            // their shared scores compete for a single row. The pump lets the sign-in finish
            // before the first report.
            service->authenticate(nullptr);
            gc_test::pump(loop, clock);
        },
        [&](int child, int i) {
            int answers = 0, failures = 0;
            auto heard = [&](const fw::gc::OptionalError& error) {
                ++answers;
                failures += error ? 1 : 0;
            };
            service->reportScore(ownBoard(child, i % kBoards), i + 1, heard);
            service->reportScore("shared", sharedScore(child, i), heard);
            gc_test::pump(loop, clock);
            // Both answers must have come within this pump; a missing one counts as a failed save,
            // just as an error does.
            return answers == 2 && failures == 0;
        });
    // Opened under "none", so no profile is the current one and the rows expected below are not
    // marked local.
    LocalGameCenter after(loop, clock, nullptr, LocalGameCenter::Options{path, "none", kInstall, {}});
    for (int child = 0; child < 2; ++child)
        for (int board = 0; board < kBoards; ++board)
            EXPECT_EQ(after.leaderboard(ownBoard(child, board)),
                      (std::vector<Row>{{1, "alice", lastOwnScore(board), false}}))
                << ownBoard(child, board);
    EXPECT_EQ(after.leaderboard("shared"), (std::vector<Row>{{1, "alice", sharedScore(1, kEach - 1), false}}));
    loop.shutdown();
}

}  // namespace
