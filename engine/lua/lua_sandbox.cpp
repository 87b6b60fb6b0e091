#include "engine/lua/lua_sandbox.h"

#include <pthread.h>

#include <atomic>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/lua/lua_private.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/ref.h"

// Everything in this file runs as Lua library code: it raises Lua errors, so no
// object with a destructor may live here.

namespace engine::lua {
namespace {

long s_patternStepLimit = 200'000'000;

// Registry key of Lua's "error in error handling", kept so that answering it
// allocates nothing.
char s_errorInErrorHandlingKey;

// Raises Lua's own out-of-memory error text, without a position.
int raiseNoMemory(lua_State* L) {
    lua_pushliteral(L, "not enough memory");
    return lua_error(L);
}

// An integer argument that must be representable as int.
int checkIntArgument(lua_State* L, int arg) {
    lua_Number n = luaL_checknumber(L, arg);
    if (!(n >= -2147483647.0 && n <= 2147483647.0)) return luaL_argerror(L, arg, "number out of range");
    return static_cast<int>(n);
}

int optIntArgument(lua_State* L, int arg, int fallback) {
    return lua_isnoneornil(L, arg) ? fallback : checkIntArgument(L, arg);
}

// ---------------------------------------------------------------------------------
// Base library

// Binary chunks bypass the compiler, and the interpreter trusts them: only the
// module loader, and only from a verified scheme, may load them.
int checkedLoadstring(lua_State* L) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    const char* chunkName = luaL_optstring(L, 2, text);
    if (length > 0 && text[0] == LUA_SIGNATURE[0]) {
        lua_pushnil(L);
        lua_pushliteral(L, "attempt to load a binary chunk");
        return 2;
    }
    if (luaL_loadbuffer(L, text, length, chunkName) == 0) return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

// The library's unpack computes the count in int arithmetic, which overflows on
// huge ranges and then pushes past the stack.
int checkedUnpack(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    const int first = optIntArgument(L, 2, 1);
    const int last = lua_isnoneornil(L, 3) ? static_cast<int>(lua_objlen(L, 1)) : checkIntArgument(L, 3);
    if (first > last) return 0;
    const long long count = static_cast<long long>(last) - first + 1;
    if (count >= 1000000 || !lua_checkstack(L, static_cast<int>(count)))
        return luaL_error(L, "too many results to unpack");
    for (int i = first;; ++i) {
        lua_rawgeti(L, 1, i);
        if (i == last) break;
    }
    return static_cast<int>(count);
}

// The library's pcall and xpcall would catch "script timeout" and let a runaway
// loop go on: past the deadline a failure is passed on instead. Their failures
// pass the engine's message handler where they are raised (see
// ScriptEntry::raised).
int deadlinePcall(lua_State* L) {
    luaL_checkany(L, 1);
    qvlb::detail::pushSharedFunction(L, ScriptEntry::messageHandler);
    lua_insert(L, 1);
    const int status = lua_pcall(L, lua_gettop(L) - 2, LUA_MULTRET, 1);
    if (ScriptEntry::passesOn(status)) return ScriptEntry::raiseTimeout(L);
    if (status == LUA_ERRMEM) ScriptEntry::memoryErrorCaught();
    lua_pushboolean(L, status == 0);
    lua_replace(L, 1);
    return lua_gettop(L);
}

// Calls of a script's message handler for one failure: Lua gives a handler that
// fails its own failure in turn, nesting a call each time, until Lua's bound on
// nested native calls ends it with "error in error handling". Here the turns follow
// one another instead, as many as Lua's bound would allow from a shallow call, so
// that a handler that always fails ends as Lua's does without meeting the bound
// (it is not an overflow of the script's nesting).
constexpr int kMessageHandlerTurns = 200;

// Upvalue: the script's message handler. An error raised by the count hook leaves
// hooks off until the protected call returns, so past the deadline the script's
// handler is not run: it could loop for good.
int deadlineMessageHandler(lua_State* L) {
    ScriptEntry::raised(L);
    lua_settop(L, 1);
    qvlb::detail::pushSharedFunction(L, ScriptEntry::messageHandler);
    for (int turn = 0; turn < kMessageHandlerTurns; ++turn) {
        if (ScriptEntry::pastDeadline()) {
            lua_settop(L, 1);
            return 1;
        }
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_pushvalue(L, 1);
        const int status = lua_pcall(L, 1, 1, 2);
        // The handler's answer, or what stopped it (memory, the deadline), is the
        // failure's value.
        if (status == 0 || status == LUA_ERRMEM) return 1;
        if (status != LUA_ERRRUN) break;
        lua_replace(L, 1);
    }
    lua_settop(L, 0);
    lua_pushlightuserdata(L, &s_errorInErrorHandlingKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    return 1;
}

int deadlineXpcall(lua_State* L) {
    luaL_checkany(L, 2);
    lua_settop(L, 2);
    lua_pushcclosure(L, deadlineMessageHandler, 1);
    // The message handler goes below the function.
    lua_insert(L, 1);
    const int status = lua_pcall(L, 0, LUA_MULTRET, 1);
    if (ScriptEntry::passesOn(status)) return ScriptEntry::raiseTimeout(L);
    if (status == LUA_ERRMEM) ScriptEntry::memoryErrorCaught();
    lua_pushboolean(L, status == 0);
    lua_replace(L, 1);
    return lua_gettop(L);
}

// All bundle scripts share one state: level 0 on the main thread (its globals)
// would change every later script's globals for good. In a coroutine level 0 is the
// coroutine's own globals, which no other script sees: allowed. The library refuses
// native functions itself. Upvalue: the library's setfenv, handed a function or
// level 0, so that other levels count from here.
int checkedSetfenv(lua_State* L) {
    luaL_checktype(L, 2, LUA_TTABLE);
    if (!lua_isfunction(L, 1)) {
        const lua_Number level = luaL_optnumber(L, 1, 1);
        if (level == 0) {
            const bool mainThread = lua_pushthread(L) == 1;
            lua_pop(L, 1);
            if (mainThread) return luaL_error(L, "'setfenv' cannot change the environment of the main thread");
            lua_settop(L, 2);
            lua_pushvalue(L, lua_upvalueindex(1));
            lua_insert(L, 1);
            lua_call(L, 2, 0);
            return 0;
        }
        luaL_argcheck(L, level >= 0, 1, "level must be non-negative");
        lua_Debug ar;
        if (level > INT_MAX || !lua_getstack(L, static_cast<int>(level), &ar))
            return luaL_argerror(L, 1, "invalid level");
        lua_getinfo(L, "f", &ar);
        if (lua_isnil(L, -1))
            return luaL_error(L, "no function environment for tail call at level %d", static_cast<int>(level));
        lua_replace(L, 1);
    }
    lua_settop(L, 2);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, 2, 1);
    return 1;
}

// ---------------------------------------------------------------------------------
// Table library

// A position below 1 made the library shift (and create) elements down to it, one
// at a time: minutes of work and unbounded memory for a single call.
int checkedTableInsert(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    const size_t length = lua_objlen(L, 1);
    if (length >= 2147483647u) return luaL_error(L, "table too large for 'insert'");
    const int end = static_cast<int>(length) + 1;
    int position;
    switch (lua_gettop(L)) {
        case 2: position = end; break;
        case 3: {
            position = checkIntArgument(L, 2);
            if (position < 1) return luaL_argerror(L, 2, "position out of bounds");
            // Beyond the end the value is simply stored there, as before.
            for (int i = end; i > position; --i) {
                lua_rawgeti(L, 1, i - 1);
                lua_rawseti(L, 1, i);
            }
            break;
        }
        default: return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_rawseti(L, 1, position);
    return 0;
}

// ---------------------------------------------------------------------------------
// String library: rep

int checkedStringRep(lua_State* L) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    const lua_Number count = luaL_checknumber(L, 2);
    if (!(count >= 1) || length == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    // A result that cannot fit is refused before any work, as the block the
    // allocator refuses: a memory error like any other, which names the calling
    // line. A result past the limit asks for a block past the limit and its reserve.
    const size_t limit = LuaState::getMemoryLimit();
    size_t total = 0;
    if (count * static_cast<lua_Number>(length) < static_cast<lua_Number>(limit))
        total = static_cast<size_t>(count) * length;
    else if (limit < SIZE_MAX / 2)
        total = limit + LuaState::kEngineReserve + 1;
    else
        return raiseNoMemory(L);
    // Doubling copies in one block: a long result of a short text is built in a few
    // steps instead of one per repetition.
    char* buffer = static_cast<char*>(lua_newuserdata(L, total));
    std::memcpy(buffer, text, length);
    for (size_t filled = length; filled < total;) {
        const size_t n = filled < total - filled ? filled : total - filled;
        std::memcpy(buffer + filled, buffer, n);
        filled += n;
    }
    lua_pushlstring(L, buffer, total);
    return 1;
}

// ---------------------------------------------------------------------------------
// OS library: date

// Some C libraries crash on conversions they do not know; only the standard ones
// reach strftime.
int checkedOsDate(lua_State* L) {
    size_t length = 0;
    const char* format = luaL_optlstring(L, 1, "%c", &length);
    if (!lua_isnoneornil(L, 2)) {
        lua_Number time = luaL_checknumber(L, 2);
        if (!(std::fabs(time) < 1e15)) return luaL_argerror(L, 2, "time out of range");
    }
    static const char kValid[] = "aAbBcCdDeFgGhHIjmMnprRStTuUVwWxXyYzZ%";
    size_t i = (length > 0 && format[0] == '!') ? 1 : 0;
    // "*t" asks for a table; strftime never sees it.
    if (length - i == 2 && format[i] == '*' && format[i + 1] == 't') i = length;
    for (; i < length; ++i) {
        if (format[i] != '%') continue;
        ++i;
        if (i >= length) return luaL_argerror(L, 1, "invalid conversion specifier '%'");
        if (format[i] == '\0' || !std::strchr(kValid, format[i])) {
            const char specifier[3] = {'%', format[i], '\0'};
            return luaL_argerror(L, 1, lua_pushfstring(L, "invalid conversion specifier '%s'", specifier));
        }
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

// ---------------------------------------------------------------------------------
// String library: patterns. The library's matcher recurses once per pattern item
// on the C stack without a limit, and backtracks without bound. This one keeps
// the same language but bounds both: its recursion by the C stack the thread
// really has left, its work by a step budget and the script deadline.

constexpr int kMaxCaptures = 32;
// Left to Lua below the deepest match frame, for raising the error.
constexpr size_t kStackReserve = size_t(128) << 10;
// Stack a match may use at most, should the thread's stack be unbounded.
constexpr size_t kMaxMatchStack = size_t(16) << 20;
constexpr ptrdiff_t kCapUnfinished = -1;
constexpr ptrdiff_t kCapPosition = -2;
constexpr char kEscape = '%';
constexpr char kSpecials[] = "^$*+?.([%-";

struct MatchState {
    const char* sourceInit;
    const char* sourceEnd;
    const char* patternEnd;
    lua_State* L;
    int level;
    // The lowest frame address match() may reach.
    const char* stackLimit;
    long steps;
    struct {
        const char* init;
        ptrdiff_t length;
    } capture[kMaxCaptures];
};

// The lowest address of this thread's stack (stacks grow down here).
const char* threadStackBottom() {
    thread_local const char* t_bottom = [] {
        pthread_attr_t attr;
        void* address = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstack(&attr, &address, &size);
            pthread_attr_destroy(&attr);
        }
        return static_cast<const char*>(address);
    }();
    return t_bottom;
}

void initMatch(MatchState& ms, lua_State* L, const char* s, size_t ls, const char* p, size_t lp) {
    ms.L = L;
    ms.sourceInit = s;
    ms.sourceEnd = s + ls;
    ms.patternEnd = p + lp;
    ms.level = 0;
    ms.steps = s_patternStepLimit + static_cast<long>(ls > 1000000000u ? 1000000000u : ls) * 64;
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    const char* bottom = threadStackBottom();
    size_t usable = here > bottom ? static_cast<size_t>(here - bottom) : 0;
    usable = usable > kStackReserve ? usable - kStackReserve : 0;
    if (usable > kMaxMatchStack) usable = kMaxMatchStack;
    ms.stackLimit = here - usable;
}

void countStep(MatchState& ms) {
    if (--ms.steps < 0) luaL_error(ms.L, "pattern too complex");
    if ((ms.steps & 0xffff) == 0 && ScriptEntry::pastDeadline()) ScriptEntry::raiseTimeout(ms.L);
}

const char* match(MatchState& ms, const char* s, const char* p);

int checkCapture(MatchState& ms, int l) {
    l -= '1';
    if (l < 0 || l >= ms.level || ms.capture[l].length == kCapUnfinished)
        return luaL_error(ms.L, "invalid capture index");
    return l;
}

int captureToClose(MatchState& ms) {
    int level = ms.level;
    for (level--; level >= 0; level--)
        if (ms.capture[level].length == kCapUnfinished) return level;
    return luaL_error(ms.L, "invalid pattern capture");
}

const char* classEnd(MatchState& ms, const char* p) {
    if (*p++ == kEscape) {
        if (p >= ms.patternEnd) luaL_error(ms.L, "malformed pattern (ends with '%%')");
        return p + 1;
    }
    if (p[-1] == '[') {
        if (p < ms.patternEnd && *p == '^') p++;
        // The first character after "[" or "[^" is part of the set, even "]".
        do {
            if (p >= ms.patternEnd) luaL_error(ms.L, "malformed pattern (missing ']')");
            if (*(p++) == kEscape && p < ms.patternEnd) p++;
        } while (p >= ms.patternEnd || *p != ']');
        return p + 1;
    }
    return p;
}

bool matchClass(int c, int cl) {
    bool result;
    switch (std::tolower(cl)) {
        case 'a': result = std::isalpha(c); break;
        case 'c': result = std::iscntrl(c); break;
        case 'd': result = std::isdigit(c); break;
        case 'l': result = std::islower(c); break;
        case 'p': result = std::ispunct(c); break;
        case 's': result = std::isspace(c); break;
        case 'u': result = std::isupper(c); break;
        case 'w': result = std::isalnum(c); break;
        case 'x': result = std::isxdigit(c); break;
        case 'z': result = (c == 0); break;
        default: return cl == c;
    }
    return std::isupper(cl) ? !result : result;
}

// `p` at "[", `ec` at its "]".
bool matchBracketClass(int c, const char* p, const char* ec) {
    bool sig = true;
    if (*(p + 1) == '^') {
        sig = false;
        p++;
    }
    while (++p < ec) {
        if (*p == kEscape) {
            p++;
            if (matchClass(c, static_cast<unsigned char>(*p))) return sig;
        } else if (*(p + 1) == '-' && p + 2 < ec) {
            p += 2;
            if (static_cast<unsigned char>(*(p - 2)) <= c && c <= static_cast<unsigned char>(*p)) return sig;
        } else if (static_cast<unsigned char>(*p) == c) {
            return sig;
        }
    }
    return !sig;
}

bool singleMatch(MatchState& ms, const char* s, const char* p, const char* ep) {
    if (s >= ms.sourceEnd) return false;
    const int c = static_cast<unsigned char>(*s);
    switch (*p) {
        case '.': return true;
        case kEscape: return matchClass(c, static_cast<unsigned char>(*(p + 1)));
        case '[': return matchBracketClass(c, p, ep - 1);
        default: return static_cast<unsigned char>(*p) == c;
    }
}

const char* matchBalance(MatchState& ms, const char* s, const char* p) {
    if (p + 1 >= ms.patternEnd) luaL_error(ms.L, "malformed pattern (missing arguments to '%%b')");
    if (s >= ms.sourceEnd || *s != *p) return nullptr;
    const char b = *p;
    const char e = *(p + 1);
    int open = 1;
    while (++s < ms.sourceEnd) {
        if (*s == e) {
            if (--open == 0) return s + 1;
        } else if (*s == b) {
            open++;
        }
    }
    return nullptr;
}

const char* maxExpand(MatchState& ms, const char* s, const char* p, const char* ep) {
    ptrdiff_t i = 0;
    while (singleMatch(ms, s + i, p, ep)) i++;
    // Longest first, backing off one at a time.
    while (i >= 0) {
        countStep(ms);
        const char* result = match(ms, s + i, ep + 1);
        if (result) return result;
        i--;
    }
    return nullptr;
}

const char* minExpand(MatchState& ms, const char* s, const char* p, const char* ep) {
    for (;;) {
        countStep(ms);
        const char* result = match(ms, s, ep + 1);
        if (result) return result;
        if (!singleMatch(ms, s, p, ep)) return nullptr;
        s++;
    }
}

const char* startCapture(MatchState& ms, const char* s, const char* p, ptrdiff_t what) {
    if (ms.level >= kMaxCaptures) luaL_error(ms.L, "too many captures");
    ms.capture[ms.level].init = s;
    ms.capture[ms.level].length = what;
    ms.level++;
    const char* result = match(ms, s, p);
    if (!result) ms.level--;
    return result;
}

const char* endCapture(MatchState& ms, const char* s, const char* p) {
    const int l = captureToClose(ms);
    ms.capture[l].length = s - ms.capture[l].init;
    const char* result = match(ms, s, p);
    if (!result) ms.capture[l].length = kCapUnfinished;
    return result;
}

const char* matchCapture(MatchState& ms, const char* s, int l) {
    l = checkCapture(ms, l);
    const size_t length = static_cast<size_t>(ms.capture[l].length);
    if (static_cast<size_t>(ms.sourceEnd - s) >= length && std::memcmp(ms.capture[l].init, s, length) == 0)
        return s + length;
    return nullptr;
}

const char* doMatch(MatchState& ms, const char* s, const char* p) {
    for (;;) {
        countStep(ms);
        if (p >= ms.patternEnd) return s;
        switch (*p) {
            case '(':
                if (p + 1 < ms.patternEnd && *(p + 1) == ')') return startCapture(ms, s, p + 2, kCapPosition);
                return startCapture(ms, s, p + 1, kCapUnfinished);
            case ')': return endCapture(ms, s, p + 1);
            case kEscape:
                if (p + 1 < ms.patternEnd) {
                    const char next = *(p + 1);
                    if (next == 'b') {
                        s = matchBalance(ms, s, p + 2);
                        if (!s) return nullptr;
                        p += 4;
                        continue;
                    }
                    if (next == 'f') {
                        p += 2;
                        if (p >= ms.patternEnd || *p != '[') luaL_error(ms.L, "missing '[' after '%%f' in pattern");
                        const char* ep = classEnd(ms, p);
                        const int previous = (s == ms.sourceInit) ? 0 : static_cast<unsigned char>(*(s - 1));
                        const int current = (s < ms.sourceEnd) ? static_cast<unsigned char>(*s) : 0;
                        if (matchBracketClass(previous, p, ep - 1) || !matchBracketClass(current, p, ep - 1))
                            return nullptr;
                        p = ep;
                        continue;
                    }
                    if (std::isdigit(static_cast<unsigned char>(next))) {
                        s = matchCapture(ms, s, static_cast<unsigned char>(next));
                        if (!s) return nullptr;
                        p += 2;
                        continue;
                    }
                }
                break;
            case '$':
                if (p + 1 == ms.patternEnd) return (s == ms.sourceEnd) ? s : nullptr;
                break;
            default: break;
        }
        const char* ep = classEnd(ms, p);
        const bool m = singleMatch(ms, s, p, ep);
        if (ep < ms.patternEnd) {
            switch (*ep) {
                case '?': {
                    if (m) {
                        const char* result = match(ms, s + 1, ep + 1);
                        if (result) return result;
                    }
                    p = ep + 1;
                    continue;
                }
                case '*': return maxExpand(ms, s, p, ep);
                case '+': return m ? maxExpand(ms, s + 1, p, ep) : nullptr;
                case '-': return minExpand(ms, s, p, ep);
                default: break;
            }
        }
        if (!m) return nullptr;
        s++;
        p = ep;
    }
}

const char* match(MatchState& ms, const char* s, const char* p) {
    if (static_cast<const char*>(__builtin_frame_address(0)) < ms.stackLimit) luaL_error(ms.L, "pattern too complex");
    return doMatch(ms, s, p);
}

void pushOneCapture(MatchState& ms, int i, const char* s, const char* e) {
    if (i >= ms.level) {
        if (i == 0)
            lua_pushlstring(ms.L, s, static_cast<size_t>(e - s));
        else
            luaL_error(ms.L, "invalid capture index");
        return;
    }
    const ptrdiff_t l = ms.capture[i].length;
    if (l == kCapUnfinished) luaL_error(ms.L, "unfinished capture");
    if (l == kCapPosition)
        lua_pushinteger(ms.L, ms.capture[i].init - ms.sourceInit + 1);
    else
        lua_pushlstring(ms.L, ms.capture[i].init, static_cast<size_t>(l));
}

int pushCaptures(MatchState& ms, const char* s, const char* e) {
    const int count = (ms.level == 0 && s) ? 1 : ms.level;
    luaL_checkstack(ms.L, count, "too many captures");
    for (int i = 0; i < count; i++) pushOneCapture(ms, i, s, e);
    return count;
}

ptrdiff_t relativePosition(ptrdiff_t position, size_t length) {
    if (position < 0) position += static_cast<ptrdiff_t>(length) + 1;
    return position >= 0 ? position : 0;
}

bool hasSpecials(const char* p, size_t lp) {
    for (size_t i = 0; i < lp; ++i)
        if (std::strchr(kSpecials, p[i]) && p[i] != '\0') return true;
    return false;
}

const char* findPlain(const char* s, size_t ls, const char* p, size_t lp) {
    if (lp == 0) return s;
    if (lp > ls) return nullptr;
    const char* last = s + (ls - lp);
    for (const char* at = s; at <= last; ++at) {
        at = static_cast<const char*>(std::memchr(at, *p, static_cast<size_t>(last - at) + 1));
        if (!at) return nullptr;
        if (std::memcmp(at + 1, p + 1, lp - 1) == 0) return at;
    }
    return nullptr;
}

int findAux(lua_State* L, bool find) {
    size_t ls = 0, lp = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    const lua_Number initArg = luaL_optnumber(L, 3, 1);
    ptrdiff_t init;
    if (!(initArg > -1e15 && initArg < 1e15))
        init = initArg > 0 ? static_cast<ptrdiff_t>(ls) : 0;
    else
        init = relativePosition(static_cast<ptrdiff_t>(initArg), ls) - 1;
    if (init < 0) init = 0;
    if (static_cast<size_t>(init) > ls) init = static_cast<ptrdiff_t>(ls);

    if (find && (lua_toboolean(L, 4) || !hasSpecials(p, lp))) {
        const char* at = findPlain(s + init, ls - static_cast<size_t>(init), p, lp);
        if (at) {
            lua_pushinteger(L, at - s + 1);
            lua_pushinteger(L, at - s + static_cast<ptrdiff_t>(lp));
            return 2;
        }
    } else {
        MatchState ms;
        const bool anchor = lp > 0 && *p == '^';
        if (anchor) {
            p++;
            lp--;
        }
        initMatch(ms, L, s, ls, p, lp);
        const char* s1 = s + init;
        do {
            ms.level = 0;
            const char* e = match(ms, s1, p);
            if (e) {
                if (find) {
                    lua_pushinteger(L, s1 - s + 1);
                    lua_pushinteger(L, e - s);
                    return pushCaptures(ms, nullptr, nullptr) + 2;
                }
                return pushCaptures(ms, s1, e);
            }
        } while (s1++ < ms.sourceEnd && !anchor);
    }
    lua_pushnil(L);
    return 1;
}

int checkedFind(lua_State* L) { return findAux(L, true); }
int checkedMatch(lua_State* L) { return findAux(L, false); }

int gmatchAux(lua_State* L) {
    size_t ls = 0, lp = 0;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
    const char* p = lua_tolstring(L, lua_upvalueindex(2), &lp);
    MatchState ms;
    initMatch(ms, L, s, ls, p, lp);
    const lua_Number position = lua_tonumber(L, lua_upvalueindex(3));
    if (!(position >= 0 && position <= static_cast<lua_Number>(ls))) return 0;
    for (const char* src = s + static_cast<size_t>(position); src <= ms.sourceEnd; src++) {
        ms.level = 0;
        const char* e = match(ms, src, p);
        if (e) {
            lua_Number next = static_cast<lua_Number>(e - s);
            // An empty match moves on by one.
            if (e == src) next++;
            lua_pushnumber(L, next);
            lua_replace(L, lua_upvalueindex(3));
            return pushCaptures(ms, src, e);
        }
    }
    return 0;
}

int checkedGmatch(lua_State* L) {
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    lua_settop(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, gmatchAux, 3);
    return 1;
}

void addString(MatchState& ms, luaL_Buffer* b, const char* s, const char* e) {
    size_t l = 0;
    const char* news = lua_tolstring(ms.L, 3, &l);
    for (size_t i = 0; i < l; i++) {
        if (news[i] != kEscape) {
            luaL_addchar(b, news[i]);
            continue;
        }
        i++;
        if (i >= l) {
            // A lone "%" at the end stands for itself.
            luaL_addchar(b, kEscape);
        } else if (!std::isdigit(static_cast<unsigned char>(news[i]))) {
            luaL_addchar(b, news[i]);
        } else if (news[i] == '0') {
            luaL_addlstring(b, s, static_cast<size_t>(e - s));
        } else {
            pushOneCapture(ms, news[i] - '1', s, e);
            luaL_addvalue(b);
        }
    }
}

void addValue(MatchState& ms, luaL_Buffer* b, const char* s, const char* e) {
    lua_State* L = ms.L;
    switch (lua_type(L, 3)) {
        case LUA_TNUMBER:
        case LUA_TSTRING: addString(ms, b, s, e); return;
        case LUA_TFUNCTION: {
            lua_pushvalue(L, 3);
            const int n = pushCaptures(ms, s, e);
            lua_call(L, n, 1);
            break;
        }
        case LUA_TTABLE:
            pushOneCapture(ms, 0, s, e);
            lua_gettable(L, 3);
            break;
        default: break;
    }
    if (!lua_toboolean(L, -1)) {
        // nil or false keeps the original text.
        lua_pop(L, 1);
        lua_pushlstring(L, s, static_cast<size_t>(e - s));
    } else if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    luaL_addvalue(b);
}

int checkedGsub(lua_State* L) {
    size_t srcl = 0, lp = 0;
    const char* src = luaL_checklstring(L, 1, &srcl);
    const char* p = luaL_checklstring(L, 2, &lp);
    const int tr = lua_type(L, 3);
    const lua_Number maxArg = luaL_optnumber(L, 4, static_cast<lua_Number>(srcl) + 1);
    const long long maxReplacements = maxArg >= 9e18 ? static_cast<long long>(9e18)
                                      : maxArg > 0   ? static_cast<long long>(maxArg)
                                                     : 0;
    luaL_argcheck(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
                  "string/function/table expected");
    const bool anchor = lp > 0 && *p == '^';
    if (anchor) {
        p++;
        lp--;
    }
    MatchState ms;
    initMatch(ms, L, src, srcl, p, lp);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    long long n = 0;
    while (n < maxReplacements) {
        ms.level = 0;
        const char* e = match(ms, src, p);
        if (e) {
            n++;
            addValue(ms, &b, src, e);
        }
        if (e && e > src) {
            src = e;
        } else if (src < ms.sourceEnd) {
            luaL_addchar(&b, *src++);
        } else {
            break;
        }
        if (anchor) break;
    }
    luaL_addlstring(&b, src, static_cast<size_t>(ms.sourceEnd - src));
    luaL_pushresult(&b);
    lua_pushnumber(L, static_cast<lua_Number>(n));
    return 2;
}

// ---------------------------------------------------------------------------------
// Coroutines. A coroutine resumed from inside another runs deeper on the same C
// stack; some interpreters (LuaJIT) do not bound that nesting.

constexpr int kMaxResumeDepth = 100;
int s_resumeDepth = 0;

// The coroutine that the library's `resume` (upvalue) would run: argument 1, or
// for a function made by wrap (`wrapped`) the thread it holds; null when there is
// none.
lua_State* coroutineToResume(lua_State* L, bool& wrapped) {
    wrapped = lua_getupvalue(L, lua_upvalueindex(1), 1) != nullptr;
    if (wrapped) {
        lua_State* co = lua_tothread(L, -1);
        lua_pop(L, 1);
        return co;
    }
    return lua_tothread(L, 1);
}

// Upvalue: the library's function (resume, or a function made by wrap).
int guardedResume(lua_State* L) {
    if (s_resumeDepth >= kMaxResumeDepth) {
        ScriptEntry::overflowed();
        return luaL_error(L, "C stack overflow");
    }
    bool wrapped = false;
    lua_State* co = coroutineToResume(L, wrapped);
    // The message handler, then the library's function, below the arguments.
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    qvlb::detail::pushSharedFunction(L, ScriptEntry::messageHandler);
    lua_insert(L, 1);
    ++s_resumeDepth;
    lua_State* previous = co ? ScriptEntry::enterThread(co) : nullptr;
    const int status = lua_pcall(L, lua_gettop(L) - 2, LUA_MULTRET, 1);
    if (co) ScriptEntry::leaveThread(co, previous);
    --s_resumeDepth;
    lua_remove(L, 1);
    // A failed resume answers false and the message; a function made by wrap raises.
    const bool resumedFalse = !wrapped && status == 0 && lua_gettop(L) == 2 && !lua_toboolean(L, 1);
    if (co && (status != 0 || resumedFalse)) {
        ScriptEntry::resumeFailed(co, lua_status(co), lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr);
        if (lua_status(co) == LUA_ERRMEM) ScriptEntry::memoryErrorCaught();
    }
    // A coroutine stopped by the deadline answers false like any failed one.
    if (ScriptEntry::pastDeadline()) return ScriptEntry::raiseTimeout(L);
    // Raised on by wrap: named where the coroutine ran out, as its report.
    if (status != 0 && co && lua_status(co) == LUA_ERRMEM) ScriptEntry::nameMemoryError(L);
    if (status != 0) return lua_error(L);
    return lua_gettop(L);
}

// Upvalue: the library's wrap.
int guardedWrap(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    lua_pushcclosure(L, guardedResume, 1);
    return 1;
}

// ---------------------------------------------------------------------------------
// newproxy. Lua runs __gc unprotected and with hooks off: a failing finalizer ends
// the process when the collection started in native code, and a looping one hangs
// past any instruction limit. So the metatable that scripts see (and fill) is not
// the one the interpreter reads: that one is hidden, holds forwarders for every
// event, and runs __gc in a protected coroutine, under the hooks of the state.

// Registry keys (their addresses).
char s_proxyTemplateKey;
char s_proxyMetatablesKey;

// Pushes the visible metatable of the proxy at `index` (positive), or nothing and
// false when the value is not a proxy.
bool pushVisibleMetatable(lua_State* L, int index) {
    if (!lua_getmetatable(L, index)) return false;
    lua_pushlightuserdata(L, &s_proxyMetatablesKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushvalue(L, -2);
    lua_rawget(L, -2);
    const bool isProxy = lua_toboolean(L, -1);
    lua_pop(L, 2);
    if (!isProxy) {
        lua_pop(L, 1);
        return false;
    }
    lua_pushliteral(L, "__metatable");
    lua_rawget(L, -2);
    lua_remove(L, -2);
    return true;
}

// Pushes the handler `event` that the script put in the proxy's visible
// metatable; nil for anything else.
void pushHandler(lua_State* L, int index, const char* event) {
    if (!pushVisibleMetatable(L, index)) {
        lua_pushnil(L);
        return;
    }
    if (lua_istable(L, -1)) {
        lua_pushstring(L, event);
        lua_rawget(L, -2);
    } else {
        lua_pushnil(L);
    }
    lua_remove(L, -2);
}

int proxyIndex(lua_State* L) {
    lua_settop(L, 2);
    pushHandler(L, 1, "__index");
    if (lua_isnil(L, 3)) return luaL_error(L, "attempt to index a userdata value");
    if (lua_isfunction(L, 3)) {
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 2);
        lua_call(L, 2, 1);
        return 1;
    }
    lua_pushvalue(L, 2);
    lua_gettable(L, 3);
    return 1;
}

int proxyNewIndex(lua_State* L) {
    lua_settop(L, 3);
    pushHandler(L, 1, "__newindex");
    if (lua_isnil(L, 4)) return luaL_error(L, "attempt to index a userdata value");
    if (lua_isfunction(L, 4)) {
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_call(L, 3, 0);
        return 0;
    }
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_settable(L, 4);
    return 0;
}

int proxyCall(lua_State* L) {
    const int count = lua_gettop(L);
    pushHandler(L, 1, "__call");
    if (lua_isnil(L, -1)) return luaL_error(L, "attempt to call a userdata value");
    lua_insert(L, 1);
    lua_call(L, count, LUA_MULTRET);
    return lua_gettop(L);
}

// Binary events: the first operand's handler, else the second's.
int binaryEvent(lua_State* L, const char* event, const char* failure) {
    lua_settop(L, 2);
    pushHandler(L, 1, event);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        pushHandler(L, 2, event);
    }
    if (lua_isnil(L, -1)) return luaL_error(L, "%s", failure);
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_call(L, 2, 1);
    return 1;
}

constexpr char kArithmeticFailure[] = "attempt to perform arithmetic on a userdata value";
int proxyAdd(lua_State* L) { return binaryEvent(L, "__add", kArithmeticFailure); }
int proxySub(lua_State* L) { return binaryEvent(L, "__sub", kArithmeticFailure); }
int proxyMul(lua_State* L) { return binaryEvent(L, "__mul", kArithmeticFailure); }
int proxyDiv(lua_State* L) { return binaryEvent(L, "__div", kArithmeticFailure); }
int proxyMod(lua_State* L) { return binaryEvent(L, "__mod", kArithmeticFailure); }
int proxyPow(lua_State* L) { return binaryEvent(L, "__pow", kArithmeticFailure); }
int proxyUnm(lua_State* L) { return binaryEvent(L, "__unm", kArithmeticFailure); }
int proxyConcat(lua_State* L) { return binaryEvent(L, "__concat", "attempt to concatenate a userdata value"); }

int proxyLen(lua_State* L) {
    lua_settop(L, 1);
    pushHandler(L, 1, "__len");
    if (lua_isnil(L, -1)) return luaL_error(L, "attempt to get length of a userdata value");
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    return 1;
}

// Pushes the shared handler of both operands for `event`, or nothing and false
// (as Lua calls comparison handlers only when both operands share one).
bool pushSharedHandler(lua_State* L, int a, int b, const char* event) {
    pushHandler(L, a, event);
    pushHandler(L, b, event);
    if (!lua_isnil(L, -2) && lua_rawequal(L, -1, -2)) {
        lua_pop(L, 1);
        return true;
    }
    lua_pop(L, 2);
    return false;
}

int callComparison(lua_State* L, int a, int b) {
    lua_pushvalue(L, a);
    lua_pushvalue(L, b);
    lua_call(L, 2, 1);
    return lua_toboolean(L, -1);
}

int proxyEq(lua_State* L) {
    lua_settop(L, 2);
    lua_pushboolean(L, pushSharedHandler(L, 1, 2, "__eq") && callComparison(L, 1, 2));
    return 1;
}

int proxyLt(lua_State* L) {
    lua_settop(L, 2);
    if (!pushSharedHandler(L, 1, 2, "__lt")) return luaL_error(L, "attempt to compare two userdata values");
    lua_pushboolean(L, callComparison(L, 1, 2));
    return 1;
}

int proxyLe(lua_State* L) {
    lua_settop(L, 2);
    if (pushSharedHandler(L, 1, 2, "__le")) {
        lua_pushboolean(L, callComparison(L, 1, 2));
    } else if (pushSharedHandler(L, 2, 1, "__lt")) {
        lua_pushboolean(L, !callComparison(L, 2, 1));
    } else {
        return luaL_error(L, "attempt to compare two userdata values");
    }
    return 1;
}

int proxyToString(lua_State* L) {
    lua_settop(L, 1);
    pushHandler(L, 1, "__tostring");
    if (lua_isnil(L, -1)) {
        lua_pushfstring(L, "userdata: %p", lua_topointer(L, 1));
        return 1;
    }
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    return 1;
}

// Proxies collected off the state's thread whose finalizers wait for it, in order.
char s_queuedFinalizersKey;
std::atomic<bool> s_finalizersQueued{false};

// Runs the finalizer `co` holds (with its proxy) as a native call into scripts
// like any other; answers its status. Nothing here raises.
int resumeFinalizer(lua_State* co) {
    if (!ScriptEntry::admit(co, 1)) {
        ScriptEntry::finalizerNotRun();
        return LUA_ERRRUN;
    }
    // A new thread counts its nested native calls from 0: the entry carries the
    // count of the code that runs now (the collection's, or the code the collection
    // runs for), as the library's resume does, so that finalizers that collect in
    // turn meet Lua's bound ("C stack overflow") before the end of the native stack.
    ScriptEntry entry(co, true);
    const int status = lua_resume(co, 1);
    if (status != 0 && status != LUA_YIELD)
        ScriptEntry::resumeFailed(co, status, lua_type(co, -1) == LUA_TSTRING ? lua_tostring(co, -1) : nullptr);
    return entry.finish(co, status, 0, 0);
}

// Reports a finalizer that yielded: nothing resumes it, so the rest of it never
// runs. Named by the position of the yield; nothing here allocates.
void reportYield(lua_State* co) {
    char text[300];
    lua_Debug ar;
    // Level 0 is the library's yield.
    if (lua_getstack(co, 1, &ar) && lua_getinfo(co, "Sl", &ar) && ar.currentline > 0)
        std::snprintf(text, sizeof(text), "%s:%d: attempt to yield from a finalizer", ar.short_src, ar.currentline);
    else
        std::snprintf(text, sizeof(text), "attempt to yield from a finalizer");
    qvlb::reportCallError(text);
}

// Runs protected: the finalizer of the proxy at `index` (positive) in a coroutine
// of its own, which gets the state's hooks (hooks are off in the collector's own
// call).
void finalize(lua_State* L, int index) {
    pushHandler(L, index, "__gc");
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_State* co = lua_newthread(L);
    lua_pushvalue(L, -2);
    lua_pushvalue(L, index);
    lua_xmove(L, co, 2);
    const int status = resumeFinalizer(co);
    // Reported once the finalizer's entry is over: a failure inside an entry that
    // is ending is that entry's to report.
    if (status == LUA_YIELD) {
        reportYield(co);
    } else if (status != 0) {
        const char* message = lua_tostring(co, -1);
        qvlb::reportCallError(message ? message : "error in __gc metamethod");
    }
    lua_pop(L, 2);
}

// Runs inside lua_pcall. Script code runs on the state's thread only: a collection
// stepped on another (the present thread's after-present step) keeps the proxy
// for the state's thread, which runs its finalizer at its next frame.
int runFinalizer(lua_State* L) {
    if (!LuaState::onStateThread()) {
        pushHandler(L, 1, "__gc");
        const bool finalized = lua_isfunction(L, -1);
        lua_pop(L, 1);
        if (!finalized) return 0;
        lua_pushlightuserdata(L, &s_queuedFinalizersKey);
        lua_rawget(L, LUA_REGISTRYINDEX);
        lua_pushvalue(L, 1);
        lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2)) + 1);
        s_finalizersQueued.store(true, std::memory_order_release);
        return 0;
    }
    finalize(L, 1);
    return 0;
}

// Runs inside lua_cpcall: the queued finalizers, each dropped from the queue first.
int runQueued(lua_State* L) {
    lua_pushlightuserdata(L, &s_queuedFinalizersKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    const int queue = lua_gettop(L);
    for (int i = 1;; ++i) {
        lua_rawgeti(L, queue, i);
        if (lua_isnil(L, -1)) break;
        lua_pushnil(L);
        lua_rawseti(L, queue, i);
        finalize(L, lua_gettop(L));
        lua_pop(L, 1);
    }
    return 0;
}

// Proxies whose finalizers wait for the finalizer under way. A collection the
// engine starts inside a finalizer (at a mark, where a memory error was caught)
// finds other finalizers, which would run nested in it, a few native calls deeper
// each, and each of those could collect and nest the next: they wait instead, and
// run one after another once the finalizer under way has returned. A script's own
// collectgarbage() still runs them where it is, as Lua does.
char s_waitingFinalizersKey;
int s_firstWaiting = 1;
int s_lastWaiting = 0;

// Runs inside lua_pcall: the proxy (argument 1) joins the waiting ones.
int addWaiting(lua_State* L) {
    lua_pushlightuserdata(L, &s_waitingFinalizersKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushvalue(L, 1);
    lua_rawseti(L, -2, s_lastWaiting + 1);
    ++s_lastWaiting;
    return 0;
}

// Whether the proxy at 1 now waits for the finalizer under way (see above). At the
// memory limit, where it cannot join them, it runs at once as before.
bool waitsForTheFinalizerUnderWay(lua_State* L) {
    if (!ScriptEntry::inFinalizer() || LuaState::closing() || !LuaState::onStateThread() ||
        !ScriptEntry::engineCollects(L))
        return false;
    qvlb::detail::pushSharedFunction(L, addWaiting);
    lua_pushvalue(L, 1);
    if (lua_pcall(L, 1, 0, 0) == 0) return true;
    lua_pop(L, 1);
    return false;
}

// The finalizer of the proxy at `index` (positive), run protected; `engineCollected`:
// the engine, not a script's collectgarbage, started the collection that found it.
void runProxyFinalizer(lua_State* L, int index, bool engineCollected) {
    qvlb::detail::pushSharedFunction(L, ScriptEntry::messageHandler);
    const int handler = lua_gettop(L);
    int status = LUA_ERRMEM;
    // A memory error here is one before the finalizer began (its thread could not
    // be made): the refusal gave the code that collected the engine's reserve, and
    // the finalizer, which would otherwise never run, is tried once more with it.
    for (int attempt = 0; attempt < 2 && status == LUA_ERRMEM; ++attempt) {
        lua_settop(L, handler);
        qvlb::detail::pushSharedFunction(L, runFinalizer);
        lua_pushvalue(L, index);
        ScriptEntry::enterFinalizer(L, engineCollected);
        status = lua_pcall(L, 1, 0, handler);
        ScriptEntry::leaveFinalizer();
    }
    // Named by the code whose collection found it.
    if (status == LUA_ERRMEM) ScriptEntry::nameMemoryError(L);
    if (status != 0) {
        const char* message = lua_tostring(L, -1);
        qvlb::reportCallError(message ? message : "error in __gc metamethod");
    }
    lua_settop(L, handler - 1);
}

// The functions it pushes are made with the state: nothing here allocates
// unprotected.
int proxyGc(lua_State* L) {
    lua_settop(L, 1);
    if (waitsForTheFinalizerUnderWay(L)) return 0;
    runProxyFinalizer(L, 1, ScriptEntry::engineCollects(L));
    if (ScriptEntry::inFinalizer()) return 0;
    // What the close finalized while this finalizer ran, and it may have used.
    if (LuaState::closing()) qvlb::detail::destroyDeferredAtClose(L);
    runWaitingFinalizers(L);
    return 0;
}

int checkedNewproxy(lua_State* L) {
    lua_settop(L, 1);
    lua_newuserdata(L, 0);
    if (!lua_toboolean(L, 1)) return 1;
    if (lua_isboolean(L, 1)) {
        // A hidden metatable made from the template, with a fresh visible one.
        lua_createtable(L, 0, 20);
        lua_pushlightuserdata(L, &s_proxyTemplateKey);
        lua_rawget(L, LUA_REGISTRYINDEX);
        lua_pushnil(L);
        while (lua_next(L, -2)) {
            lua_pushvalue(L, -2);
            lua_insert(L, -2);
            lua_rawset(L, -5);
        }
        lua_pop(L, 1);
        lua_pushliteral(L, "__metatable");
        lua_newtable(L);
        lua_rawset(L, -3);
        lua_pushlightuserdata(L, &s_proxyMetatablesKey);
        lua_rawget(L, LUA_REGISTRYINDEX);
        lua_pushvalue(L, -2);
        lua_pushboolean(L, 1);
        lua_rawset(L, -3);
        lua_pop(L, 1);
    } else {
        // Shares the metatable of another proxy.
        if (lua_type(L, 1) != LUA_TUSERDATA || !pushVisibleMetatable(L, 1))
            return luaL_argerror(L, 1, "boolean or proxy expected");
        lua_pop(L, 1);
        lua_getmetatable(L, 1);
    }
    lua_setmetatable(L, 2);
    return 1;
}

void installNewproxy(lua_State* L) {
    lua_pushlightuserdata(L, &s_queuedFinalizersKey);
    lua_createtable(L, 0, 0);
    lua_rawset(L, LUA_REGISTRYINDEX);

    lua_pushlightuserdata(L, &s_proxyMetatablesKey);
    lua_createtable(L, 0, 0);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);

    const struct {
        const char* event;
        lua_CFunction fn;
    } events[] = {{"__index", proxyIndex},   {"__newindex", proxyNewIndex},
                  {"__call", proxyCall},     {"__add", proxyAdd},
                  {"__sub", proxySub},       {"__mul", proxyMul},
                  {"__div", proxyDiv},       {"__mod", proxyMod},
                  {"__pow", proxyPow},       {"__unm", proxyUnm},
                  {"__concat", proxyConcat}, {"__len", proxyLen},
                  {"__eq", proxyEq},         {"__lt", proxyLt},
                  {"__le", proxyLe},         {"__tostring", proxyToString}};
    lua_pushlightuserdata(L, &s_proxyTemplateKey);
    lua_createtable(L, 0, 20);
    // One closure per event for all proxies: Lua calls __eq, __lt and __le only
    // when both operands have the same one.
    for (const auto& e : events) {
        lua_pushcfunction(L, e.fn);
        lua_setfield(L, -2, e.event);
    }
    lua_pushcfunction(L, proxyGc);
    lua_setfield(L, -2, "__gc");
    lua_rawset(L, LUA_REGISTRYINDEX);
    for (lua_CFunction fn : {runFinalizer, addWaiting}) {
        qvlb::detail::pushSharedFunction(L, fn);
        lua_pop(L, 1);
    }
    lua_pushlightuserdata(L, &s_waitingFinalizersKey);
    lua_createtable(L, 0, 0);
    lua_rawset(L, LUA_REGISTRYINDEX);
    s_firstWaiting = 1;
    s_lastWaiting = 0;

    lua_pushcfunction(L, checkedNewproxy);
    lua_setglobal(L, "newproxy");
}

// ---------------------------------------------------------------------------------

void replaceField(lua_State* L, const char* table, const char* name, lua_CFunction fn, bool keepOriginal) {
    lua_getglobal(L, table);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    if (keepOriginal) {
        lua_getfield(L, -1, name);
        lua_pushcclosure(L, fn, 1);
    } else {
        lua_pushcfunction(L, fn);
    }
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
}

int install(lua_State* L) {
    lua_pushcfunction(L, checkedLoadstring);
    lua_setglobal(L, "loadstring");
    lua_pushcfunction(L, checkedUnpack);
    lua_setglobal(L, "unpack");
    replaceField(L, "table", "insert", checkedTableInsert, false);
    replaceField(L, "string", "rep", checkedStringRep, false);
    replaceField(L, "string", "find", checkedFind, false);
    replaceField(L, "string", "match", checkedMatch, false);
    replaceField(L, "string", "gmatch", checkedGmatch, false);
    // Lua 5.1's old name of gmatch is the same function.
    lua_getglobal(L, "string");
    lua_getfield(L, -1, "gmatch");
    lua_setfield(L, -2, "gfind");
    // Every string shares this metatable: a script must not change it for the rest.
    lua_pushliteral(L, "");
    lua_getmetatable(L, -1);
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_pop(L, 3);
    lua_pushlightuserdata(L, &s_errorInErrorHandlingKey);
    lua_pushliteral(L, "error in error handling");
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_pushcfunction(L, deadlinePcall);
    lua_setglobal(L, "pcall");
    lua_pushcfunction(L, deadlineXpcall);
    lua_setglobal(L, "xpcall");
    replaceField(L, "_G", "setfenv", checkedSetfenv, true);
    replaceField(L, "string", "gsub", checkedGsub, false);
    replaceField(L, "os", "date", checkedOsDate, true);
    replaceField(L, "coroutine", "resume", guardedResume, true);
    replaceField(L, "coroutine", "wrap", guardedWrap, true);
    installNewproxy(L);
    lua_getglobal(L, "package");
    if (lua_istable(L, -1)) {
        lua_pushnil(L);
        lua_setfield(L, -2, "loadlib");
    }
    lua_pop(L, 1);
    return 0;
}

}  // namespace

bool installSandbox(lua_State* L) {
    const int top = lua_gettop(L);
    lua_pushcfunction(L, install);
    const bool ok = lua_pcall(L, 0, 0, 0) == 0;
    lua_settop(L, top);
    return ok;
}

void setPatternStepLimit(long steps) { s_patternStepLimit = steps; }

void runWaitingFinalizers(lua_State* L) {
    if (s_firstWaiting > s_lastWaiting || ScriptEntry::inFinalizer() || !LuaState::onStateThread()) return;
    lua_pushlightuserdata(L, &s_waitingFinalizersKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    const int waiting = lua_gettop(L);
    // Those that join meanwhile run too, in turn.
    while (s_firstWaiting <= s_lastWaiting) {
        lua_rawgeti(L, waiting, s_firstWaiting);
        lua_pushnil(L);
        lua_rawseti(L, waiting, s_firstWaiting);
        ++s_firstWaiting;
        runProxyFinalizer(L, lua_gettop(L), true);
        lua_pop(L, 1);
    }
    s_firstWaiting = 1;
    s_lastWaiting = 0;
    lua_settop(L, waiting - 1);
}

void runQueuedFinalizers(lua_State* L) {
    if (!L || !LuaState::onStateThread() || !s_finalizersQueued.exchange(false, std::memory_order_acquire)) return;
    ScriptEntry entry;
    if (lua_cpcall(L, runQueued, nullptr) != 0) {
        const char* message = lua_tostring(L, -1);
        qvlb::reportCallError(message ? message : "error in __gc metamethod");
        lua_pop(L, 1);
    }
}

}  // namespace engine::lua
