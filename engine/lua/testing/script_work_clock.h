#pragma once
// A clock for the deadline watchdog that moves only when a script says it worked
// (test builds only): each call of the global "work()" counts a fixed time, and the
// watchdog looks while such a call is under way, at fixed amounts of it. Which
// call a deadline stops, and in which frame, then follows from the scripts alone,
// whatever the scheduler of a loaded machine does: a callback that never calls
// work() never uses the deadline up, however long it runs.

#include <lua.hpp>

namespace engine::lua::testing {

class ScriptWorkClock {
public:
    // Puts the clock in place of the watchdog's, and two functions into L's
    // globals: "work()" counts `secondsPerCall`, and every `lookEvery` seconds of
    // such work waits for a look of the watchdog; "pause(seconds)" moves the clock
    // on by that much between two looks, as a process stopped meanwhile (Ctrl-Z, a
    // debugger) sees it.
    ScriptWorkClock(lua_State* L, double secondsPerCall, double lookEvery);
    // The monotonic clock again.
    ~ScriptWorkClock();
    ScriptWorkClock(const ScriptWorkClock&) = delete;
    ScriptWorkClock& operator=(const ScriptWorkClock&) = delete;

    // Counts `seconds` of work now and waits for a look of the watchdog (from
    // native code, as a script's work() does).
    static void workFor(double seconds);
    // Moves the clock on by `seconds` at once, with no look of the watchdog: a stop
    // whose end the scripting thread may read before the watchdog has looked.
    static void jump(double seconds);
};

}  // namespace engine::lua::testing
