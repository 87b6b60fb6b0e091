#include "engine/lua/testing/script_work_clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "engine/lua/lua_private.h"

namespace engine::lua::testing {
namespace {

// What the watchdog reads: moved on only just before a look the work waits for, so
// that a look the work did not ask for sees no time pass.
std::atomic<uint64_t> s_now{0};
// Scripting thread: work counted since the last look asked for.
uint64_t s_pending = 0;
uint64_t s_perCall = 0;
uint64_t s_lookEvery = 0;
// Looks the watchdog began; a look asked for wakes it at once.
std::atomic<uint64_t> s_looks{0};
std::mutex s_mutex;
std::condition_variable s_wake;
bool s_lookAsked = false;

uint64_t now() { return s_now.load(); }

void sleep(double) {
    s_looks.fetch_add(1);
    std::unique_lock<std::mutex> lock(s_mutex);
    // A millisecond at most: the clock may be put back meanwhile.
    s_wake.wait_for(lock, std::chrono::milliseconds(1), [] { return s_lookAsked; });
    s_lookAsked = false;
}

// Moves the clock on by `nanoseconds` and returns once a whole look of the
// watchdog has seen it: the one after the wait that began after the move.
void lookAfter(uint64_t nanoseconds) {
    s_now.fetch_add(nanoseconds);
    const uint64_t seen = s_looks.load();
    while (s_looks.load() < seen + 2) {
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            s_lookAsked = true;
        }
        s_wake.notify_one();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

int work(lua_State*) {
    s_pending += s_perCall;
    if (s_pending >= s_lookEvery) {
        const uint64_t pending = s_pending;
        s_pending = 0;
        lookAfter(pending);
    }
    return 0;
}

uint64_t nanoseconds(double seconds) { return static_cast<uint64_t>(seconds * 1e9); }

int pause(lua_State* L) {
    lookAfter(nanoseconds(luaL_checknumber(L, 1)));
    return 0;
}

}  // namespace

ScriptWorkClock::ScriptWorkClock(lua_State* L, double secondsPerCall, double lookEvery) {
    // From the monotonic clock's reading on: the watchdog's clock never goes back.
    s_now.store(static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count()));
    s_pending = 0;
    s_perCall = nanoseconds(secondsPerCall);
    s_lookEvery = nanoseconds(lookEvery);
    detail::setWatchdogClock(&now, &sleep);
    // A look of the new clock's: the time since the old one's last look is nobody's.
    lookAfter(0);
    lua_register(L, "work", work);
    lua_register(L, "pause", pause);
}

ScriptWorkClock::~ScriptWorkClock() { detail::setWatchdogClock(nullptr, nullptr); }

void ScriptWorkClock::workFor(double seconds) { lookAfter(nanoseconds(seconds)); }

void ScriptWorkClock::jump(double seconds) { s_now.fetch_add(nanoseconds(seconds)); }

}  // namespace engine::lua::testing
