// The shell's runtime on a test clock: timers, notifications, user defaults and
// the screen stack.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/storage/file_io.h"
#include "framework/runtime/notification_center.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/screen_stack.h"
#include "framework/runtime/shell_clock.h"
#include "framework/runtime/user_defaults.h"
#include "game/tests/game_test_support.h"

namespace {

using game_test::SystemLogCapture;
using game_test::TempHome;

// Timers due at the same time fire in the order they were added, and a timer due earlier goes
// first wherever it was added. The count returned by runDueTimers is the number of callbacks that
// turn ran.
TEST(ShellRuntimeTimers, FireInDueOrderOnlyOnceTheClockReachesThem) {
    fw::TestShellClock clock;
    fw::RunLoop loop(clock);
    std::vector<std::string> fired;
    loop.after(1.0, [&] { fired.push_back("1.0 a"); });
    loop.after(0.5, [&] { fired.push_back("0.5"); });
    loop.after(1.0, [&] { fired.push_back("1.0 b"); });
    // A negative delay counts as due already, so this one fires on the first turn while the clock
    // still stands at its start.
    loop.after(-3, [&] { fired.push_back("now"); });
    EXPECT_EQ(loop.runDueTimers(), 1u);
    EXPECT_EQ(fired, std::vector<std::string>{"now"});
    // Stops just short of 0.5, so the earliest timer must stay pending and nextDueTime must still
    // name it.
    clock.advance(0.4999);
    EXPECT_EQ(loop.runDueTimers(), 0u);
    ASSERT_TRUE(loop.nextDueTime());
    EXPECT_DOUBLE_EQ(*loop.nextDueTime(), 0.5);
    // The clock is now at 1.0999, past 0.5 and 1.0 together. One turn then runs the three
    // remaining timers, and nextDueTime has nothing left to give.
    clock.advance(0.6);
    loop.runDueTimers();
    EXPECT_EQ(fired, (std::vector<std::string>{"now", "0.5", "1.0 a", "1.0 b"}));
    EXPECT_FALSE(loop.nextDueTime());
}

TEST(ShellRuntimeTimers, ACallbackCancelsAndSetsTimersSafely) {
    fw::TestShellClock clock;
    fw::RunLoop loop(clock);
    std::vector<std::string> fired;
    // Declared before the first timer because that callback captures it by reference. It gets its
    // real id further down, before the loop first runs, so the callback cancels the right timer.
    fw::RunLoop::TimerId victim = 0;
    loop.after(0.1, [&] {
        fired.push_back("first");
        EXPECT_TRUE(loop.cancel(victim));
        // Due at once, but set while timers fire: it waits for the next turn.
        loop.after(0, [&] { fired.push_back("added"); });
    });
    victim = loop.after(0.2, [&] { fired.push_back("cancelled"); });
    loop.after(0.3, [&] { fired.push_back("last"); });
    // Puts all three timers past their due time in one turn. The cancel therefore hits a timer
    // that is already due and would have fired next.
    clock.advance(1);
    // Two calls, for "first" and "last": the cancelled timer and the one added during the turn are
    // not counted.
    EXPECT_EQ(loop.runDueTimers(), 2u);
    EXPECT_EQ(fired, (std::vector<std::string>{"first", "last"}));
    // An id that was cancelled already gives false, so a caller can tell a real cancel from a late
    // one.
    EXPECT_FALSE(loop.cancel(victim));
    // The clock has not moved since the last turn. A second turn is all that the timer with delay
    // 0 was waiting for.
    loop.runDueTimers();
    EXPECT_EQ(fired.back(), "added");
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

// A repeating timer fires on its own grid, once however late the loop comes, and
// stops when its own call cancels it; periods that cannot be counted make none.
TEST(ShellRuntimeTimers, ARepeatingTimerKeepsItsGridSkipsWhatItMissedAndStopsWhenCancelled) {
    // The period and the steps are sums of powers of two, so the clock's additions are exact and
    // the due time can be compared with plain equality.
    fw::TestShellClock clock;
    fw::RunLoop loop(clock);
    std::vector<double> fired;
    fw::RunLoop::TimerId timer = 0;
    timer = loop.every(0.25, [&] {
        fired.push_back(clock.steady());
        // The timer cancels itself from inside its own call. The loop must not put it back on the
        // grid afterwards, which the turn at 2.0 and the pending count of 0 check.
        if (fired.size() == 3) loop.cancel(timer);
    });
    ASSERT_NE(timer, 0u);
    clock.advance(0.125);
    EXPECT_EQ(loop.runDueTimers(), 0u);
    clock.advance(0.125);
    EXPECT_EQ(loop.runDueTimers(), 1u);
    // Late by one and a half periods: one call, then the grid again (at 1.0).
    clock.advance(0.625);
    // The clock is at 0.875. The grid points 0.5 and 0.75 have both passed but give a single call,
    // and the next due time is 1.0, not 0.875 + 0.25 = 1.125.
    EXPECT_EQ(loop.runDueTimers(), 1u);
    EXPECT_EQ(loop.nextDueTime(), std::optional<double>(1.0));
    clock.advance(0.125);
    EXPECT_EQ(loop.runDueTimers(), 1u);
    clock.advance(1.0);
    EXPECT_EQ(loop.runDueTimers(), 0u) << "the third call cancelled the timer";
    EXPECT_EQ(fired.size(), 3u);
    EXPECT_EQ(loop.pendingTimers(), 0u);
    // Id 0 means that no timer was made. The comparison with NaN is why the period cannot be
    // checked with a simple "less than or equal to zero" alone.
    for (double period : {0.0, -1.0, std::nan("")}) EXPECT_EQ(loop.every(period, [] {}), 0u) << period;
}

TEST(ShellRuntimeTimers, AFixedStepClockReachesOneSecondAtTheSixtiethTurn) {
    // The step is 1/60 rounded up in its last digit, so 60 steps give 1.000000002 and reach the
    // timer. Rounded down, 60 steps would fall just short and the timer would fire at turn 61.
    fw::FixedStepShellClock clock(0.0166666667, 1000);
    fw::RunLoop loop(clock);
    int firedAt = 0;
    loop.after(1.0, [&] { firedAt = static_cast<int>(clock.turns()); });
    // The bound of 70 ends the loop if the timer never fires. firedAt then stays 0 and the
    // comparison below fails instead of the test hanging.
    for (int i = 0; i < 70 && !firedAt; ++i) {
        clock.turn();
        loop.runDueTimers();
    }
    EXPECT_EQ(firedAt, 60);
    EXPECT_DOUBLE_EQ(clock.wall(), 1000 + clock.steady());
}

TEST(ShellRuntimeNotifications, ObserversRemovedDuringDeliveryAreNotCalledAgain) {
    fw::NotificationCenter center;
    std::vector<std::string> calls;
    // Both ids are captured by reference and filled in by the addObserver calls below, before the
    // first post. The first observer can therefore remove one that was registered after it.
    fw::NotificationCenter::ObserverId self = 0, other = 0;
    self = center.addObserver("ping", [&](const fw::Notification& n) {
        calls.push_back("self");
        // An observer may remove itself while it is being called. Removing "other" as well, before
        // its turn in the same post, must keep it from being called at all.
        center.removeObserver(self);
        center.removeObserver(other);
        // Added while delivering: heard from the next post on.
        center.addObserver("ping", [&](const fw::Notification&) { calls.push_back("late"); });
    });
    other = center.addObserver("ping", [&](const fw::Notification&) { calls.push_back("other"); });
    // Only the address of this variable matters: it is the owner handed to addObserver and also
    // the object sent with the post.
    const int owner = 0;
    center.addObserver(
        "ping", [&](const fw::Notification& n) { calls.push_back(n.object == &owner ? "object" : "?"); }, &owner);
    center.addObserver("pong", [&](const fw::Notification&) { calls.push_back("pong"); });
    center.post("ping", &owner);
    EXPECT_EQ(calls, (std::vector<std::string>{"self", "object"}));
    calls.clear();
    // Drops the "ping" observer registered with this owner. The first observer removed itself
    // earlier, so "late" alone hears the next post, and "pong", registered without an owner,
    // stays.
    center.removeObservers(&owner);
    center.post("ping");
    EXPECT_EQ(calls, std::vector<std::string>{"late"});
    EXPECT_EQ(center.observerCount("pong"), 1u);
}

// Removing one name of an owner leaves its other names, and other owners' same name.
TEST(PauseNames, RemovingOneNameOfAnOwnerKeepsItsOtherNames) {
    fw::NotificationCenter center;
    std::vector<std::string> heard;
    // Two separate variables give two distinct addresses, hence two owners. Their values play no
    // part.
    const int owner = 0, other = 0;
    for (const char* name : {"page_opened", "list_opened"})
        center.addObserver(
            name, [&heard, name](const fw::Notification&) { heard.push_back(name); }, &owner);
    center.addObserver(
        "page_opened", [&heard](const fw::Notification&) { heard.push_back("other page_opened"); }, &other);
    center.removeObserver(&owner, "page_opened");
    center.post("page_opened");
    center.post("list_opened");
    EXPECT_EQ(heard, (std::vector<std::string>{"other page_opened", "list_opened"}));
    EXPECT_EQ(center.observerCount("list_opened"), 1u);
}

TEST(ShellRuntimeUserDefaults, ValuesSurviveAReloadAndKeepTheirKinds) {
    TempHome home;
    const std::string path = fw::UserDefaults::standardPath();
    EXPECT_EQ(path, home.file("Preferences/defaults.plist"));
    {
        // No file exists yet, so a missing key reads as 0. The setters below write the file
        // themselves, and nothing here calls synchronize before the reload.
        fw::UserDefaults defaults(path);
        EXPECT_EQ(defaults.integerForKey("count"), 0);
        EXPECT_TRUE(defaults.setInteger("count", 3));
        EXPECT_TRUE(defaults.setDouble("time", 12.5));
        EXPECT_TRUE(defaults.setString("name", "x"));
        EXPECT_TRUE(defaults.setBool("flag", true));
    }
    fw::UserDefaults reloaded(path);
    EXPECT_EQ(reloaded.integerForKey("count"), 3);
    EXPECT_DOUBLE_EQ(reloaded.doubleForKey("time"), 12.5);
    EXPECT_EQ(reloaded.stringForKey("name"), "x");
    EXPECT_TRUE(reloaded.boolForKey("flag"));
    // Integers read as doubles; other kinds read as zero, logged.
    EXPECT_DOUBLE_EQ(reloaded.doubleForKey("count"), 3);
    SystemLogCapture log;
    EXPECT_EQ(reloaded.integerForKey("name"), 0);
    EXPECT_EQ(log.count("UserDefaults: 'name' holds a string, not an integer"), 1u) << log.joined();
    EXPECT_TRUE(reloaded.removeObject("name"));
    // Reads the file through a new object, which shows that the removal reached the disk and not
    // just the memory of the first one.
    EXPECT_EQ(fw::UserDefaults(path).object("name"), nullptr);
}

TEST(ShellRuntimeUserDefaults, AnUnreadableFileStartsEmptyWithOneLogLine) {
    TempHome home;
    const std::string path = fw::UserDefaults::standardPath();
    const struct {
        const char* name;
        std::string bytes;
        const char* says;
    } rows[] = {
        {"not a property list", "hello, defaults", "is not a property list"},
        {"binary", std::string("bplist00\xd1\x01\x02", 11), "is not a property list"},
        {"an array", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>", "holds an array"},
        {"empty", "", "is not a property list"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one home, so each writes its bad bytes over the good file that the row
        // before it left. The directory has to exist before the first of these writes.
        std::filesystem::create_directories(home.file("Preferences"));
        game_test::writeWhole(path, row.bytes);
        SystemLogCapture log;
        fw::UserDefaults defaults(path);
        EXPECT_TRUE(defaults.dictionary().empty());
        // Exactly one line, whatever the reason, so a bad file is reported without flooding the
        // log.
        EXPECT_EQ(log.lines().size(), 1u) << log.joined();
        EXPECT_TRUE(log.contains(row.says)) << log.joined();
        // The next change replaces the bad file with a good one.
        EXPECT_TRUE(defaults.setInteger("n", 1));
        EXPECT_EQ(fw::UserDefaults(path).integerForKey("n"), 1);
    }
}

// A save hook that returns an errno value to make the save fail at that point, or 0 to let it go
// on. Failing just before the rename means the new bytes never take the place of the old file.
int failBeforeRename(engine::storage::testing::SavePoint point) {
    return point == engine::storage::testing::SavePoint::BeforeRename ? ENOSPC : 0;
}

TEST(ShellRuntimeUserDefaults, AFailedWriteLeavesTheOldFileWhole) {
    TempHome home;
    const std::string path = fw::UserDefaults::standardPath();
    fw::UserDefaults defaults(path);
    ASSERT_TRUE(defaults.setInteger("count", 1));
    const std::string before = game_test::readWhole(path);
    // The hook is global, so it has to be cleared before the synchronize below and before any
    // later test saves a file.
    engine::storage::testing::setSaveHook(&failBeforeRename);
    SystemLogCapture log;
    EXPECT_FALSE(defaults.setInteger("count", 2));
    engine::storage::testing::setSaveHook(nullptr);
    EXPECT_EQ(game_test::readWhole(path), before);
    EXPECT_TRUE(log.contains("could not be written")) << log.joined();
    // In memory the change holds, and the next write carries it.
    EXPECT_EQ(defaults.integerForKey("count"), 2);
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(fw::UserDefaults(path).integerForKey("count"), 2);
}

// Writes its own name before each event into a trace shared with the other screens and the
// delegate, so one list shows the order across all of them.
struct TracedScreen : fw::Screen {
    TracedScreen(std::string name, std::vector<std::string>& trace) : name(std::move(name)), trace(trace) {}
    void viewWillAppear() override { trace.push_back(name + " willAppear"); }
    void viewDidAppear() override { trace.push_back(name + " didAppear"); }
    void viewWillDisappear() override { trace.push_back(name + " willDisappear"); }
    void viewDidDisappear() override { trace.push_back(name + " didDisappear"); }
    std::string name;
    std::vector<std::string>& trace;
};

// The casts rely on each screen put on a traced stack being a TracedScreen; a plain fw::Screen
// here would be undefined behaviour.
struct TracedStackDelegate : fw::ScreenStackDelegate {
    explicit TracedStackDelegate(std::vector<std::string>& trace) : trace(trace) {}
    void screenWillShow(fw::ScreenStack&, fw::Screen& s) override {
        trace.push_back("willShow " + static_cast<TracedScreen&>(s).name);
    }
    void screenDidShow(fw::ScreenStack&, fw::Screen& s) override {
        trace.push_back("didShow " + static_cast<TracedScreen&>(s).name);
    }
    std::vector<std::string>& trace;
};

TEST(ShellRuntimeScreens, ReplacingTheTopScreenRunsTheTransitionInOrder) {
    std::vector<std::string> trace;
    TracedStackDelegate delegate(trace);
    fw::ScreenStack stack;
    // The stack holds a plain pointer to the delegate, which is declared first and so is destroyed
    // after the stack.
    stack.setDelegate(&delegate);
    TracedScreen launch("launch", trace), game("game", trace);
    stack.setScreens({&launch});
    EXPECT_TRUE(trace.empty()) << "nothing appears before the window is visible";
    stack.setVisible(true);
    EXPECT_EQ(trace,
              (std::vector<std::string>{"willShow launch", "launch willAppear", "launch didAppear", "didShow launch"}));
    trace.clear();
    stack.setScreens({&game});
    // The outgoing and incoming screens interleave: the will events run first, outgoing before
    // incoming, then the did events in the same order. The delegate's willShow comes before the
    // new screen's willAppear and its didShow ends the transition.
    EXPECT_EQ(trace, (std::vector<std::string>{"launch willDisappear", "willShow game", "game willAppear",
                                               "launch didDisappear", "game didAppear", "didShow game"}));
    EXPECT_EQ(stack.top(), &game);
    EXPECT_EQ(launch.screenStack(), nullptr);
    EXPECT_EQ(game.screenStack(), &stack);
    trace.clear();
    stack.setScreens({&game});
    EXPECT_TRUE(trace.empty()) << "the same top screen makes no transition";
    {
        // Declared in a scope of its own so that its destructor runs while it is still the top
        // screen; nobody pops it.
        TracedScreen cover("cover", trace);
        stack.push(cover);
        EXPECT_EQ(stack.top(), &cover);
    }
    // A screen that goes away leaves the stack without events.
    EXPECT_EQ(stack.top(), &game);
}

// A screen lives in one stack: pushed or set on a second, it leaves the first's
// list, so the first names no screen that has gone (a use of it is a sanitizer
// report) and shows what was under it.
TEST(ScreenStackMoves, AScreenMovedToASecondStackLeavesTheFirst) {
    std::vector<std::string> trace;
    const struct {
        const char* how;
        // Lambdas without captures convert to plain function pointers, so both ways of moving a
        // screen share one body of checks.
        void (*move)(fw::ScreenStack&, fw::Screen&);
    } rows[] = {
        {"push", [](fw::ScreenStack& to, fw::Screen& s) { to.push(s); }},
        {"setScreens", [](fw::ScreenStack& to, fw::Screen& s) { to.setScreens({&s}); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.how);
        // Outlives the inner scope, and with it the first stack and both screens, so the moved
        // screen is destroyed while its new stack still exists.
        fw::ScreenStack second;
        {
            fw::ScreenStack first;
            TracedScreen under("under", trace);
            auto moved = std::make_unique<TracedScreen>("moved", trace);
            // The list runs from bottom to top, so the moved screen starts as the first stack's
            // top and "under" must take over when it leaves.
            first.setScreens({&under, moved.get()});
            row.move(second, *moved);
            EXPECT_EQ(first.screens(), std::vector<fw::Screen*>{&under});
            EXPECT_EQ(first.top(), &under);
            EXPECT_EQ(second.top(), moved.get());
            EXPECT_EQ(moved->screenStack(), &second);
            // Destroying the screen must empty the second stack, its last owner by then, and leave
            // the first one's list as it was after the move.
            moved.reset();
            EXPECT_TRUE(second.screens().empty());
            EXPECT_EQ(first.screens(), std::vector<fw::Screen*>{&under});
            first.pop();
            EXPECT_EQ(first.top(), nullptr);
        }
    }
}

}  // namespace
