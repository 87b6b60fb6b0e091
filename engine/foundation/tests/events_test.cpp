/*
 * Checks named events: who is called, in which order, and what happens when callbacks change the
 * connections while the event fires. A connection is identified by its function and user data
 * together, and callbacks run in the order they were connected. The callbacks append
 * "userData:argument" to g_calls, which the fixture clears before each test. Event objects with
 * the same name share their data, so the tests use a name each to stay independent.
 */
#include "engine/foundation/events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/log.h"
#include "engine/foundation/testing/log_capture.h"

namespace {

std::vector<std::string> g_calls;

// Both pointers are read as C strings. The argument may be null and is then written as "-", but
// userData may not.
void record(void* userData, void* argument) {
    g_calls.push_back(std::string(static_cast<const char*>(userData)) + ":" +
                      (argument ? static_cast<const char*>(argument) : "-"));
}

// An event whose connection is made by a static initializer of this file, which
// may run before anything else asks for the event.
evt::Event& getEarlyEvent() {
    // A function-local static is built on the first call, so the event exists whichever static
    // initializer asks for it first.
    static evt::Event event("EventsTest_early", "Fired by the test");
    return event;
}
char g_early[] = "early";
// Takes the accessor function, not an event, so the event can be built on demand.
evt::Connection s_earlyConnection(&getEarlyEvent, &record, g_early);

struct Fixture : ::testing::Test {
    void SetUp() override { g_calls.clear(); }
};
using Events = Fixture;

// Writable arrays, because a string literal does not convert to void*. Their addresses also tell
// connections apart.
char A[] = "a";
char B[] = "b";
char C[] = "c";
char ARG[] = "x";

TEST_F(Events, StaticConnectionReachesTheEvent) {
    getEarlyEvent().fire(ARG);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"early:x"}));
}

TEST_F(Events, EqualCallbackConnectsOnceAndDisconnectsOnce) {
    evt::Event event("EventsTest_dup", "");
    event.connect(&record, A);
    // The same function and user data, so nothing is added; B below differs in user data alone and
    // gets its own entry.
    event.connect(&record, A);
    event.connect(&record, B);
    event.fire(ARG);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"a:x", "b:x"}));
    g_calls.clear();
    event.disconnect(&record, A);
    event.disconnect(&record, C);  // never connected: nothing changes
    event.fire(ARG);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"b:x"}));
    event.disconnect(&record, B);
    g_calls.clear();
    event.fire(nullptr);  // no connections: nothing happens
    EXPECT_TRUE(g_calls.empty());
}

// Callbacks get no pointer to the event, so they reach it through this one. Each test that needs
// it points it at its own local event before firing.
evt::Event* g_event = nullptr;

void connectsAnother(void* userData, void* argument) {
    record(userData, argument);
    // Runs on the second fire too, where C is already connected and is not added again.
    g_event->connect(&record, C);
}

TEST_F(Events, CallbackConnectedDuringFireRunsOnTheNextFire) {
    evt::Event event("EventsTest_connectDuringFire", "");
    g_event = &event;
    event.connect(&connectsAnother, A);
    event.connect(&record, B);
    event.fire(ARG);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"a:x", "b:x"}));
    g_calls.clear();
    event.fire(ARG);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"a:x", "b:x", "c:x"}));
}

void disconnectsSelfAndNext(void* userData, void* argument) {
    record(userData, argument);
    // Removes the entry being run and the one after it. A plain index into the shrinking list
    // would then step past C.
    g_event->disconnect(&disconnectsSelfAndNext, userData);
    g_event->disconnect(&record, B);
}

TEST_F(Events, DisconnectDuringFireSkipsNothingAndCallsNoRemovedCallback) {
    evt::Event event("EventsTest_disconnectDuringFire", "");
    g_event = &event;
    event.connect(&disconnectsSelfAndNext, A);
    event.connect(&record, B);
    event.connect(&record, C);
    event.fire(ARG);
    // B was removed before its turn; C still runs.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"a:x", "c:x"}));
    g_calls.clear();
    event.fire(ARG);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"c:x"}));
    // Removed entries leave the list itself; they are not merely skipped.
    EXPECT_EQ(event.getData().callbacks.size(), 1u);
}

TEST_F(Events, SecondEventObjectForANameWarnsAndShares) {
    // Must exist before the events, since the warning is logged when the second one is
    // constructed.
    engine::testing::LogCapture log;
    evt::Event first("EventsTest_shared", "one");
    evt::Event second("EventsTest_shared", "two");
    EXPECT_TRUE(log.contains("WARNING: Multiple event objects have been created for the same event!"));
    first.connect(&record, A);
    second.fire(ARG);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"a:x"}));
    EXPECT_EQ(&first.getData(), evt::findEventData("EventsTest_shared"));
}

TEST_F(Events, LogCallsFireOnPrint) {
    engine::testing::LogCapture log;
    dbg::print("Resources::load - Unable to load '%s'", "lua://x");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "Resources::load - Unable to load 'lua://x'");
}

}  // namespace
