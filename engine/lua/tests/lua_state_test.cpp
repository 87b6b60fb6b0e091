/*
 * Exercises the engine's Lua state from both sides: scripts assert on what they can see, while C++
 * reads return values, error texts and the log. Module cases write scripts, call require and then
 * check which URI was loaded or refused, so the log is usually cleared just before the step whose
 * lines matter. Verified bytecode needs a fixed order: mount a database and its manifest, set the
 * digests, then require. The lifecycle, panic and allocator cases do without the fixture, using a
 * local state, a child process or the static allocation function.
 */
#include "engine/lua/lua_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/dedaro.h"
#include "engine/files/dedaro_db.h"
#include "engine/files/dedaro_resolver.h"
#include "engine/files/digests.h"
#include "engine/files/file.h"
#include "engine/files/files.h"
#include "engine/foundation/events.h"
#include "engine/lua/ref.h"
#include "engine/lua/script_bindings.h"
#include "engine/lua/testing/lua_state_fixture.h"

namespace engine::lua::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string fixtureDir() { return ENGINE_LUA_FIXTURE_DIR; }

// Binary mode keeps the bytes exactly as stored, which the digests and the bytecode signature
// depend on. A file that cannot be opened gives an empty string, not an error.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using Sandbox = LuaStateTest;

TEST_F(Sandbox, RemovedNamesAreNilAndTimeFunctionsRemain) {
    run(R"lua(
        for _, name in ipairs{"dofile", "loadfile", "load", "io", "debug"} do
            assert(_G[name] == nil, name)
        end
        for _, name in ipairs{"execute", "exit", "getenv", "remove", "rename", "setlocale", "tmpname"} do
            assert(os[name] == nil, "os." .. name)
        end
        for _, name in ipairs{"time", "clock", "date", "difftime"} do
            assert(type(os[name]) == "function", "os." .. name)
        end
        assert(package.loadlib == nil)
        assert(package.path == "?.lua;?.luc")
        assert(#package.loaders == 1 and type(package.loaders[1]) == "function")
        assert(package.loaded.io == nil and package.loaded.debug == nil)
        -- The other libraries are there.
        assert(table.concat and string.format and math.floor and coroutine.create and require)
    )lua");
}

TEST_F(Sandbox, PrintIsSilent) {
    log.clear();
    // select('#', ...) counts returned values, so 0 shows that print returns nothing at all, which
    // a comparison with nil could not tell apart from returning nil.
    run("print('hello', 1, nil, {}) print() assert(select('#', print('x')) == 0)");
    EXPECT_TRUE(log.lines().empty()) << log.joined();
}

TEST_F(Sandbox, RequireTriesLuaBeforeLucAndNamesTheFileLoaded) {
    // Both files exist and return different strings, so the value of require tells which of the
    // two was run.
    writeScript("a/b/c.lua", "return 'from lua'");
    writeScript("a/b/c.luc", "return 'from luc'");
    // A ".luc" file may hold source: the loader goes by the chunk's signature.
    writeScript("only/compiled.luc", "return 'compiled name'");
    // From here on the log holds only what the chunk below causes, which the negative check at the
    // end relies on.
    log.clear();
    run(R"lua(
        assert(require("a.b.c") == "from lua")
        assert(require("only.compiled") == "compiled name")
    )lua");
    EXPECT_TRUE(log.contains("luaL_loadfile: lua://a/b/c.lua")) << log.joined();
    EXPECT_TRUE(log.contains("luaL_loadfile: lua://only/compiled.luc"));
    // The ".luc" file is not even opened once the ".lua" file has been found.
    EXPECT_FALSE(log.contains("lua://a/b/c.luc"));
}

TEST_F(Sandbox, ChunkNamesAreTheScriptURI) {
    writeScript("ui/menu.lua", "\nerror('boom')");
    EXPECT_THAT(errorOf("require 'ui.menu'"), HasSubstr("lua://ui/menu.lua:2: boom"));
}

TEST_F(Sandbox, MissingOrEmptyModulesAreNotFoundNamingTheLastURITried) {
    writeScript("empty.lua", "");
    // The last URI tried shows where the search stopped: at ".luc" when neither file exists, at
    // ".lua" when that file exists but is empty.
    struct Case {
        const char* chunk;
        const char* lastTried;
    } cases[] = {
        {"require 'absent.module'", "lua: file not found, last file tried: \"lua://absent/module.luc\""},
        // An existing file ends the search, even when it is empty.
        {"require 'empty'", "lua: file not found, last file tried: \"lua://empty.lua\""},
    };
    for (const auto& c : cases) {
        std::string message = errorOf(c.chunk);
        // Lua's own require starts its message with the module name in quotes and appends the
        // loader's text, so both parts are looked for separately.
        EXPECT_THAT(message, HasSubstr("module '"));
        EXPECT_THAT(message, HasSubstr(c.lastTried)) << c.chunk;
    }
    // Names that would leave the scheme's directory find nothing.
    EXPECT_THAT(errorOf("require '..secret'"), HasSubstr("file not found"));
    // A boolean is passed because Lua would accept a number here, converting it to a string.
    EXPECT_THAT(errorOf("require(1 == 1)"), HasSubstr("string expected"));
}

TEST_F(Sandbox, SyntaxErrorsNameTheModuleAndTheLine) {
    writeScript("broken.lua", "local x = 1\nlocal y = = 2\n");
    EXPECT_EQ(errorOf("require 'broken'"),
              "lua: error loading module 'broken':\n\tlua://broken.lua:2: unexpected symbol near '='");
    log.clear();
    // A chunk given to runString is named by its own source, hence the [string "..."] form in the
    // log. Syntax errors and runtime errors both answer false and leave their text in the log.
    EXPECT_FALSE(LuaState::instance().runString("x = = 1"));
    EXPECT_TRUE(log.contains("[string \"x = = 1\"]:1: unexpected symbol near '='")) << log.joined();
    log.clear();
    EXPECT_FALSE(LuaState::instance().runString("error('failed on purpose')"));
    EXPECT_TRUE(log.contains("failed on purpose")) << log.joined();
    // Neither failure above may spoil the state: a later chunk still runs, and the global it sets
    // is seen by the next one.
    EXPECT_TRUE(LuaState::instance().runString("ran = true"));
    run("assert(ran)");
}

TEST_F(Sandbox, BytecodeIsRefusedOutsideVerifiedSchemes) {
#ifdef LUAJIT_VERSION
    GTEST_SKIP() << "the fixture scripts are compiled for Lua 5.1";
#endif
    const std::string bytecode = readBytes(fixtureDir() + "/bytecode.luc");
    ASSERT_FALSE(bytecode.empty());
    // Octal 033 is 27, the escape byte that starts the "\27Lua" signature of a precompiled chunk.
    // Without this check a damaged fixture could be refused for some other reason.
    ASSERT_EQ(bytecode[0], '\033');
    writeScript("compiled.luc", bytecode);
    // The same kind of file loads in the VerifiedScripts cases, so the refusal comes from the
    // scheme and not from the ".luc" name or the content.
    EXPECT_EQ(errorOf("require 'compiled'"),
              "lua: error loading module 'compiled':\n\tlua://compiled.luc: precompiled chunk from an unverified "
              "scheme");
    // loadstring never takes bytecode, whatever its source.
    run(R"lua(
        local f, message = loadstring(string.dump(function() return 1 end))
        assert(f == nil and message == "attempt to load a binary chunk", message)
        assert(loadstring("\27Lua") == nil)
        assert(loadstring("return 2")() == 2)
    )lua");
}

// A database of precompiled scripts served as a verified, read-only "lua" scheme.
class VerifiedScripts : public LuaStateTest {
protected:
    // GTEST_SKIP returns from SetUp before the base class is set up, and GoogleTest does not run
    // the body of a test skipped here, so the tests of this class need no check of their own.
    void SetUp() override {
#ifdef LUAJIT_VERSION
        GTEST_SKIP() << "the fixture scripts are compiled for Lua 5.1";
#endif
        LuaStateTest::SetUp();
    }

    // Serves databaseDir as the "lua" scheme. The database is mounted first and the manifest
    // applied after it. Digests are left to the caller, since one test depends on their absence.
    void mount(const std::string& databaseDir) {
        Dedaro& d = Dedaro::get();
        d.initialize(Dedaro::English, Dedaro::English, Dedaro::UnitedStates,
                     std::make_shared<TypeResolver>(std::vector<std::string>{"iphone"}));
        ASSERT_TRUE(d.mount(DirectoryDedaroDb::create(databaseDir)));
        Files::Manifest manifest;
        Files::SchemeInfo lua;
        lua.scheme = "lua";
        lua.mode = "r";
        // Asking for verification is not enough for bytecode to be accepted: the digests must be
        // set too, as the test without them shows.
        lua.verify = true;
        manifest.addScheme(lua);
        Files::instance().applyManifest(manifest);
    }

    // Digests of the scripts as the original database holds them.
    std::unique_ptr<DigestMap> originalDigests() {
        // Keys are full URIs in the "lua" scheme and values are MD5 digests of the raw file bytes.
        // The files are read straight from the fixture directory, not through the mounted scheme,
        // so the digests stay right even when an altered copy is mounted.
        auto map = std::make_unique<DigestMap>();
        for (const char* path : {"precompiled/hello.luc", "precompiled/other.luc"}) {
            std::string bytes = readBytes(original() + "/assets/lua/" + path);
            EXPECT_FALSE(bytes.empty()) << path;
            (*map)[URI("lua", path)] = md5(bytes.data(), bytes.size());
        }
        return map;
    }

    static std::string original() { return fixtureDir() + "/verified.dedarodb"; }
};

TEST_F(VerifiedScripts, PrecompiledScriptsLoad) {
    mount(original());
    // With the digests in place the two scripts match them, and their bytecode is accepted.
    Files::instance().setDigests(originalDigests());
    log.clear();
    run(R"lua(
        local hello = require "precompiled.hello"
        assert(hello.greet("you") == "hello, you")
        assert(require("precompiled.other").answer == 42)
    )lua");
    EXPECT_TRUE(log.contains("luaL_loadfile: lua://precompiled/hello.luc")) << log.joined();
}

// A module name of 20,000 levels is looked for and not found, in one pass over its
// path (no walk of every prefix that the script deadline could not interrupt).
TEST_F(VerifiedScripts, PathDepthADeepModuleNameIsNotFound) {
    mount(original());
    Files::instance().setDigests(originalDigests());
    // The name is 40,001 characters long: 20,000 times "a." and a final "b". The last two
    // arguments of find ask for a plain search from the first character, without patterns.
    run(R"lua(
        local ok, message = pcall(require, string.rep("a.", 20000) .. "b")
        assert(not ok and message:find("not found", 1, true), message)
    )lua");
}

TEST_F(VerifiedScripts, TamperedScriptReadsAsNotFound) {
    // The change is made in a temporary copy, because the other tests of this class mount the
    // original.
    TempDirectory copy;
    fs::copy(original(), copy.path() + "verified.dedarodb", fs::copy_options::recursive);
    auto digests = originalDigests();
    // Flip one byte of other.luc's copy.
    const std::string target = copy.path() + "verified.dedarodb/assets/lua/precompiled/other.luc";
    std::string bytes = readBytes(target);
    // One bit of the middle byte changes and the size stays the same, so only a comparison of
    // contents can notice it.
    bytes[bytes.size() / 2] ^= 0x20;
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file, so the read on the next line sees the new bytes.
    std::ofstream(target, std::ios::binary | std::ios::trunc) << bytes;
    const bool flipped = readBytes(target) == bytes && !bytes.empty();
    ASSERT_TRUE(flipped);
    mount(copy.path() + "verified.dedarodb");
    Files::instance().setDigests(std::move(digests));
    // The script only learns that the module was not found. The hash failure itself is in the log,
    // checked next.
    EXPECT_THAT(errorOf("require 'precompiled.other'"),
                HasSubstr("lua: file not found, last file tried: \"lua://precompiled/other.luc\""));
    EXPECT_TRUE(log.contains("lua://precompiled/other.luc failed hash check")) << log.joined();
    // The untouched script still loads.
    run("assert(require('precompiled.hello').greet('x') == 'hello, x')");
}

// The manifest still asks for verification, but no digests are set after mounting. The script is
// then refused with the same message as bytecode in an ordinary scheme, instead of being loaded
// unchecked.
TEST_F(VerifiedScripts, WithoutDigestsTheSchemeIsNotTrustedWithBytecode) {
    mount(original());
    EXPECT_THAT(errorOf("require 'precompiled.hello'"), HasSubstr("precompiled chunk from an unverified scheme"));
}

TEST_F(Sandbox, CollectorStepsRunFailingFinalizersProtected) {
    LuaState& state = LuaState::instance();
    // Stopped so that the proxies made below are not finalized while the script runs, before the
    // log is cleared.
    state.stopGarbageCollector();
    // newproxy(true) makes a userdata with a metatable of its own. Lua 5.1 honours __gc for
    // userdata only, so a plain table would never run these functions.
    run(R"lua(
        for i = 1, 20 do
            local p = newproxy(true)
            getmetatable(p).__gc = function() error("finalizer " .. i .. " failed") end
        end
    )lua");
    log.clear();
    // One step does only part of a cycle, so many are made to reach the finalizers. Lua 5.1 lets
    // an error in a finalizer propagate to whoever drove the collector, which here is C++ code
    // outside any pcall; without protection it would end in the panic function.
    for (int i = 0; i < 200; ++i) state.stepGarbageCollector(100);
    EXPECT_TRUE(log.contains("failed")) << log.joined();
    run(R"lua(
        local p = newproxy(true)
        getmetatable(p).__gc = function() error("in full collection") end
    )lua");
    // A full collection is the other way finalizers get run from C++, and it has to contain their
    // errors just as the steps do.
    state.collectGarbage();
    state.collectGarbage();
    EXPECT_TRUE(log.contains("in full collection")) << log.joined();
    state.restartGarbageCollector();
    // The state is still usable.
    run("assert(1 + 1 == 2)");
}

TEST(LuaStateLifecycle, InitializeWithoutBindingsThenWithBindingsRegistersNothing) {
    static int s_fired = 0;
    static bool s_registeredBefore = false;
    // A static keeps its value if the test is repeated in one process, so the count starts again
    // here.
    s_fired = 0;
    // Stand-ins for the bindings area's registrations, which this program lacks.
    installMathBindings([](lua_State* L) {
        luaL_dostring(L, "v2i = setmetatable({}, {__call = function(_, x, y) return {x = x, y = y} end})");
    });
    installAnalyticsBindings([](lua_State* L) { luaL_dostring(L, "AnalyticsEvent = {}"); });
    auto onRegister = [](void*, void* argument) {
        ++s_fired;
        // The event hands over the LuaState being initialized, and the raw lua_State is taken from
        // it.
        lua_State* L = static_cast<LuaState*>(argument)->state;
        lua_getglobal(L, "v2i");
        lua_getglobal(L, "AnalyticsEvent");
        // After the two pushes, AnalyticsEvent is at -1 and v2i at -2. Both are tables only if the
        // installed bindings ran before the event fired.
        s_registeredBefore = lua_istable(L, -1) && lua_istable(L, -2);
        lua_pop(L, 2);
    };
    LuaState::getOnRegisterBindingsEvent().connect(onRegister);
    {
        LuaState state;
        EXPECT_FALSE(state);
        ASSERT_TRUE(state.initialize(false));
        EXPECT_TRUE(state);
        // Initializing an open state answers true but changes nothing: the event has not fired and
        // v2i is still nil, although bindings were asked for this time.
        EXPECT_TRUE(state.initialize(true));
        EXPECT_EQ(s_fired, 0);
        lua_getglobal(state.state, "v2i");
        EXPECT_TRUE(lua_isnil(state.state, -1));
        lua_pop(state.state, 1);

        state.shutdown();
        EXPECT_FALSE(state);
        EXPECT_EQ(state.state, nullptr);
        // Calls on a closed state have to be harmless: a collection answers 0, a step does nothing
        // and runString answers false.
        EXPECT_EQ(state.collectGarbage(), 0);
        state.stepGarbageCollector(1);
        EXPECT_FALSE(state.runString("x = 1"));

        // A fresh state after shutdown, this time with bindings.
        ASSERT_TRUE(state.initialize(true));
        // One and not two: only the initialization that opened a state with bindings fired the
        // event.
        EXPECT_EQ(s_fired, 1);
        EXPECT_TRUE(s_registeredBefore);
        EXPECT_TRUE(state.runString("assert(v2i(1, 2).y == 2)"));
    }
    // The event and the two installers are reached without a LuaState, so what was registered
    // would outlast this test and act on states opened later.
    LuaState::getOnRegisterBindingsEvent().disconnect(onRegister);
    installMathBindings(nullptr);
    installAnalyticsBindings(nullptr);
}

TEST(LuaStatePanic, AnUnprotectedErrorIsLoggedBeforeTheProcessEnds) {
#ifdef LUAJIT_VERSION
    GTEST_SKIP() << "LuaJIT raises through C++ frames by unwinding, not through the panic function";
#endif
    // In this style the child process runs the test binary afresh instead of continuing from a
    // fork, so it does not inherit a state from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The braces run in the child only. With no pcall around it, lua_error calls the panic
    // function, and Lua 5.1 exits with EXIT_FAILURE once that returns. The last argument is
    // matched against the child's stderr.
    EXPECT_EXIT(
        {
            LuaState& state = LuaState::instance();
            state.initialize(false);
            lua_pushliteral(state.state, "boom");
            lua_error(state.state);
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), "error: lua error in unprotected environment: boom");
    // A table is an error value without text, so the line falls back to "unknown lua error".
    EXPECT_EXIT(
        {
            LuaState& state = LuaState::instance();
            state.initialize(false);
            lua_newtable(state.state);
            lua_error(state.state);
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), "error: unknown lua error in unprotected environment");
}

// The arguments are those of a lua_Alloc function: user data, block, old size, new size. Lua
// counts on shrinking never to fail, which keeping the block in place ensures.
TEST(LuaStateAllocator, ShrinkKeepsTheBlockAndGrowthCopies) {
    void* block = LuaState::allocate(nullptr, nullptr, 0, 64);
    ASSERT_NE(block, nullptr);
    std::memset(block, 'x', 64);
    EXPECT_EQ(LuaState::allocate(nullptr, block, 64, 16), block);
    // The old size is 16, not 64, since the block has been shrunk. Only those 16 bytes have to
    // survive the move.
    void* grown = LuaState::allocate(nullptr, block, 16, 4096);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(std::memcmp(grown, "xxxxxxxxxxxxxxxx", 16), 0);
    // A new size of 0 frees the block and answers null; the next line shows that there need not be
    // a block to free.
    EXPECT_EQ(LuaState::allocate(nullptr, grown, 4096, 0), nullptr);
    EXPECT_EQ(LuaState::allocate(nullptr, nullptr, 0, 0), nullptr);
}

TEST(LuaStateAllocator, ExhaustionAnswersNull) {
    // The limit as scripts meet it; the engine's reserve is tested with ScriptMemory.
    ScriptEntry entry;
    const size_t inUse = LuaState::getMemoryInUse();
    // The limit is set relative to the present use, leaving 1024 bytes whatever is already
    // allocated. 4096 is refused and 512 fits; growing those 512 to 2048 needs 1536 more with only
    // 512 left, so it is refused too.
    LuaState::setMemoryLimit(inUse + 1024);
    EXPECT_EQ(LuaState::allocate(nullptr, nullptr, 0, 4096), nullptr);
    void* small = LuaState::allocate(nullptr, nullptr, 0, 512);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(LuaState::allocate(nullptr, small, 512, 2048), nullptr);
    // A refused growth leaves the old block valid at its old size, so it is freed as 512 bytes.
    // The total then returns to its starting value, showing that the refused requests were not
    // counted.
    LuaState::allocate(nullptr, small, 512, 0);
    EXPECT_EQ(LuaState::getMemoryInUse(), inUse);
}

TEST_F(Sandbox, MemoryExhaustionIsALuaError) {
    // Leaves 8 MiB above the present use. The loop runs out by growing one table, the first rep
    // asks for 2^40 bytes at once, and the last makes 1 MiB and then wants 64 MiB. Each has to
    // reach pcall as Lua's ordinary memory error.
    LuaState::setMemoryLimit(LuaState::getMemoryInUse() + (size_t(8) << 20));
    run(R"lua(
        local ok, message = pcall(function()
            local t = {}
            for i = 1, 1e8 do t[i] = i end
        end)
        assert(not ok and message == "not enough memory", message)
        ok, message = pcall(string.rep, "x", 2^40)
        assert(not ok and message == "not enough memory", message)
        ok, message = pcall(function() return ("x"):rep(2^20):rep(64) end)
        assert(not ok and message == "not enough memory", message)
        collectgarbage()
    )lua");
    // After the error the state works on.
    run("local t = {} for i = 1, 1000 do t[i] = i end assert(#t == 1000)");
}

TEST_F(Sandbox, CallsByNameKeepTheStackBalanced) {
    run(R"lua(
        target = {}
        function target:ok(a, b) self.sum = a + b end
        function target:fails() error("method failed") end
        target.notAFunction = 5
    )lua");
    lua_getglobal(L, "target");
    // luaL_ref pops the table and keeps it in the registry, so the stack is as it was before the
    // lookup.
    qvlb::Table target(L, luaL_ref(L, LUA_REGISTRYINDEX));
    // The callback pushes the arguments after self and returns how many there are.
    auto pushTwo = [](lua_State* state) {
        lua_pushnumber(state, 2);
        lua_pushnumber(state, 3);
        return 2;
    };
    // One method that succeeds, one that raises, one that is absent and one that is not callable.
    // Only the first answers true.
    for (const char* method : {"ok", "fails", "missing", "notAFunction"}) {
        StackCheck check(L);
        bool called = qvlb::callMethod(target, method, pushTwo);
        EXPECT_EQ(called, std::strcmp(method, "ok") == 0) << method;
    }
    {
        StackCheck check(L);
        EXPECT_TRUE(target.getFunction("missing").empty());
        EXPECT_FALSE(target.getFunction("ok").empty());
        EXPECT_TRUE(LuaState::instance().runString("target.ran = true"));
        EXPECT_FALSE(LuaState::instance().runString("error('x')"));
        EXPECT_FALSE(LuaState::instance().runString("syntax error here"));
    }
    // 2 + 3 gives 5, stored through self, so both the object and the arguments reached the method.
    run("assert(target.sum == 5 and target.ran)");
    EXPECT_TRUE(log.contains("method failed")) << log.joined();
}

using LuaErrorReport = LuaStateTest;

// Without a message handler the failure is reported here: the message alone, as
// no stack level is left to name once the call has returned.
TEST_F(LuaErrorReport, WithoutAHandlerTheMessageIsLoggedAlone) {
    LuaState& state = LuaState::instance();
    const char* chunk = "local x = nil\nerror('boom')";
    // The leading '=' makes Lua use the rest of the name as it stands, giving "chunk:2:" instead
    // of a [string "..."] form.
    ASSERT_EQ(luaL_loadbuffer(L, chunk, std::strlen(chunk), "=chunk"), 0);
    log.clear();
    EXPECT_FALSE(state.pcallReporting(0));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"chunk:2: boom"});

    // A non-string error value gives an empty line, and is popped as well.
    ASSERT_EQ(luaL_loadstring(L, "error({})"), 0);
    log.clear();
    EXPECT_FALSE(state.pcallReporting(0));
    EXPECT_EQ(log.lines(), std::vector<std::string>{""});

    // With the handler, one line: the handler's.
    log.clear();
    // runString must not log the failure a second time after its handler has done so.
    EXPECT_FALSE(state.runString("error('once')"));
    EXPECT_EQ(log.count("once"), 1u) << log.joined();
}

}  // namespace
}  // namespace engine::lua::testing
