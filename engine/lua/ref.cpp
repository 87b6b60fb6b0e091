#include "engine/lua/ref.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "engine/foundation/murmur_hash.h"
#include "engine/foundation/test_hooks.h"
#include "engine/lua/lua_private.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/script_pass.h"

namespace qvlb {
namespace {

void putsReport(const char* text) { std::puts(text); }

ReportFunction s_callErrorReport = &putsReport;
ReportFunction s_bindErrorReport = &putsReport;

// The call error reports of the frame under way: each one written, kept with how
// many times it came again since, unwritten, whatever came between. Fixed buffers:
// reports come from finalizers, where nothing may throw. Any thread may end the
// frame's reports (the exit of a second interrupt); the lock is held only while
// lines are written.
struct SeenReport {
    uint32_t hash;
    uint32_t offset;
    uint32_t length;
    int repeats;
};
// Longer reports, and those past the room below, are each written: none is lost.
constexpr size_t kMaxKeptReport = 2048;
constexpr int kMaxSeenReports = 256;
constexpr size_t kSeenTextBytes = size_t(64) << 10;
SeenReport s_seen[kMaxSeenReports];
int s_seenCount = 0;
char s_seenText[kSeenTextBytes];
size_t s_seenTextUsed = 0;
// Some report is kept, for a look without the lock.
std::atomic<bool> s_reportsKept{false};

// Never destroyed: the reports may end during the process's exit.
std::recursive_timed_mutex& reportsMutex() {
    static std::recursive_timed_mutex& s_mutex = *new std::recursive_timed_mutex;
    return s_mutex;
}

// With the lock: the kept report that `text` repeats, or null.
SeenReport* seenBefore(const char* text, size_t length, uint32_t hash) {
    for (int i = 0; i < s_seenCount; ++i) {
        SeenReport& seen = s_seen[i];
        if (seen.hash == hash && seen.length == length && std::memcmp(s_seenText + seen.offset, text, length) == 0)
            return &seen;
    }
    return nullptr;
}

// One line of a kept report: [begin, begin + length).
struct ReportLine {
    const char* begin;
    size_t length;
};

// The line that starts at `begin`, up to its line break or `end`.
ReportLine lineAt(const char* begin, const char* end) {
    const void* stop = std::memchr(begin, '\n', static_cast<size_t>(end - begin));
    return {begin, static_cast<size_t>((stop ? static_cast<const char*>(stop) : end) - begin)};
}

// The line after `line`; an empty one at `end` when there is none.
ReportLine nextLine(ReportLine line, const char* end) {
    const char* after = line.begin + line.length;
    return lineAt(after < end ? after + 1 : end, end);
}

// With the lock: where the traceback of kept report `i` parts from those of the
// other kept reports with its first line (one failing function reached from two
// callers: the caller's line); empty when none shares its first line, or when its
// traceback ends before it parts.
ReportLine partingLine(int i) {
    const SeenReport& own = s_seen[i];
    const char* ownEnd = s_seenText + own.offset + own.length;
    const ReportLine ownFirst = lineAt(s_seenText + own.offset, ownEnd);
    ReportLine parting{};
    size_t deepest = 0;
    for (int j = 0; j < s_seenCount; ++j) {
        const SeenReport& other = s_seen[j];
        if (j == i) continue;
        const char* otherEnd = s_seenText + other.offset + other.length;
        ReportLine a = ownFirst;
        ReportLine b = lineAt(s_seenText + other.offset, otherEnd);
        if (a.length != b.length || std::memcmp(a.begin, b.begin, a.length) != 0) continue;
        // The first line of the tracebacks that differs, counted from the first line.
        size_t depth = 0;
        while (a.begin < ownEnd && a.length == b.length && std::memcmp(a.begin, b.begin, a.length) == 0) {
            a = nextLine(a, ownEnd);
            b = nextLine(b, otherEnd);
            ++depth;
        }
        if (depth >= deepest) {
            deepest = depth;
            parting = a.begin < ownEnd ? a : ReportLine{};
        }
    }
    // Its heading is no place: the first frame under it is.
    static constexpr char kHeading[] = "stack traceback:";
    if (parting.length == sizeof(kHeading) - 1 && std::memcmp(parting.begin, kHeading, parting.length) == 0)
        parting = nextLine(parting, ownEnd);
    // A traceback's lines start with a tab.
    while (parting.length != 0 && (*parting.begin == '\t' || *parting.begin == ' ')) {
        ++parting.begin;
        --parting.length;
    }
    return parting;
}

// With the lock: the count of each kept report's repeats, if any, as one line (the
// report's first line, without its traceback), in the order they were first made;
// the next report is written whatever it says. Reports that share their first line
// (one failing function reached from two callers) each add the line of their
// traceback where they part, so that their counts read apart.
void endReportsLocked() {
    for (int i = 0; i < s_seenCount; ++i) {
        const SeenReport& seen = s_seen[i];
        if (seen.repeats == 0) continue;
        const char* report = s_seenText + seen.offset;
        const int firstLine = static_cast<int>(std::strcspn(report, "\n"));
        const ReportLine from = partingLine(i);
        char text[2 * kMaxKeptReport + 48];
        if (from.length != 0)
            std::snprintf(text, sizeof(text), "%.*s (%d more time%s, from %.*s)", firstLine, report, seen.repeats,
                          seen.repeats == 1 ? "" : "s", static_cast<int>(from.length), from.begin);
        else
            std::snprintf(text, sizeof(text), "%.*s (%d more time%s)", firstLine, report, seen.repeats,
                          seen.repeats == 1 ? "" : "s");
        s_callErrorReport(text);
    }
    s_seenCount = 0;
    s_seenTextUsed = 0;
    s_reportsKept.store(false, std::memory_order_release);
}

#if ENGINE_TESTING
const bool s_resetHookAdded = (engine::testing::addResetHook("qvlb report functions",
                                                             [] {
                                                                 s_callErrorReport = &putsReport;
                                                                 s_bindErrorReport = &putsReport;
                                                                 s_seenCount = 0;
                                                                 s_seenTextUsed = 0;
                                                                 s_reportsKept.store(false);
                                                             }),
                               true);
#endif

int equalValues(lua_State* L) {
    lua_pushboolean(L, lua_equal(L, 1, 2));
    return 1;
}

int indexField(lua_State* L) {
    lua_gettable(L, 1);
    return 1;
}

// Answers Lua equality of the two values on top (left in place). Only tables and
// userdata of one type can run __eq; that runs protected, since a failing
// metamethod outside a protected call would end the process.
bool equalOnTop(lua_State* L) {
    if (lua_rawequal(L, -2, -1)) return true;
    int type = lua_type(L, -2);
    if (type != lua_type(L, -1) || (type != LUA_TTABLE && type != LUA_TUSERDATA)) return false;
    int top = lua_gettop(L);
    detail::pushSharedFunction(L, equalValues);
    lua_pushvalue(L, top - 1);
    lua_pushvalue(L, top);
    bool equal = false;
    if (detail::scriptCall(L, 2, 1, 0) == 0) {
        equal = lua_toboolean(L, -1);
    } else {
        reportCallError(formatLuaError(L));
    }
    lua_settop(L, top);
    return equal;
}

}  // namespace

namespace detail {

namespace {

// scriptCall on a new thread of L's state: the function, its arguments and a copy
// of the handler go there, and its results or error value come back, where
// lua_pcall leaves them on L.
int callOnThreadOfItsOwn(lua_State* L, int argumentCount, int resultCount, int handler) {
    const int base = lua_gettop(L) - argumentCount - 1;
    {
        // Native code the call reaches pushes on L again (a callback kept on it, a
        // delivery) while no function of L's runs to grow its stack: it gets the room
        // a native function gets, as Lua gives one.
        engine::lua::NativeSection section;
        if (!lua_checkstack(L, LUA_MINSTACK + 2)) {
            lua_settop(L, base);
            engine::lua::ScriptEntry::overflowed();
            lua_pushliteral(L, "C stack overflow");
            return LUA_ERRRUN;
        }
    }
    lua_State* thread = lua_newthread(L);
    // Below the function: kept while it runs, and out of the way of the results.
    lua_insert(L, base + 1);
    if (handler != 0)
        lua_pushvalue(L, handler);
    else
        pushSharedFunction(L, engine::lua::ScriptEntry::messageHandler);
    lua_xmove(L, thread, 1);
    lua_xmove(L, thread, argumentCount + 1);
    int status;
    {
        // A thread of its own: the entry carries the count of nested native calls
        // of the code that runs now into it.
        engine::lua::ScriptEntry entry(thread, true);
        status = entry.finish(thread, lua_pcall(thread, argumentCount, resultCount, 1), 1, 1);
    }
    const int count = lua_gettop(thread) - 1;
    if (count > 1) lua_checkstack(L, count);
    lua_xmove(thread, L, count);
    lua_remove(L, base + 1);
    return status;
}

int callAdmitted(lua_State* L, int argumentCount, int resultCount, int handler) {
    if (!engine::lua::ScriptEntry::admit(L, argumentCount)) return LUA_ERRRUN;
    // Hooks are off on L (a collection there runs a finalizer): the deadline could
    // not stop the call.
    if (engine::lua::ScriptEntry::finalizing(L)) return callOnThreadOfItsOwn(L, argumentCount, resultCount, handler);
    const int base = lua_gettop(L) - argumentCount - 1;
    if (handler != 0) {
        engine::lua::ScriptEntry entry(L);
        return entry.finish(L, lua_pcall(L, argumentCount, resultCount, handler), base, handler);
    }
    // Every failure passes a message handler where it is raised, which tells Lua's
    // bound on nested native calls from a script's error with its words.
    pushSharedFunction(L, engine::lua::ScriptEntry::messageHandler);
    lua_insert(L, base + 1);
    int status;
    {
        engine::lua::ScriptEntry entry(L);
        status = entry.finish(L, lua_pcall(L, argumentCount, resultCount, base + 1), base + 1, 0);
    }
    lua_remove(L, base + 1);
    return status;
}

}  // namespace

int scriptCall(lua_State* L, int argumentCount, int resultCount, int handler) {
    // A call of a frame's script work: one that is stopped is its pass's list's.
    const engine::lua::ScriptPass::Call call = engine::lua::ScriptPass::beforeCall();
    const int status = callAdmitted(L, argumentCount, resultCount, handler);
    engine::lua::ScriptPass::afterCall(call, L, status);
    return status;
}

void pushSharedFunction(lua_State* L, lua_CFunction fn) {
    void* key = reinterpret_cast<void*>(fn);
    lua_pushlightuserdata(L, key);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_isnil(L, -1)) return;
    lua_pop(L, 1);
    lua_pushcfunction(L, fn);
    lua_pushlightuserdata(L, key);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

int traceback(lua_State* L) {
    engine::lua::ScriptEntry::raised(L);
    if (!lua_isstring(L, 1)) {
        lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
        lua_replace(L, 1);
    }
    lua_settop(L, 1);
    lua_Debug ar;
    // Level 0 is this handler. An error seen with no level above it (a call the
    // engine ended after its function returned) is its message alone.
    for (int level = 1; lua_getstack(L, level, &ar); ++level) {
        if (level == 1) lua_pushliteral(L, "\nstack traceback:");
        if (level > 16) {
            lua_pushliteral(L, "\n\t...");
            lua_concat(L, lua_gettop(L));
            break;
        }
        lua_getinfo(L, "Snl", &ar);
        if (ar.currentline > 0)
            lua_pushfstring(L, "\n\t%s:%d: in ", ar.short_src, ar.currentline);
        else
            lua_pushfstring(L, "\n\t%s: in ", ar.short_src);
        if (*ar.namewhat)
            lua_pushfstring(L, "function '%s'", ar.name);
        else if (*ar.what == 'm')
            lua_pushliteral(L, "main chunk");
        else if (*ar.what == 'C')
            lua_pushliteral(L, "?");
        else
            lua_pushfstring(L, "function <%s:%d>", ar.short_src, ar.linedefined);
        lua_concat(L, lua_gettop(L));
    }
    return 1;
}

bool protectedCall(lua_State* L, int argumentCount) {
    int base = lua_gettop(L) - argumentCount;
    if (argumentCount < 0 || base < 1) return false;
    pushSharedFunction(L, traceback);
    lua_insert(L, base);
    return finishCall(L, base, scriptCall(L, argumentCount, 0, base));
}

bool finishCall(lua_State* L, int handler, int status) {
    const char* text = status == 0 ? nullptr : formatLuaError(L);
    // Drops the handler, and an error value formatLuaError left behind.
    lua_settop(L, handler - 1);
    if (text) reportCallError(text);
    return status == 0;
}

void pushField(lua_State* L, int ref, const char* name) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    if (lua_istable(L, -1)) {
        if (!lua_getmetatable(L, -1)) {
            // Plain table: nothing can run or fail.
            lua_getfield(L, -1, name);
            lua_remove(L, -2);
            return;
        }
        lua_pop(L, 1);
    }
    const int top = lua_gettop(L) - 1;
    pushSharedFunction(L, indexField);
    lua_insert(L, -2);
    lua_pushstring(L, name);
    if (scriptCall(L, 2, 1, 0) != 0) {
        reportCallError(formatLuaError(L));
        lua_settop(L, top);
        lua_pushnil(L);
    }
}

}  // namespace detail

void pushErrorHandler(lua_State* L) { detail::pushSharedFunction(L, detail::traceback); }

int callScript(lua_State* L, int argumentCount, int resultCount, int handler) {
    return detail::scriptCall(L, argumentCount, resultCount, handler);
}

namespace {

// References released since the registry was last looked over, in every state.
std::atomic<size_t> s_released{0};
// Fewer releases than this leave the registry alone: looking it over walks its
// free slots.
constexpr size_t kReleasesBeforeTrim = size_t(1) << 14;
// Keys of the registry's hash part the trim fills to make Lua resize the table:
// negative numbers, which references never are. A hash part with more room than
// this is left as it is (the resize would size it for them all).
constexpr int kMostTrimKeys = 1 << 12;

struct TrimKeys {
    int inserted = 0;
};

size_t heapBytes(lua_State* L) {
    return static_cast<size_t>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + static_cast<size_t>(lua_gc(L, LUA_GCCOUNTB, 0));
}

// Protected: a resize may fail at the memory limit. Lua resizes a table only when a
// new key finds its hash part full, and inserting a number into a free node
// allocates nothing: the first insertion that changes the heap's size resized it.
int fillUntilResized(lua_State* L) {
    auto* keys = static_cast<TrimKeys*>(lua_touserdata(L, 1));
    while (keys->inserted < kMostTrimKeys) {
        const size_t before = heapBytes(L);
        lua_pushinteger(L, -(keys->inserted + 1));
        lua_pushboolean(L, 1);
        lua_rawset(L, LUA_REGISTRYINDEX);
        ++keys->inserted;
        if (heapBytes(L) != before) break;
    }
    return 0;
}

}  // namespace

namespace detail {

void releaseReference(lua_State* L, int reference) {
    if (reference <= 0) return;
    luaL_unref(L, LUA_REGISTRYINDEX, reference);
    s_released.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace detail

void trimReferences(lua_State* L) {
    const size_t released = s_released.load(std::memory_order_relaxed);
    if (!L || released < kReleasesBeforeTrim) return;
    // luaL_ref chains the free slots from slot 0, each holding the next one's
    // number: they keep the registry's array as long as it ever was.
    const size_t extent = lua_objlen(L, LUA_REGISTRYINDEX);
    if (released < extent / 4) return;
    s_released.store(0, std::memory_order_relaxed);
    auto slotAt = [L](int index) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, index);
        const int slot = static_cast<int>(lua_tointeger(L, -1));
        lua_pop(L, 1);
        return slot;
    };
    size_t free = 0;
    for (int slot = slotAt(0); slot > 0 && free <= extent; slot = slotAt(slot)) ++free;
    if (free < extent / 2) return;
    // Emptied, the free slots leave the array free to shrink to what is still
    // referenced; luaL_ref then takes a slot past the end of what is held (Lua's
    // length of the registry), never one that is.
    int slot = slotAt(0);
    lua_pushnil(L);
    lua_rawseti(L, LUA_REGISTRYINDEX, 0);
    while (slot > 0) {
        const int next = slotAt(slot);
        // Stores nil in place: allocates nothing.
        lua_pushnil(L);
        lua_rawseti(L, LUA_REGISTRYINDEX, slot);
        slot = next;
    }
    TrimKeys keys;
    // At the memory limit the resize fails and leaves the array as it was.
    if (lua_cpcall(L, &fillUntilResized, &keys) != 0) lua_pop(L, 1);
    for (int i = 0; i < keys.inserted; ++i) {
        lua_pushinteger(L, -(i + 1));
        lua_pushnil(L);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
}

lua_State* anchorThread(lua_State* L) {
    lua_State* main = engine::lua::LuaState::instance().state;
    if (!L || L == main || !main) return L;
    // Threads of one state share its registry.
    return lua_topointer(L, LUA_REGISTRYINDEX) == lua_topointer(main, LUA_REGISTRYINDEX) ? main : L;
}

Ref::Ref(const Ref& other) : L(other.L) {
    if (!L) return;
    other.push(L);
    ref = detail::takeReference(L);
}

Ref& Ref::operator=(const Ref& other) {
    // Referenced before releasing, so self-assignment keeps the value.
    int newRef = LUA_NOREF;
    if (other.L) {
        other.push(other.L);
        newRef = detail::takeReference(other.L);
    }
    if (L) detail::releaseReference(L, ref);
    L = other.L;
    ref = newRef;
    return *this;
}

Ref& Ref::operator=(Ref&& other) noexcept {
    if (this == &other) return *this;
    if (L) detail::releaseReference(L, ref);
    L = std::exchange(other.L, nullptr);
    ref = std::exchange(other.ref, LUA_NOREF);
    return *this;
}

Ref::~Ref() {
    if (L) detail::releaseReference(L, ref);
}

bool Ref::operator==(const Ref& other) const {
    if (!L && !other.L) return true;
    lua_State* state = L ? L : other.L;
    push(state);
    other.push(state);
    bool equal = equalOnTop(state);
    lua_pop(state, 2);
    return equal;
}

void Ref::push(lua_State* state) const {
    if (L)
        lua_rawgeti(state, LUA_REGISTRYINDEX, ref);
    else
        lua_pushnil(state);
}

Table::Table(lua_State* state) {
    if (!state) return;
    lua_createtable(state, 0, 0);
    ref = detail::takeReference(state);
    L = anchorThread(state);
}

const Table::iterator& Table::end() const {
    static const iterator s_end;
    return s_end;
}

Table::iterator::iterator(const Table& t) : table(t) {
    lua_State* L = table.L;
    if (!L) return;
    table.push(L);
    if (lua_istable(L, -1)) {
        lua_pushnil(L);
        if (lua_next(L, -2)) {
            // luaL_ref pops: the value first, then the key.
            value = Ref(L, detail::takeReference(L));
            key = Ref(L, detail::takeReference(L));
        }
    }
    lua_pop(L, 1);
}

Table::iterator& Table::iterator::operator++() {
    if (key.empty()) return *this;
    lua_State* L = table.L;
    table.push(L);
    key.push(L);
    if (lua_next(L, -2)) {
        value = Ref(L, detail::takeReference(L));
        key = Ref(L, detail::takeReference(L));
    } else {
        value = Ref();
        key = Ref();
    }
    lua_pop(L, 1);
    return *this;
}

bool Table::iterator::operator==(const iterator& other) const {
    if (key != other.key || value != other.value) return false;
    return table.empty() || other.table.empty() || table == other.table;
}

Function Table::getFunction(const char* name) const {
    if (!L) return Function();
    detail::pushField(L, ref, name);
    if (lua_isfunction(L, -1)) return Function(L, detail::takeReference(L));
    lua_pop(L, 1);
    return Function();
}

bool Table::tryGetTable(Table& out, const char* name) const {
    if (!L) return false;
    detail::pushField(L, ref, name);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    out = Table(L, detail::takeReference(L));
    return true;
}

Table globals(lua_State* L) {
    if (!L) return Table();
    lua_getfield(L, LUA_GLOBALSINDEX, "_G");
    return Table(L, detail::takeReference(L));
}

bool Function::pcall(int argumentCount) const {
    if (!L) return false;
    return detail::protectedCall(L, argumentCount);
}

bool Function::operator()() const {
    if (!L) return false;
    push(L);
    return pcall(0);
}

const char* formatLuaError(lua_State* L) {
    // The message of a runtime error already starts with "chunkname:line:", and by
    // the time a protected call has returned no stack level is left to name.
    static char s_buffer[1024];
    s_buffer[0] = '\0';
    if (lua_isstring(L, -1)) {
        std::snprintf(s_buffer, sizeof(s_buffer), "%s", lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    return s_buffer;
}

ReportFunction setCallErrorReportFunction(ReportFunction report) {
    return std::exchange(s_callErrorReport, report ? report : &putsReport);
}

ReportFunction setBindErrorReportFunction(ReportFunction report) {
    return std::exchange(s_bindErrorReport, report ? report : &putsReport);
}

void reportCallError(const char* text) {
    // A failure of a call nested in an entry that is ending is that entry's: it
    // reports once, for the whole tree.
    if (engine::lua::ScriptEntry::unwinding()) {
        engine::lua::ScriptEntry::silenced(text);
        return;
    }
    const size_t length = std::strlen(text);
    const uint32_t hash = engine::murmurHash3(text, length, 0);
    std::lock_guard<std::recursive_timed_mutex> lock(reportsMutex());
    if (SeenReport* seen = seenBefore(text, length, hash)) {
        if (seen->repeats < INT_MAX) ++seen->repeats;
        return;
    }
    s_callErrorReport(text);
    if (length >= kMaxKeptReport || s_seenCount == kMaxSeenReports || length + 1 > kSeenTextBytes - s_seenTextUsed)
        return;
    std::memcpy(s_seenText + s_seenTextUsed, text, length + 1);
    s_seen[s_seenCount++] = {hash, static_cast<uint32_t>(s_seenTextUsed), static_cast<uint32_t>(length), 0};
    s_seenTextUsed += length + 1;
    s_reportsKept.store(true, std::memory_order_release);
}

void endReportRepeats() {
    if (!s_reportsKept.load(std::memory_order_acquire)) return;
    // Held only while lines are written: a writer stuck on a full pipe must not
    // keep a second interrupt from ending the process.
    std::unique_lock<std::recursive_timed_mutex> lock(reportsMutex(), std::chrono::seconds(1));
    if (lock.owns_lock()) endReportsLocked();
}

void reportBindError(const char* text) { s_bindErrorReport(text); }

bool callMethod(const Table& table, const char* method, int (*pushArguments)(lua_State*, void*), void* context) {
    lua_State* L = table.L;
    if (!L) return false;
    // The handler goes below the function at once: no insertion later.
    const int handler = lua_gettop(L) + 1;
    detail::pushSharedFunction(L, detail::traceback);
    detail::pushField(L, table.ref, method);
    if (!lua_isfunction(L, -1)) {
        lua_settop(L, handler - 1);
        return false;
    }
    table.push(L);
    int count = pushArguments ? pushArguments(L, context) : 0;
    return detail::finishCall(L, handler, detail::scriptCall(L, 1 + count, 0, handler));
}

// ---- MethodCaller ----

MethodCaller::MethodCaller(lua_State* state, const char* method) : L(state), m_method(method) {
    m_handler = lua_gettop(L) + 1;
    detail::pushSharedFunction(L, detail::traceback);
    lua_pushstring(L, method);
}

MethodCaller::~MethodCaller() {
    if (lua_gettop(L) >= m_handler) lua_settop(L, m_handler - 1);
}

bool MethodCaller::rawLookup() {
    // Metatable chains are short; a cycle of "__index" tables ends here too.
    constexpr int kMaxDepth = 16;
    // The table searched now goes above the one asked.
    lua_pushvalue(L, -1);
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        lua_pushvalue(L, m_handler + 1);
        lua_rawget(L, -2);
        if (!lua_isnil(L, -1) || !lua_getmetatable(L, -2)) {
            // The value found, or nil with no metatable to go on with.
            lua_replace(L, -3);
            lua_pop(L, 1);
            return true;
        }
        // Stack: asked, searched, nil, metatable.
        lua_pushliteral(L, "__index");
        lua_rawget(L, -2);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 5);
            lua_pushnil(L);
            return true;
        }
        if (!lua_istable(L, -1)) {
            lua_pop(L, 4);
            return false;
        }
        lua_replace(L, -4);
        lua_pop(L, 2);
    }
    lua_pop(L, 1);
    return false;
}

bool MethodCaller::call(const Table& table, int (*pushArguments)(lua_State*, void*), void* context) {
    if (!table.L || table.L != L) return callMethod(table, m_method, pushArguments, context);
    const int top = lua_gettop(L);
    // Something below cut the stack under the slots: the ordinary call then.
    if (top <= m_handler || lua_tocfunction(L, m_handler) != &detail::traceback)
        return callMethod(table, m_method, pushArguments, context);
    lua_rawgeti(L, LUA_REGISTRYINDEX, table.ref);
    if (!lua_istable(L, -1) || !rawLookup()) {
        lua_settop(L, top);
        detail::pushField(L, table.ref, m_method);
    }
    if (!lua_isfunction(L, -1)) {
        lua_settop(L, top);
        return false;
    }
    table.push(L);
    const int count = pushArguments ? pushArguments(L, context) : 0;
    const int status = detail::scriptCall(L, 1 + count, 0, m_handler);
    const char* text = status == 0 ? nullptr : formatLuaError(L);
    lua_settop(L, top);
    if (text) reportCallError(text);
    return status == 0;
}

}  // namespace qvlb
