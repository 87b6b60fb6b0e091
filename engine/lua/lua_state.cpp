#include "engine/lua/lua_state.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/files/file.h"
#include "engine/files/files.h"
#include "engine/foundation/events.h"
#include "engine/foundation/log.h"
#include "engine/foundation/running_clock.h"
#include "engine/foundation/strings.h"
#include "engine/foundation/test_hooks.h"
#include "engine/lua/binding.h"
#include "engine/lua/block_pool.h"
#include "engine/lua/lua_private.h"
#include "engine/lua/lua_sandbox.h"
#include "engine/lua/ref.h"
#include "engine/lua/script_bindings.h"
#include "engine/lua/script_pass.h"

namespace engine::lua {
namespace {

size_t s_memoryLimit = size_t(256) << 20;
size_t s_memoryInUse = 0;

// Address space for small blocks: far beyond any memory limit a game sets, and
// only reserved. Never destroyed: states may close during the process's exit.
BlockPool& blockPool() {
    static BlockPool& s_pool = *new BlockPool(size_t(8) << 30);
    return s_pool;
}

constexpr double kDefaultScriptTimeout = 10.0;
std::atomic<double> s_scriptTimeout{kDefaultScriptTimeout};
// The thread that initialized the open state; none while no state is open.
std::atomic<std::thread::id> s_stateThread{};

// The entry bookkeeping is shared with the watchdog thread. The scripting thread
// writes it with relaxed or release stores (plain moves) and reads no clock: it
// notes the watchdog's tick count when an outermost entry begins, and the
// watchdog, which keeps the time of its recent ticks, works out from it how long
// the entry has been running.
std::atomic<int> s_entryDepth{0};
// Numbers the outermost entries.
std::atomic<uint64_t> s_entrySerial{0};
// The watchdog's tick count, and its value when the entry under way began.
std::atomic<uint64_t> s_watchTick{0};
std::atomic<uint64_t> s_entryStartTick{0};
// The timeout of the outermost entry under way, in nanoseconds; 0 for none.
std::atomic<uint64_t> s_entryTimeout{0};
// When every entry is overdue, by the watchdog's clock; 0 for never.
std::atomic<uint64_t> s_scriptsEnd{0};
// The serial of the entry the watchdog found past its deadline.
std::atomic<uint64_t> s_overdueSerial{0};
// The frame whose script work the watchdog counts (ScriptFrame), 0 for none; its
// budget in nanoseconds; and the last frame whose work it found past the budget.
std::atomic<uint64_t> s_frameOpen{0};
std::atomic<uint64_t> s_frameBudget{0};
using script_pass_detail::s_frameOverBudget;
// Scripting thread only: the last outermost entry ended past its deadline.
using script_pass_detail::s_lastEndedOverdue;
std::atomic<bool> s_armed{false};
// Scripting thread only. The outermost entry is past its deadline (as the watchdog
// saw it): its whole tree ends.
bool s_overdue = false;
// A tree was ended early (ScriptEntry::end), with this message: the entries from
// this depth on, its root's and those nested in it; 0 while none is.
int s_endedAt = 0;
char s_endMessage[256];
// Registry key of the error value a refused nested call leaves: made with the
// state, so that a refusal allocates nothing.
char s_refusedKey;
// Registry key of a text kept with the state so that using it allocates nothing:
// "script timeout", for an outermost entry that cannot make its message.
char s_timeoutKey;
// lua_close runs the last finalizers (LuaState::closing).
bool s_closing = false;
// The finalizers running now, innermost last: the thread whose collection runs
// each, the entry depth it began at, and whether the engine started that
// collection (at a mark, where a memory error was caught, between frames) rather
// than a script's collectgarbage. Nesting is bounded by Lua's count of nested
// native calls (200); deeper ones go uncounted.
struct Finalizing {
    lua_State* thread;
    int entryDepth;
    bool engineCollected;
};
constexpr int kMaxFinalizing = 256;
Finalizing s_finalizing[kMaxFinalizing];
int s_finalizingDepth = 0;
// The library's collectgarbage, whatever name scripts give it.
lua_CFunction s_libraryCollect = nullptr;
// The innermost entry is a finalizer's own, of a collection the engine started:
// Lua's bound met there is the finalizer's (see boundEndsTheTree).
bool s_entryIsRoot = false;
// The depth of the innermost root of a tree: the outermost entry (1), or the
// innermost finalizer's own entry of a collection the engine started. Ending a
// tree early ends it from there: the code the finalizer interrupted goes on.
int s_rootDepth = 0;
// The thread whose script code runs now, innermost; null outside entries.
lua_State* s_running = nullptr;
// The keeper of the count of nested native calls the innermost entry began at;
// null for an outermost entry.
lua_State* s_entryStart = nullptr;
// Lua's bound on nested native calls: "C stack overflow" when a thread's count
// reaches it (LUAI_MAXCCALLS, which the library does not export).
constexpr int kMaxNativeCalls = 200;
// Threads of the state's own, made with it and kept in the registry: one that
// measures counts of nested native calls, one that makes keepers.
char s_probeThreadKey;
char s_keepersKey;
lua_State* s_probeThread = nullptr;
lua_State* s_keeperMaker = nullptr;
// A thread's count can only be copied to another thread (lua_setlevel): an entry
// that carries a count into a thread that has one of its own keeps that one in a
// keeper meanwhile. Entries nest, so keepers are used as a stack; they are made a
// few at a time, when the stack first needs them, and go with the state.
constexpr int kMaxKeepers = 512;
constexpr int kKeepersMadeAtOnce = 8;
lua_State* s_keepers[kMaxKeepers];
int s_keeperCount = 0;
int s_keepersInUse = 0;
// Finalizers not run since the outermost entry began, as its tree had ended.
int s_finalizersNotRun = 0;
// The first report left to the outermost entry that names how its tree ended.
char s_silenced[256];
// Script code of the outermost entry's tree was stopped, or a call in it refused,
// since the deadline passed: what the tree did is not whole.
bool s_stoppedInTree = false;
// Where the function of the first call refused in the tree is defined, with the
// tree's message: what the report names when no script was stopped at a line.
char s_refusedCall[256];
// The allocator refused a block at the memory limit since the last outermost entry
// ended; that entry's garbage is then collected at once (see ~ScriptEntry).
bool s_refusedAtLimit = false;
uint64_t s_refusedBlocks = 0;
// Whether the block refused last would fit the limit at all: one larger than the
// limit itself (a string.rep past it, say) leaves no room that collecting could give.
bool s_refusalCurable = true;
bool s_recovering = false;
// The entry depth at which the innermost NativeSection began; -1 for none.
int s_nativeDepth = -1;
// Where the last block refused at the memory limit was asked for ("file:line:"),
// and the entry depth then; empty when no script code ran.
char s_refusedAt[200];
int s_refusedDepth = 0;

// Collections inside a call. The frame loop stops the collector and steps it
// between frames, so a call's garbage would stay until its end: each time the heap
// grows past a mark halfway between its lowest point since the last such collection
// and the limit, the collector runs one full cycle at Lua's next safe point (an
// allocation site, where it also runs when a script collects). Few cycles, each
// freeing about half the room: a call's garbage costs little time, and only live
// data meets the limit. The allocator cannot collect itself: it only sets the
// collector's threshold, multiplier and pause, which Lua reads there; the outermost
// entry's end puts back what it found.
constexpr size_t kLeastGrowthCollected = size_t(256) << 10;
size_t s_heapLow = 0;
// The engine stopped the collector (it steps it by hand between frames).
bool s_collectorStopped = false;
// A collection was asked for inside the outermost entry under way; the step
// multiplier it replaced.
bool s_collectingInCall = false;
int s_stepMultiplier = 0;
int s_pause = 0;
// The pause while collecting in a call: Lua's own next cycle no sooner than the heap
// grows a thousandfold, so that the marks pace the cycles.
constexpr int kPauseInCall = 100000;
// A block was refused at the limit while a script ran: the cycle asked for then
// has not freed room yet. Until one brings the heap clearly below the limit (or
// the outermost entry ends) the engine's reserve applies, so that the code that
// caught the error, which often lets go of what it held, reaches Lua's next safe
// point; each refusal asks for another cycle.
bool s_graceAfterRefusal = false;
bool s_collectionsHeld = false;
// The last collection for room gave back little: the heap is full of what scripts
// keep alive. Until it has grown half the engine's reserve past its lowest point
// since, a refusal collects nothing: a collection would give back no more than that
// (the failed calls' garbage, the engine's pushes), and calls that fail one after
// another would pay one each. The reserve's other half stays for the engine.
bool s_heapFull = false;
size_t s_lowSinceFull = 0;
constexpr size_t kEngineReserveHalf = LuaState::kEngineReserve / 2;

bool heapKnownFull() { return s_heapFull && s_memoryInUse < s_lowSinceFull + kEngineReserveHalf; }

void sleepSeconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// The source of the watchdog's clock; tests put one of their own in its place.
std::atomic<uint64_t (*)()> s_watchNow{&RunningClock::monotonic};
std::atomic<void (*)(double)> s_watchSleep{&sleepSeconds};
// What the deadline is measured by: the source less the time the process spent
// stopped (Ctrl-Z, a debugger), which is no script's. The watchdog looks at it.
RunningClock s_scriptClock;
// A look of the watchdog later than its wait by more than this finds the process
// was stopped meanwhile. Stops shorter than it count as script time; a watchdog a
// busy machine keeps from running longer than it stops runaways that much later.
constexpr uint64_t kStoppedMargin = 250'000'000;

uint64_t scriptClockNow() { return s_scriptClock.now(s_watchNow.load()); }

const char* endMessage();

// "file:line:" of the innermost script function at stack level `level` of L or
// above it (native functions have no line); empty when there is none. Reads the
// stack only, so that the allocator may call it.
void whereScriptRuns(lua_State* L, int level, char* out, size_t size) {
    out[0] = '\0';
    lua_Debug ar;
    for (; L && lua_getstack(L, level, &ar); ++level) {
        if (lua_getinfo(L, "Sl", &ar) && ar.currentline > 0) {
            std::snprintf(out, size, "%s:%d:", ar.short_src, ar.currentline);
            return;
        }
    }
}

// The first stop of a tree that is ending names where its script was stopped: the
// position there and the tree's message, which every later raise in the tree and
// the outermost entry's report repeat (the code a stopped call returns to raises
// too, a line further on). A stop where no script function runs (a finalizer's
// native part) leaves it to the first raise in script code.
void noteStop(lua_State* L, int level) {
    if (s_silenced[0] || s_entryDepth.load(std::memory_order_relaxed) == 0) return;
    char where[128];
    whereScriptRuns(L, level, where, sizeof(where));
    if (!where[0]) return;
    std::snprintf(s_silenced, sizeof(s_silenced), "%.127s %.127s", where, endMessage());
}

int raiseTimeoutAt(lua_State* L, int level) {
    s_stoppedInTree = true;
    noteStop(L, level);
    lua_pushstring(L, s_silenced[0] ? s_silenced : endMessage());
    return lua_error(L);
}

// Past the deadline every further count raises again, so a script that catches
// the error by other means is stopped again soon after.
void deadlineHook(lua_State* L, lua_Debug*) {
    // In a hook, level 0 is the function that was running.
    if (ScriptEntry::pastDeadline()) raiseTimeoutAt(L, 0);
}

// While set, the count hook costs every instruction a decrement (a tenth of a
// tight loop), so it is armed only once an entry has outlived its deadline: a
// watchdog thread looks every eighth of the timeout and then sets it on every
// Lua thread that runs script code at the moment. The entry's end disarms it.
struct Watchdog {
    std::mutex mutex;
    // The state of the initialized LuaState, and the other Lua threads (coroutines,
    // innermost last) that script code runs on now.
    lua_State* main = nullptr;
    std::vector<lua_State*> running;
    bool started = false;
};

// Never destroyed: the thread may look at it during the process's exit.
Watchdog& watchdog() {
    static Watchdog& s_watchdog = *new Watchdog;
    return s_watchdog;
}

// Armed, the hook looks at every instruction: a deadline that passed inside a
// native call stops the script at the first instruction after it returns.
void setHook(lua_State* L, bool on) {
    if (on)
        lua_sethook(L, deadlineHook, LUA_MASKCOUNT, 1);
    else
        lua_sethook(L, nullptr, 0, 0);
}

// Lua documents lua_sethook as safe to call while the thread runs (from a signal
// handler in its own interpreter): the running code sees the hook at its next
// instruction.
void armAll(Watchdog& w) {
    if (w.main) setHook(w.main, true);
    for (lua_State* L : w.running) setHook(L, true);
    s_armed.store(true);
}

// Around script code that runs on `L`, a thread other than the watched one.
void watchThread(lua_State* L) {
    Watchdog& w = watchdog();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.running.push_back(L);
    // Made before the hook was armed: armed now.
    if (s_armed.load()) setHook(L, true);
}

void unwatchThread(lua_State* L) {
    Watchdog& w = watchdog();
    std::lock_guard<std::mutex> lock(w.mutex);
    auto it = std::find(w.running.rbegin(), w.running.rend(), L);
    if (it != w.running.rend()) w.running.erase(std::next(it).base());
    // A thread entered twice (a native call into scripts from a coroutine) still
    // runs the outer script: its hook stays.
    if (std::find(w.running.begin(), w.running.end(), L) != w.running.end()) return;
    // Armed here or copied from an armed thread: off again. Other hooks stay.
    if (lua_gethook(L) == deadlineHook) setHook(L, false);
}

// For an entry that is ending before the watchdog saw it (ended early, or a nested
// entry that returns to code that must stop): script code on `L` and every thread
// running scripts raises at its next instruction. The entry's end disarms it.
void armAtOnce(lua_State* L) {
    Watchdog& w = watchdog();
    std::lock_guard<std::mutex> lock(w.mutex);
    armAll(w);
    if (L) setHook(L, true);
}

// The hooks armAll and armAtOnce set, off again: on the watched thread and on every
// thread running scripts (a finalizer's tree ended early returns to them). Other
// hooks stay.
void disarm() {
    Watchdog& w = watchdog();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.main && lua_gethook(w.main) == deadlineHook) setHook(w.main, false);
    for (lua_State* L : w.running)
        if (lua_gethook(L) == deadlineHook) setHook(L, false);
    s_armed.store(false);
}

// The message an entry that is ending raises and reports.
const char* endMessage() { return s_endedAt > 0 ? s_endMessage : "script timeout"; }

// What an outermost entry reports when nothing of its own failed: where the tree
// stopped (noteStop), else its message alone.
const char* endReport() {
    if (s_silenced[0]) return s_silenced;
    return s_refusedCall[0] ? s_refusedCall : endMessage();
}

// Whether the outermost entry, past its deadline, stopped or left out anything of
// its tree. One that did not (the deadline passed as its function returned, in a
// native call the script made last) did all its work: it is no failure, and no
// "script timeout" without a place is reported for it.
bool treeStopped() { return s_stoppedInTree || s_silenced[0] || s_endedAt > 0 || s_finalizersNotRun > 0; }

// probe(reached, left, probe): calls itself `left` levels deep, counting in
// *reached the levels it began; each call is one more nested native call.
int probe(lua_State* L) {
    int* reached = static_cast<int*>(lua_touserdata(L, 1));
    ++*reached;
    const int left = static_cast<int>(lua_tointeger(L, 2));
    if (left > 0) {
        lua_pushvalue(L, 3);
        lua_pushvalue(L, 1);
        lua_pushinteger(L, left - 1);
        lua_pushvalue(L, 3);
        lua_call(L, 3, 0);
    }
    return 0;
}

// Levels the probe goes down: enough to meet the bound of calls made while
// handling an overflow (225) from one at the bound.
constexpr int kProbeLevels = 32;

// The count of nested native calls of `L` when it is within kProbeLevels of Lua's
// bound (200) or past it; -1 when it is further below, or cannot be measured. The
// probe thread takes L's count and calls down until Lua refuses a call: from
// below the bound, "C stack overflow" as the count reaches 200; from at or past
// it, "error in error handling" as it reaches 225. Only the library's own calls
// are used: nothing reads the interpreter's private state.
int nearCount(lua_State* L) {
#ifndef LUAJIT_VERSION
    lua_State* P = s_probeThread;
    if (!P || !L) return -1;
    // The probe thread is idle, or runs native code (a finalizer a collection on it
    // started) with room for the pushes of a native function. Its stack may have to
    // grow again (collections shrink it): native code's reserve beyond the memory
    // limit lets it, so that a script at the limit is measured as any other.
    NativeSection section;
    const int top = lua_gettop(P);
    lua_setlevel(L, P);
    int reached = 0;
    qvlb::detail::pushSharedFunction(P, probe);
    lua_pushlightuserdata(P, &reached);
    lua_pushinteger(P, kProbeLevels);
    lua_pushvalue(P, -3);
    const int status = lua_pcall(P, 3, 0, 0);
    lua_settop(P, top);
    // The call that was refused was the one after the `reached` levels begun.
    if (status == LUA_ERRRUN) return kMaxNativeCalls - 1 - reached;
    if (status == LUA_ERRERR) return kMaxNativeCalls + kMaxNativeCalls / 8 - 1 - reached;
#else
    static_cast<void>(L);
#endif
    return -1;
}

#ifndef LUAJIT_VERSION
// Runs inside lua_cpcall on the keeper maker: a few more keepers, kept in the
// registry with the state.
int makeKeepers(lua_State* L) {
    lua_pushlightuserdata(L, &s_keepersKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    for (int i = 0; i < kKeepersMadeAtOnce && s_keeperCount < kMaxKeepers; ++i) {
        lua_State* keeper = lua_newthread(L);
        lua_rawseti(L, -2, s_keeperCount + 1);
        s_keepers[s_keeperCount++] = keeper;
    }
    return 0;
}

// The next keeper of the stack; null when none can be had (the memory limit).
lua_State* takeKeeper() {
    if (s_keepersInUse == s_keeperCount && s_keeperMaker && s_keeperCount < kMaxKeepers) {
        // Making one may run finalizers, whose entries take and give back keepers.
        const int top = lua_gettop(s_keeperMaker);
        lua_cpcall(s_keeperMaker, makeKeepers, nullptr);
        lua_settop(s_keeperMaker, top);
    }
    if (s_keepersInUse >= s_keeperCount) return nullptr;
    return s_keepers[s_keepersInUse++];
}
#endif

// Pushes endReport() without raising: at the memory limit, the text kept with
// the state.
void pushEndMessage(lua_State* L) {
    const auto pushText = [](lua_State* L, void* text) { lua_pushstring(L, static_cast<const char*>(text)); };
    if (qvlb::protectedPush(L, pushText, const_cast<char*>(endReport()))) return;
    lua_pop(L, 1);
    lua_pushlightuserdata(L, &s_timeoutKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
}

// Whether the failure on top names Lua's bound on nested native calls (a script's
// own error may too).
bool namesOverflow(lua_State* L) {
    return lua_type(L, -1) == LUA_TSTRING && std::strstr(lua_tostring(L, -1), "C stack overflow") != nullptr;
}

// The times of the watchdog's latest ticks, by tick number modulo their count.
struct TickTimes {
    static constexpr uint64_t kCount = 64;
    uint64_t at[kCount] = {};
    uint64_t latest = 0;

    void note(uint64_t tick, uint64_t now) {
        at[tick % kCount] = now;
        latest = tick;
    }
    // When tick `tick` happened, or the oldest tick kept when it is older.
    uint64_t time(uint64_t tick) const {
        if (latest - tick >= kCount) tick = latest - kCount + 1;
        return at[tick % kCount];
    }
};

// The outermost entry the watchdog times, and when it began by the watchdog's clock.
struct TimedEntry {
    uint64_t serial = 0;
    uint64_t since = 0;
};

// The serial of the entry under way when it has run past its timeout; 0 otherwise.
// An entry that noted tick t began after tick t, and before tick t + 1: it has run
// at least since then, so it is never stopped early, and late by at most a period.
// That time is read once, when the entry is first seen: the kept ticks span a few
// seconds, a deadline may be far longer.
uint64_t overdueEntry(const TickTimes& ticks, uint64_t now, TimedEntry& timed) {
    if (s_entryDepth.load(std::memory_order_relaxed) == 0) return 0;
    const uint64_t serial = s_entrySerial.load(std::memory_order_acquire);
    const uint64_t start = s_entryStartTick.load(std::memory_order_relaxed);
    const uint64_t timeout = s_entryTimeout.load(std::memory_order_relaxed);
    // Another entry began meanwhile: it is seen at the next look.
    if (s_entrySerial.load(std::memory_order_acquire) != serial) return 0;
    if (start + 1 > ticks.latest) return 0;
    const uint64_t end = s_scriptsEnd.load(std::memory_order_relaxed);
    if (end != 0 && now >= end) return serial;
    if (timeout == 0) return 0;
    if (timed.serial != serial) timed = {serial, ticks.time(start + 1)};
    // A clock replaced meanwhile may read earlier than the start.
    return now > timed.since && now - timed.since >= timeout ? serial : 0;
}

// The frame's script work the watchdog has counted.
struct FrameWork {
    uint64_t serial = 0;
    uint64_t spent = 0;
};

// Whether the open frame's script work has just reached its budget. The scripting
// thread reads no clock: each look counts the time since the one before when an
// outermost entry is under way, which adds up to the time entries ran, however
// short each is. A look far later than its wait (the process was stopped, or the
// watchdog was kept from running) counts one wait at most: that time is nobody's.
bool frameWorkDone(FrameWork& work, uint64_t elapsed, uint64_t wait) {
    const uint64_t serial = s_frameOpen.load(std::memory_order_acquire);
    if (serial == 0 || s_entryDepth.load(std::memory_order_relaxed) == 0) return false;
    if (work.serial != serial) work = {serial, 0};
    if (s_frameOverBudget.load(std::memory_order_relaxed) == serial) return false;
    work.spent += std::min(elapsed, wait);
    const uint64_t budget = s_frameBudget.load(std::memory_order_relaxed);
    return budget != 0 && work.spent >= budget;
}

void watch() {
    Watchdog& w = watchdog();
    TickTimes ticks;
    TimedEntry timed;
    FrameWork frame;
    uint64_t previous = scriptClockNow();
    for (uint64_t tick = 1;; ++tick) {
        const double timeout = s_scriptTimeout.load(std::memory_order_relaxed);
        // Short enough to stop a short deadline's entries in time whatever the
        // deadline was when the wait began.
        const double period = timeout > 0 ? std::min(timeout / 8, 0.05) : 0.05;
        s_scriptClock.lookWithin(static_cast<uint64_t>(period * 1e9) + kStoppedMargin);
        s_watchSleep.load()(period);
        const uint64_t now = s_scriptClock.look(s_watchNow.load()());
        ticks.note(tick, now);
        s_watchTick.store(tick, std::memory_order_relaxed);
        const uint64_t elapsed = now > previous ? now - previous : 0;
        previous = now;
        if (s_armed.load()) continue;
        // The entry under way runs on: the frame's later work waits.
        if (frameWorkDone(frame, elapsed, static_cast<uint64_t>(period * 1e9)))
            s_frameOverBudget.store(frame.serial, std::memory_order_relaxed);
        const uint64_t serial = overdueEntry(ticks, now, timed);
        if (serial == 0) continue;
        std::lock_guard<std::mutex> lock(w.mutex);
        if (s_armed.load() || s_entryDepth.load() == 0 || s_entrySerial.load() != serial) continue;
        s_overdueSerial.store(serial, std::memory_order_relaxed);
        armAll(w);
    }
}

void startWatchdog() {
    Watchdog& w = watchdog();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.started) return;
    w.started = true;
    std::thread(watch).detach();
}

#if ENGINE_TESTING
[[maybe_unused]] const bool s_resetHook =
    (engine::testing::addResetHook("engine::lua::LuaState",
                                   [] {
                                       LuaState::instance().shutdown();
                                       LuaState::setMemoryLimit(size_t(256) << 20);
                                       LuaState::setScriptTimeout(kDefaultScriptTimeout);
                                       s_scriptsEnd.store(0);
                                       detail::setWatchdogClock(nullptr, nullptr);
                                       detail::holdCollectionsInCalls(false);
                                       s_heapFull = false;
                                   }),
     true);
#endif

// Whether precompiled chunks may come from the "lua" scheme: only when the file
// layer checks what it serves there against the digest table.
bool luaSchemeIsVerified() {
    const Files& files = Files::instance();
    const auto& schemes = files.getSchemes();
    auto it = schemes.find("lua");
    return it != schemes.end() && it->second.verify && !it->second.writeable && files.getDigests() != nullptr;
}

enum class ModuleResult { NotFound, Loaded, LoadFailed, BinaryRefused };

// Everything with a destructor lives here, so none is alive when the loader raises.
// Leaves the loaded chunk, or Lua's message, on the stack for Loaded/LoadFailed;
// the URI tried last goes to `lastTried`.
ModuleResult findModule(lua_State* L, const char* name, char* lastTried, size_t lastTriedSize) {
    std::string path = engine::replace(name, ".", "/", -1);
    std::vector<uint8_t> bytes;
    std::string chunkName;
    std::string tried;
    for (const char* suffix : {".lua", ".luc"}) {
        URI uri("lua", path + suffix);
        tried = uri.toString();
        std::shared_ptr<File> file = Files::instance().getFile(uri, false);
        if (file) {
            file->getData(bytes);
            tried = file->getURI().toString();
            dbg::print("luaL_loadfile: %s", tried.c_str());
            break;
        }
    }
    std::snprintf(lastTried, lastTriedSize, "%s", tried.c_str());
    if (bytes.empty()) return ModuleResult::NotFound;
    if (bytes[0] == LUA_SIGNATURE[0] && !luaSchemeIsVerified()) return ModuleResult::BinaryRefused;
    chunkName = "@" + tried;
    int status = luaL_loadbuffer(L, reinterpret_cast<const char*>(bytes.data()), bytes.size(), chunkName.c_str());
    return status == 0 ? ModuleResult::Loaded : ModuleResult::LoadFailed;
}

// The C side of stepGarbageCollector and collectGarbage: runs inside lua_pcall.
int gcStep(lua_State* L) {
    lua_pushinteger(L, lua_gc(L, LUA_GCSTEP, static_cast<int>(lua_tointeger(L, 1))));
    return 1;
}

int gcCollect(lua_State* L) {
    lua_pushinteger(L, lua_gc(L, LUA_GCCOLLECT, 0));
    return 1;
}

// The heap size past which a call's garbage is collected inside it: halfway from
// the heap's lowest point since the last such collection to the limit, so that a
// cycle has room to finish, and marks come closer as live data nears the limit.
size_t collectionMark() {
    const size_t low = std::min(s_heapLow, s_memoryLimit);
    const size_t half = (s_memoryLimit - low) / 2;
    return low + std::max(half, kLeastGrowthCollected);
}

// Called from the allocator, where Lua may not collect: only the threshold and the
// step multiplier are set (lua_gc does nothing else for these), so that Lua runs a
// full cycle at its next check, and cycles at its own pause after it. Inside a
// finalizer alike: the first check there may only end the cycle that runs it (the
// other finalizers it found wait, see lua_sandbox.cpp), the next mark's collects.
// The close keeps Lua's own course: it frees everything after.
void collectInCall() {
    lua_State* L = LuaState::instance().state;
    if (!L || s_closing || s_collectionsHeld) return;
    const int multiplier = lua_gc(L, LUA_GCSETSTEPMUL, 0);
    const int pause = lua_gc(L, LUA_GCSETPAUSE, kPauseInCall);
    if (!s_collectingInCall) {
        s_collectingInCall = true;
        s_stepMultiplier = multiplier;
        s_pause = pause;
    }
    lua_gc(L, LUA_GCRESTART, 0);
    s_heapLow = s_memoryInUse;
}

// At the outermost entry's end: the pacing the call found (the frame loop's hand
// steps between frames).
void endCollectionInCall() {
    s_graceAfterRefusal = false;
    if (!s_collectingInCall) return;
    s_collectingInCall = false;
    lua_State* L = LuaState::instance().state;
    if (!L) return;
    lua_gc(L, LUA_GCSETSTEPMUL, s_stepMultiplier);
    lua_gc(L, LUA_GCSETPAUSE, s_pause);
    if (s_collectorStopped) lua_gc(L, LUA_GCSTOP, 0);
}

// Whether an entry beginning at `depth` is the own entry of the innermost finalizer
// (none between them) and the engine started its collection.
bool beginsEngineFinalizer(int depth) {
    if (s_finalizingDepth == 0 || s_finalizingDepth > kMaxFinalizing) return false;
    const Finalizing& finalizer = s_finalizing[s_finalizingDepth - 1];
    return finalizer.engineCollected && finalizer.entryDepth == depth;
}

}  // namespace

namespace detail {

void setWatchdogClock(uint64_t (*now)(), void (*sleep)(double seconds)) {
    s_watchNow.store(now ? now : &RunningClock::monotonic);
    s_watchSleep.store(sleep ? sleep : &sleepSeconds);
}

void holdCollectionsInCalls(bool held) { s_collectionsHeld = held; }

uint64_t watchdogNanoseconds() { return scriptClockNow(); }

void openScriptFrame(uint64_t serial, double budgetSeconds) {
    s_frameBudget.store(budgetSeconds > 0 ? std::max<uint64_t>(static_cast<uint64_t>(budgetSeconds * 1e9), 1) : 0,
                        std::memory_order_relaxed);
    s_frameOpen.store(serial, std::memory_order_release);
}

bool outermostEndedPastDeadline() { return s_lastEndedOverdue; }

}  // namespace detail

LuaState& LuaState::instance() {
    static LuaState s_instance;
    return s_instance;
}

LuaState::~LuaState() { shutdown(); }

evt::Event& LuaState::getOnRegisterBindingsEvent() {
    static evt::Event event("LuaState_getOnRegisterBindingsEvent", "Called when all lua bindings should be registered");
    return event;
}

void* LuaState::allocate(void*, void* block, size_t oldSize, size_t newSize) {
    BlockPool& blocks = blockPool();
    if (newSize == 0) {
        if (block) {
            blocks.release(block);
            s_memoryInUse -= oldSize;
            s_heapLow = std::min(s_heapLow, s_memoryInUse);
            s_lowSinceFull = std::min(s_lowSinceFull, s_memoryInUse);
            if (s_memoryInUse + kLeastGrowthCollected < s_memoryLimit) s_graceAfterRefusal = false;
        }
        return nullptr;
    }
    // Lua passes 0 as the old size of a null block.
    if (!block) oldSize = 0;
    if (newSize <= oldSize) {
        s_memoryInUse -= oldSize - newSize;
        s_heapLow = std::min(s_heapLow, s_memoryInUse);
        s_lowSinceFull = std::min(s_lowSinceFull, s_memoryInUse);
        return block;
    }
    const size_t growth = newSize - oldSize;
    const bool strict = ScriptEntry::active() && s_nativeDepth != s_entryDepth.load(std::memory_order_relaxed);
    const size_t limit = (strict && !s_graceAfterRefusal) || s_memoryLimit > SIZE_MAX - kEngineReserve
                             ? s_memoryLimit
                             : s_memoryLimit + kEngineReserve;
    if (growth > limit || s_memoryInUse > limit - growth) {
        s_refusalCurable = growth <= limit;
        if (s_refusalCurable) {
            s_refusedAtLimit = true;
            ++s_refusedBlocks;
        }
        if (ScriptEntry::active()) {
            // Where the script was stopped, for its report.
            whereScriptRuns(s_running, 0, s_refusedAt, sizeof(s_refusedAt));
            s_refusedDepth = s_entryDepth.load(std::memory_order_relaxed);
            // Native code refused outside any script keeps the limit strictly.
            if (s_refusedAt[0] && s_refusalCurable && !heapKnownFull()) {
                collectInCall();
                s_graceAfterRefusal = s_graceAfterRefusal || s_collectingInCall;
            }
        }
        return nullptr;
    }
    if (ScriptEntry::active() && s_memoryInUse + growth > collectionMark()) collectInCall();
    // The old block stays intact when growing fails, as Lua expects.
    void* grown = blocks.grow(block, oldSize, newSize);
    if (!grown) return nullptr;
    s_memoryInUse += growth;
    return grown;
}

void LuaState::setMemoryLimit(size_t bytes) { s_memoryLimit = bytes; }
size_t LuaState::getMemoryLimit() { return s_memoryLimit; }
size_t LuaState::getMemoryInUse() { return s_memoryInUse; }
uint64_t LuaState::getRefusedBlocks() { return s_refusedBlocks; }

void LuaState::setScriptTimeout(double seconds) { s_scriptTimeout.store(seconds); }

double LuaState::getScriptTimeout() { return s_scriptTimeout.load(); }

void LuaState::endScriptsWithin(double seconds) {
    const uint64_t end = scriptClockNow() + static_cast<uint64_t>(std::max(seconds, 0.0) * 1e9);
    uint64_t set = 0;
    // 0 means never: an end at the clock's zero is a nanosecond later.
    s_scriptsEnd.compare_exchange_strong(set, std::max<uint64_t>(end, 1));
}

void LuaState::watchState(bool watched) {
    Watchdog& w = watchdog();
    if (watched) startWatchdog();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (watched) {
        w.main = state;
    } else if (w.main == state) {
        w.main = nullptr;
    }
}

ScriptEntry::ScriptEntry(lua_State* L, bool freshThread, double limit) {
    const int depth = s_entryDepth.load(std::memory_order_relaxed);
    m_outermost = depth == 0;
    if (depth == 0) {
        s_overdue = false;
        s_endedAt = 0;
        s_finalizersNotRun = 0;
        s_silenced[0] = '\0';
        s_stoppedInTree = false;
        s_refusedCall[0] = '\0';
        s_refusedAt[0] = '\0';
        s_heapLow = s_memoryInUse;
        double timeout = s_scriptTimeout.load(std::memory_order_relaxed);
        // At least a nanosecond: 0 would mean no deadline at all.
        if (timeout > 0 && limit >= 0) timeout = std::max(std::min(timeout, limit), 1e-9);
        s_entryTimeout.store(timeout > 0 ? static_cast<uint64_t>(timeout * 1e9) : 0, std::memory_order_relaxed);
        s_entryStartTick.store(s_watchTick.load(std::memory_order_relaxed), std::memory_order_relaxed);
        // Released after the start: a watchdog that sees the new serial sees its start.
        s_entrySerial.store(s_entrySerial.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    s_entryDepth.store(depth + 1, std::memory_order_relaxed);
    // Every thread but the watched one needs the watchdog's notice; while the state
    // closes none is watched, and its main thread too runs what the close calls.
    if (L && L != watchdog().main) {
        m_thread = L;
        watchThread(L);
    }
    m_runsOn = L ? L : LuaState::instance().state;
    m_previousRunning = s_running;
#ifndef LUAJIT_VERSION
    // The count goes on from the code that runs now; a thread of the state's that
    // has a count of its own (its code waits below) gets it back afterwards.
    if (s_running && m_runsOn && s_running != m_runsOn) {
        if (!freshThread) m_keeper = takeKeeper();
        if (m_keeper) lua_setlevel(m_runsOn, m_keeper);
        if (m_keeper || freshThread) lua_setlevel(s_running, m_runsOn);
    }
    // A nested entry keeps the count it began at: Lua's bound met inside it is its
    // enclosing entries' when that count was already near it (see raised).
    if (s_running && m_runsOn) {
        m_start = takeKeeper();
        if (m_start) lua_setlevel(m_runsOn, m_start);
    }
#else
    static_cast<void>(freshThread);
#endif
    m_previousStart = std::exchange(s_entryStart, m_start);
    m_previousRoot = std::exchange(s_entryIsRoot, beginsEngineFinalizer(depth));
    m_previousRootDepth = s_rootDepth;
    if (depth == 0 || s_entryIsRoot) s_rootDepth = depth + 1;
    s_running = m_runsOn;
}

ScriptEntry::~ScriptEntry() {
    s_entryStart = m_previousStart;
    s_entryIsRoot = m_previousRoot;
    s_rootDepth = m_previousRootDepth;
#ifndef LUAJIT_VERSION
    if (m_start) --s_keepersInUse;
    if (m_keeper) {
        lua_setlevel(m_keeper, m_runsOn);
        --s_keepersInUse;
    }
#endif
    s_running = m_previousRunning;
    const bool overdue = pastDeadline();
    if (m_thread) unwatchThread(m_thread);
    const int depth = s_entryDepth.load(std::memory_order_relaxed) - 1;
    // A finalizer's tree that was ended early ends here: the code the finalizer
    // interrupted goes on, unless the whole tree is past its deadline.
    if (depth > 0 && s_endedAt == depth + 1) {
        s_endedAt = 0;
        if (!s_overdue) {
            s_silenced[0] = '\0';
            s_stoppedInTree = false;
            s_refusedCall[0] = '\0';
            disarm();
        }
    }
    s_entryDepth.store(depth, std::memory_order_relaxed);
    // The code this nested entry returns to raises at its next instruction, not up
    // to a hook interval later: it would run on (its next statement, a send, the
    // rest of its function) and could return before the hook ever fired.
    if (depth > 0 && pastDeadline()) armAtOnce(nullptr);
    // A section skipped by an error that jumped past it ends with the entry at last.
    if (depth == 0) s_nativeDepth = -1;
    if (depth == 0 && s_armed.load(std::memory_order_relaxed)) disarm();
    if (depth == 0) {
        // The finalizers the entry's end left unrun are gone for good: said once,
        // with the report of its end when that is written here.
        char notRun[64] = "";
        if (overdue && s_finalizersNotRun > 0)
            std::snprintf(notRun, sizeof(notRun), "%d finalizer%s not run", s_finalizersNotRun,
                          s_finalizersNotRun == 1 ? " was" : "s were");
        if (overdue && !m_finished && treeStopped()) {
            // Nothing failed that a caller reports (the collector's finalizers, the
            // close's): the entry's end is reported here, once.
            char report[sizeof(s_silenced) + sizeof(notRun) + 4];
            if (notRun[0])
                std::snprintf(report, sizeof(report), "%s (%s)", endReport(), notRun);
            else
                std::snprintf(report, sizeof(report), "%s", endReport());
            qvlb::reportCallError(report);
        } else if (notRun[0]) {
            char line[sizeof(notRun) + 64];
            std::snprintf(line, sizeof(line), "%s: the call that collected them ended", notRun);
            qvlb::reportCallError(line);
        }
        // One that stopped nothing of its tree did all its work: it cuts no frame.
        s_lastEndedOverdue = overdue && treeStopped();
        s_overdue = false;
        s_endedAt = 0;
        s_finalizersNotRun = 0;
        s_silenced[0] = '\0';
        s_stoppedInTree = false;
        s_refusedCall[0] = '\0';
        s_refusedAt[0] = '\0';
        endCollectionInCall();
    }
    // An entry that ran out of memory leaves its garbage filling the heap; the hand
    // stepped collector would take many frames to reclaim it, and every script (not
    // only the one at fault) would fail meanwhile. Collected fully now instead.
    if (depth == 0 && s_refusedAtLimit && !s_recovering) {
        s_refusedAtLimit = false;
        s_recovering = true;
        LuaState::instance().collectForRoom(1);
        s_recovering = false;
    }
}

lua_State* ScriptEntry::enterThread(lua_State* L) {
    watchThread(L);
    return std::exchange(s_running, L);
}

void ScriptEntry::leaveThread(lua_State* L, lua_State* previous) {
    unwatchThread(L);
    s_running = previous;
}

void ScriptEntry::enterFinalizer(lua_State* L) { enterFinalizer(L, engineCollects(L)); }

void ScriptEntry::enterFinalizer(lua_State* L, bool engineCollected) {
    if (s_finalizingDepth < kMaxFinalizing)
        s_finalizing[s_finalizingDepth] = {L, s_entryDepth.load(std::memory_order_relaxed), engineCollected};
    ++s_finalizingDepth;
}

// A script asked for the collection when the function it interrupted is the
// library's collectgarbage.
bool ScriptEntry::engineCollects(lua_State* L) {
    lua_Debug ar;
    if (!s_libraryCollect || !lua_getstack(L, 1, &ar) || !lua_getinfo(L, "f", &ar)) return false;
    const bool asked = lua_tocfunction(L, -1) == s_libraryCollect;
    lua_pop(L, 1);
    return !asked;
}

void ScriptEntry::leaveFinalizer() {
    if (s_finalizingDepth > 0) --s_finalizingDepth;
}

bool ScriptEntry::finalizing(lua_State* L) {
    for (int i = std::min(s_finalizingDepth, kMaxFinalizing) - 1; i >= 0; --i)
        if (s_finalizing[i].thread == L) return true;
    return false;
}

bool ScriptEntry::inFinalizer() { return s_finalizingDepth > 0; }

bool ScriptEntry::engineFinalizing() {
    return s_finalizingDepth > 0 && s_finalizingDepth <= kMaxFinalizing &&
           s_finalizing[s_finalizingDepth - 1].engineCollected;
}

void ScriptEntry::finalizerNotRun() {
    if (active()) ++s_finalizersNotRun;
}

void ScriptEntry::silenced(const char* text) {
    if (!text || s_silenced[0] || !unwinding()) return;
    // The first line, when it ends with the tree's message: a position and that
    // message, not the refusal of a later call or another failure.
    const size_t line = std::strcspn(text, "\n");
    const char* message = endMessage();
    const size_t length = std::strlen(message);
    if (line < length || std::strncmp(text + line - length, message, length) != 0) return;
    // The message alone names no place: a later raise in script code names it.
    if (line == length) return;
    std::snprintf(s_silenced, sizeof(s_silenced), "%.*s", static_cast<int>(line), text);
}

// Whether Lua's bound, met inside a nested entry, ends its tree: only when the
// entry began within kProbeLevels of the bound, its enclosing entries (a chain of
// deliveries, of finalizers that collect, of error handlers that send) having
// taken the rest. Met by the entry's own code further from where it began (its
// recursion, a sort's comparator, an __index function), the overflow is an
// ordinary error its pcall catches, as outside any entry: the code that catches it
// goes on from its own count, not from near the bound. So is it in a finalizer of
// a collection the engine started: that runs wherever the call it interrupted had
// got to, which no chain of the script's took there, and it is run once.
bool boundEndsTheTree() {
    if (s_entryDepth.load(std::memory_order_relaxed) <= 1 || ScriptEntry::pastDeadline() || s_entryIsRoot) return false;
    // Without the count kept (no keeper could be made at the memory limit), as the
    // bound always did.
    return !s_entryStart || nearCount(s_entryStart) >= 0;
}

void ScriptEntry::raised(lua_State* L) {
    if (!namesOverflow(L) || takeOverLuaRefusedFinalizer(L) || !boundEndsTheTree()) return;
    // Raised at the bound (200), the handler runs one nested call further.
    if (nearCount(L) > kMaxNativeCalls) end("C stack overflow", L);
}

int ScriptEntry::messageHandler(lua_State* L) {
    raised(L);
    return 1;
}

void ScriptEntry::resumeFailed(lua_State* co, int status, const char* message) {
    if (status != LUA_ERRERR && !(message && std::strstr(message, "C stack overflow"))) return;
    if (!boundEndsTheTree()) return;
    // A coroutine keeps the count of the call that raised, less its resume's: 199
    // at the bound. A resume refused at the bound left the resumer's count, 200.
    if (nearCount(co) >= kMaxNativeCalls - 1) end("C stack overflow", co);
}

void ScriptEntry::overflowed() {
    if (boundEndsTheTree()) end("C stack overflow");
}

bool ScriptEntry::pastDeadline() {
    const int depth = s_entryDepth.load(std::memory_order_relaxed);
    if (s_endedAt > 0 && depth >= s_endedAt) return true;
    if (s_overdue) return true;
    if (depth == 0) return false;
    s_overdue = s_overdueSerial.load(std::memory_order_relaxed) == s_entrySerial.load(std::memory_order_relaxed);
    return s_overdue;
}

uint64_t ScriptEntry::outermostUnderWay() {
    if (s_entryDepth.load(std::memory_order_acquire) == 0) return 0;
    return s_entrySerial.load(std::memory_order_acquire);
}

void ScriptEntry::end(const char* message, lua_State* L) {
    if (!active()) return;
    // A tree that is ending already, from its root or further out, keeps going.
    if (s_endedAt == 0 || s_rootDepth < s_endedAt) {
        std::snprintf(s_endMessage, sizeof(s_endMessage), "%s", message ? message : "script ended");
        s_endedAt = s_rootDepth;
    }
    noteStop(L ? L : s_running, 0);
    armAtOnce(nullptr);
}

void ScriptEntry::nameMemoryError(lua_State* L) {
    if (!s_refusedAt[0] || s_refusedDepth < s_entryDepth.load(std::memory_order_relaxed)) return;
    if (lua_type(L, -1) != LUA_TSTRING || std::strcmp(lua_tostring(L, -1), "not enough memory") != 0) return;
    char text[sizeof(s_refusedAt) + 32];
    std::snprintf(text, sizeof(text), "%s not enough memory", s_refusedAt);
    s_refusedAt[0] = '\0';
    // The garbage of the failed call is still there: pushed with the engine's
    // reserve.
    NativeSection section;
    const auto pushText = [](lua_State* L, void* text) { lua_pushstring(L, static_cast<const char*>(text)); };
    if (qvlb::protectedPush(L, pushText, text))
        lua_replace(L, -2);
    else
        lua_pop(L, 1);
}

int ScriptEntry::finish(lua_State* L, int status, int base, int handler) {
    m_finished = true;
    if (status == LUA_ERRMEM) nameMemoryError(L);
    // A native caller inside the tree goes on: it has the failed call's room back.
    if (status == LUA_ERRMEM && !m_outermost) memoryErrorCaught();
    if (!m_outermost || status != 0 || !pastDeadline() || !treeStopped()) return status;
    lua_settop(L, base);
    pushEndMessage(L);
    if (handler != 0) {
        lua_pushvalue(L, handler);
        lua_insert(L, -2);
        if (lua_pcall(L, 1, 1, 0) != 0) {
            lua_pop(L, 1);
            pushEndMessage(L);
        }
    }
    return LUA_ERRRUN;
}

void ScriptEntry::memoryErrorCaught() {
    // Not where Lua frees everything after (the close); an outermost entry collects
    // when it ends. Inside a finalizer too: the other finalizers the collection
    // finds wait for it (see lua_sandbox.cpp). A block larger than the limit held
    // nothing.
    if (!active() || s_closing || s_collectionsHeld || !s_refusalCurable) return;
    NativeSection section;
    LuaState::instance().collectGarbage();
    // Still full (the code that caught it holds on to what failed): the next cycle
    // follows at Lua's next safe point, once it has let go.
    if (s_graceAfterRefusal) collectInCall();
}

bool ScriptEntry::admit(lua_State* L, int argumentCount) {
    if (!active() || !pastDeadline()) return true;
    s_stoppedInTree = true;
    lua_pop(L, argumentCount);
    if (!s_refusedCall[0] && lua_isfunction(L, -1)) {
        // The function refused, by where it is defined (a native one is not named);
        // the lookup pops it.
        lua_Debug ar;
        if (lua_getinfo(L, ">S", &ar) && ar.linedefined > 0)
            std::snprintf(s_refusedCall, sizeof(s_refusedCall), "%.127s:%d: %.100s", ar.short_src, ar.linedefined,
                          endMessage());
    } else {
        lua_pop(L, 1);
    }
    lua_pushlightuserdata(L, &s_refusedKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    armAtOnce(L);
    return false;
}

NativeSection::NativeSection() : m_previous(s_nativeDepth) {
    s_nativeDepth = s_entryDepth.load(std::memory_order_relaxed);
}

NativeSection::~NativeSection() { s_nativeDepth = m_previous; }

bool NativeSection::active() {
    return s_nativeDepth >= 0 && s_nativeDepth == s_entryDepth.load(std::memory_order_relaxed);
}

bool ScriptEntry::active() { return s_entryDepth.load(std::memory_order_relaxed) > 0; }

int ScriptEntry::raiseTimeout(lua_State* L) { return raiseTimeoutAt(L, 1); }

int LuaState::errorFunction(lua_State* L) {
    ScriptEntry::raised(L);
    const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
    // A nested call of an entry that is ending: the outermost entry reports.
    if (s_entryDepth.load(std::memory_order_relaxed) > 1 && ScriptEntry::pastDeadline()) {
        ScriptEntry::silenced(text);
        return 0;
    }
    dbg::print("%s", text);
    return 0;
}

int LuaState::panic(lua_State* L) {
    // The process ends after this line: the counts of the frame's repeated reports first.
    qvlb::endReportRepeats();
    if (lua_type(L, -1) == LUA_TSTRING)
        dbg::print("error: lua error in unprotected environment: %s", lua_tostring(L, -1));
    else
        dbg::print("error: unknown lua error in unprotected environment");
    return 0;
}

void LuaState::reportError(const char* text) { dbg::print("%s", text); }

int LuaState::moduleLoader(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    char lastTried[1024];
    lastTried[0] = '\0';
    ModuleResult result = ModuleResult::NotFound;
    bool failed = false;
    try {
        result = findModule(L, name, lastTried, sizeof(lastTried));
    } catch (const std::exception&) {
        failed = true;
    }
    // Raised outside the catch block: the exception object must be gone first.
    if (failed) return luaL_error(L, "lua: error loading module '%s':\n\tthe file could not be read", name);
    switch (result) {
        case ModuleResult::Loaded: return 1;
        case ModuleResult::NotFound:
            lua_pushfstring(L, "lua: file not found, last file tried: \"%s\"", lastTried);
            return 1;
        case ModuleResult::BinaryRefused:
            return luaL_error(L, "lua: error loading module '%s':\n\t%s: precompiled chunk from an unverified scheme",
                              name, lastTried);
        case ModuleResult::LoadFailed: break;
    }
    return luaL_error(L, "lua: error loading module '%s':\n\t%s", name, lua_tostring(L, -1));
}

bool LuaState::openLibrary(lua_CFunction open) {
    lua_pushcfunction(state, errorFunction);
    const int handler = lua_gettop(state);
    lua_pushcfunction(state, open);
    const bool ok = lua_pcall(state, 0, 0, handler) == 0;
    lua_settop(state, handler - 1);
    return ok;
}

bool LuaState::pcallReporting(int errorFunctionIndex) {
    const int status = qvlb::detail::scriptCall(state, 0, 0, errorFunctionIndex);
    if (status == 0) return true;
    if (ScriptEntry::unwinding()) {
        lua_pop(state, 1);
        return false;
    }
    // The handler runs only for errors raised by code; out of memory, or an error
    // in the handler itself, reach here without it.
    if (errorFunctionIndex != 0 && status == LUA_ERRRUN) {
        // The handler wrote the log; the error value is left for the caller's pop.
        lua_pop(state, 1);
        return false;
    }
    // Lua 5.1 keeps no stack level to name once the call has returned, and a
    // runtime error's message already starts with its position: the message alone.
    const char* report = "";
    if (lua_type(state, -1) == LUA_TSTRING) report = lua_tostring(state, -1);
    dbg::print("%s", report);
    lua_pop(state, 1);
    return false;
}

bool LuaState::runString(const char* text) {
    if (!state || !text) return false;
    // Kept in the registry: nothing here may allocate outside a protected call.
    qvlb::detail::pushSharedFunction(state, errorFunction);
    const int handler = lua_gettop(state);
    bool ok = false;
    bool loaded = false;
    {
        // Compiling is held to the limit like running; the run is an entry of its own.
        ScriptEntry entry;
        loaded = luaL_loadstring(state, text) == 0;
    }
    if (loaded) {
        ok = pcallReporting(handler);
    } else {
        // A load error is not seen by the handler: write it here.
        errorFunction(state);
    }
    lua_settop(state, handler - 1);
    return ok;
}

// Runs `fn` with one integer argument and one result under the error function;
// answers the result, 0 on failure.
int LuaState::callCollector(lua_CFunction fn, int argument) {
    if (!state) return 0;
    qvlb::detail::pushSharedFunction(state, errorFunction);
    const int handler = lua_gettop(state);
    qvlb::detail::pushSharedFunction(state, fn);
    lua_pushinteger(state, argument);
    int result = 0;
    {
        ScriptEntry entry;
        const int status = entry.finish(state, lua_pcall(state, 1, 1, handler), handler, handler);
        if (status == 0)
            result = static_cast<int>(lua_tointeger(state, -1));
        else if (status != LUA_ERRRUN)
            errorFunction(state);
    }
    lua_settop(state, handler - 1);
    // Lua restarts its collector at the end of every cycle it finishes: stopped by
    // the frame loop, it stays stopped.
    if (s_collectorStopped && state) lua_gc(state, LUA_GCSTOP, 0);
    return result;
}

int LuaState::collectGarbage() { return callCollector(gcCollect, 0); }

void LuaState::collectForRoom(int times) {
    if (!state || heapKnownFull()) return;
    const size_t before = s_memoryInUse;
    for (int i = 0; i < times; ++i) collectGarbage();
    s_heapFull = before < s_memoryInUse || before - s_memoryInUse < s_memoryLimit / 16;
    s_lowSinceFull = s_memoryInUse;
}

void LuaState::stopGarbageCollector() {
    if (!state) return;
    lua_gc(state, LUA_GCSTOP, 0);
    s_collectorStopped = true;
}

void LuaState::restartGarbageCollector() {
    if (!state) return;
    lua_gc(state, LUA_GCRESTART, 0);
    s_collectorStopped = false;
}

void LuaState::stepGarbageCollector(int stepSize) {
    // A finalizer that fails would otherwise end the process: Lua runs __gc
    // unprotected.
    callCollector(gcStep, stepSize);
}

bool LuaState::initialize(bool registerBindings) {
    if (initialized) return true;
    state = lua_newstate(&allocate, nullptr);
    if (!state) {
        dbg::print("LuaState::initialize - Unable to create new Lua state");
        return false;
    }
    watchState(true);
    s_stateThread.store(std::this_thread::get_id());

    const lua_CFunction libraries[] = {luaopen_base, luaopen_table, luaopen_string,
                                       luaopen_math, luaopen_os,    luaopen_package};
    bool ok = true;
    for (lua_CFunction open : libraries) {
        if (!(ok = openLibrary(open))) break;
    }
    if (ok) {
        lua_getglobal(state, "collectgarbage");
        s_libraryCollect = lua_tocfunction(state, -1);
        lua_pop(state, 1);
        lua_atpanic(state, panic);
        qvlb::setCallErrorReportFunction(&reportError);
        qvlb::setBindErrorReportFunction(&reportError);

        ok = runString(
                 "dofile = nil\nloadfile = nil\nload = nil\nos.execute = nil\nos.exit = nil\n"
                 "os.getenv = nil\nos.remove = nil\nos.rename = nil\nos.setlocale = nil\n"
                 "os.tmpname = nil\n") &&
             runString("package.path = [[?.lua;?.luc]]") && runString("package.loaders = {}");
    }
    if (ok) {
        lua_pushcfunction(state, errorFunction);
        const int handler = lua_gettop(state);
        ok = luaL_loadstring(state, "table.insert(package.loaders, 1, ...)") == 0;
        if (ok) {
            lua_pushcfunction(state, moduleLoader);
            ok = lua_pcall(state, 1, 0, handler) == 0;
        }
        lua_settop(state, handler - 1);
    }
    ok = ok && runString("function print(...)\nend") && installSandbox(state);
    if (ok) {
        // Made now, while memory is plentiful: later pushes only look them up.
        for (lua_CFunction fn :
             {errorFunction, gcStep, gcCollect, probe, ScriptEntry::messageHandler, qvlb::detail::traceback}) {
            qvlb::detail::pushSharedFunction(state, fn);
            lua_pop(state, 1);
        }
        // The threads that measure and keep counts of nested native calls; the probe
        // goes down once now, so that its stack has grown while memory is plentiful.
        lua_pushlightuserdata(state, &s_probeThreadKey);
        s_probeThread = lua_newthread(state);
        lua_rawset(state, LUA_REGISTRYINDEX);
        lua_pushlightuserdata(state, &s_keepersKey);
        lua_createtable(state, 0, 0);
        s_keeperMaker = lua_newthread(state);
        lua_rawseti(state, -2, 0);
        lua_rawset(state, LUA_REGISTRYINDEX);
        s_keeperCount = 0;
        s_keepersInUse = 0;
        nearCount(state);
        qvlb::detail::makeSharedFunctions(state);
        lua_pushlightuserdata(state, &s_refusedKey);
        lua_pushliteral(state, "script timeout: a call nested in an entry that is ending");
        lua_rawset(state, LUA_REGISTRYINDEX);
        lua_pushlightuserdata(state, &s_timeoutKey);
        lua_pushliteral(state, "script timeout");
        lua_rawset(state, LUA_REGISTRYINDEX);
    }
    if (!ok) {
        dbg::print("LuaState::initialize - Unable to open the Lua libraries");
        s_stateThread.store(std::thread::id());
        lua_close(state);
        state = nullptr;
        initialized = false;
        return false;
    }
    initialized = true;
    if (!registerBindings) return true;

    registerMathBindings(state);
    registerAnalyticsBindings(state);
    getOnRegisterBindingsEvent().fire(this);
    return true;
}

bool LuaState::closing() { return s_closing; }

bool LuaState::onStateThread() {
    const std::thread::id owner = s_stateThread.load(std::memory_order_relaxed);
    return owner == std::thread::id() || owner == std::this_thread::get_id();
}

void LuaState::shutdown() {
    if (state) {
        // The finalizers that run here, queued or run by the close, are script code
        // like any other: under one entry and its deadline, so that one that loops
        // cannot hang the process's exit. The watchdog arms the coroutines they run
        // on; the state itself is no longer watched, as it goes away meanwhile.
        ScriptEntry entry;
        // What collections off this thread left for it, while its references can
        // still be released.
        qvlb::runDeferredDestructions();
        watchState(false);
        s_closing = true;
        lua_close(state);
        s_closing = false;
        s_probeThread = nullptr;
        s_keeperMaker = nullptr;
        s_keeperCount = 0;
        s_keepersInUse = 0;
        qvlb::detail::forgetBlocksMadeWhileClosing();
        state = nullptr;
        s_stateThread.store(std::thread::id());
        // Nothing is left to collect when the entry ends.
        s_refusedAtLimit = false;
        s_collectorStopped = false;
        s_collectingInCall = false;
        // The count of the close's finalizers' repeated reports: nothing comes after.
        qvlb::endReportRepeats();
    }
    state = nullptr;
    initialized = false;
}

}  // namespace engine::lua
