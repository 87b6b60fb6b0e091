// "GameEventContext" and "GameBridge" as scripts see them, with the binding
// layer's error texts.
#include <gtest/gtest.h>

#include <algorithm>

#include <any>
#include <string>
#include <vector>

#include "app/bridge/bridge_delegate.h"
#include "app/bridge/game_bridge.h"
#include "app/bridge/lua_game_bridge.h"
#include "app/parameter_pool.h"
#include "app/tests/bridge_fixture.h"
#include "engine/bindings/lua_bindings.h"
#include "engine/localization/lstring.h"
#include "engine/localization/testing/references.h"
#include "engine/lua/binding.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/ref.h"

namespace engine {
namespace {

// Runs short Lua scripts against `GameEventContext` and `GameBridge` and checks in C++ what
// arrived. A script builds a context, sets its parameters and dispatches it; the recorder that
// `SetUp` installs as the delegate stores the event in `recorder->events`, runs
// `recorder->onEvent` during the dispatch and answers queries from `recorder->answer`. Refusals
// are checked by their exact error text through `errorOf`. The later tests cover the shortcuts:
// one Lua allocation per context, parameter maps kept in `parameter_pool` for reuse, and quick
// query answers, each of which must behave as the slower path does.
class BridgeLuaApi : public testing::BridgeLuaTest {
protected:
    void SetUp() override {
        BridgeLuaTest::SetUp();
        installRecorder();
    }

    // The one event dispatched so far.
    const GameEventContext& event() {
        // An EXPECT rather than an ASSERT, since a function that returns a value cannot use
        // ASSERT. With no event the caller gets the empty static context instead of `back()` of an
        // empty vector, so the test fails without crashing.
        EXPECT_EQ(recorder->events.size(), 1u);
        static const GameEventContext none;
        return recorder->events.empty() ? none : recorder->events.back();
    }

    // The kind of a parameter of the one event, by its native type.
    const std::type_info& kindOf(const char* key) {
        // Both calls to `event()` return the same stored context as long as nothing is dispatched
        // between them, so the iterators belong to one map. A missing key gives `typeid(void)`,
        // which is also the type an empty `std::any` reports.
        auto found = event().parameters.find(key);
        return found == event().parameters.end() ? typeid(void) : found->second.type();
    }

    // Resolves the text to code points and encodes them as UTF-8. A placeholder without an
    // argument adds nothing: "Score %1" comes out as "Score ".
    std::string flat(const localization::lstring& text) {
        localization::CodePointBuffer points;
        text.appendTo(points);
        return localization::testing::encodeUtf8(points);
    }
};

TEST_F(BridgeLuaApi, WithoutDelegateQueryIsNilAndEventsAreDropped) {
    // Undoes the recorder set in `SetUp`. The recorder itself still exists, so its empty lists at
    // the end show that neither the queries nor the event reached it.
    GameBridge::instance().setDelegate(nullptr);
    run(R"(
        local bridge = GameBridge.instance()
        assert(bridge:query("ads.disabled") == nil)
        assert(bridge:query("anything") == nil)
        local context = GameEventContext("start_game")
        assert(rawequal(bridge:dispatchGameEvent(context), context))
    )");
    EXPECT_TRUE(recorder->events.empty());
    EXPECT_TRUE(recorder->queries.empty());
}

TEST_F(BridgeLuaApi, ConstructorTakesNothingOrOneString) {
    run(R"(
        GameBridge.instance():dispatchGameEvent(GameEventContext())
        GameBridge.instance():dispatchGameEvent(GameEventContext("start_game"))
    )");
    ASSERT_EQ(recorder->events.size(), 2u);
    EXPECT_EQ(recorder->events[0].name, "");
    EXPECT_EQ(recorder->events[1].name, "start_game");
    EXPECT_TRUE(recorder->events[0].parameters.empty());

    // The class is a table that is called, and Lua passes the called object as the first argument,
    // hence "table" ahead of the script's own arguments. A number is refused here, not turned into
    // a name.
    EXPECT_EQ(errorOf("GameEventContext(5)"),
              "test:1: no matching overloaded function for 'GameEventContext(table, number)'");
    // The message names the function as the call site does, so the local alias `make` appears in
    // place of the class. The call stands on the script's second line, which gives "test:2".
    EXPECT_EQ(errorOf("local make = GameEventContext\nmake('a', 'b')"),
              "test:2: no matching overloaded function for 'make(table, string, string)'");
}

TEST_F(BridgeLuaApi, ParametersMergeAndKeepTheirKinds) {
    run(R"(
        local context = GameEventContext("post_score")
        context.parameters = {a = 1, b = "text", score = "0042"}
        context.parameters = {b = true}
        GameBridge.instance():dispatchGameEvent(context)
    )");
    // The second assignment adds to the first: `b` goes from "text" to true, while `a` and `score`
    // stay, which leaves three entries. Lua numbers arrive as float.
    EXPECT_EQ(event().getParameter<float>("a"), 1.0f);
    EXPECT_EQ(event().getParameter<bool>("b"), true);
    // Digits stay text.
    EXPECT_EQ(event().getParameter<std::string>("score"), "0042");
    EXPECT_EQ(event().parameters.size(), 3u);
}

TEST_F(BridgeLuaApi, NonStringKeysCollapseToTheEmptyKey) {
    // Reading a number key as text would change it in place and end the walk with
    // "invalid key to 'next'".
    run(R"(
        local context = GameEventContext("list")
        context.parameters = {"first", "second", [2.5] = "third", named = "kept"}
        GameBridge.instance():dispatchGameEvent(context)
    )");
    // Keys 1, 2 and 2.5 all become "", so four entries shrink to two: "" and "named". Which of the
    // three values is left under "" depends on the order of the table walk, so any of them is
    // accepted.
    EXPECT_EQ(event().parameters.size(), 2u);
    const std::optional<std::string> empty = event().getParameter<std::string>("");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(*empty == "first" || *empty == "second" || *empty == "third") << *empty;
    EXPECT_EQ(event().getParameter<std::string>("named"), "kept");
}

TEST_F(BridgeLuaApi, TablesAndFunctionsAreHeldByReference) {
    // Stays unset unless the handler runs and finds a string, so the comparison after the script
    // also fails if the event never arrived.
    std::optional<std::string> seen;
    // Runs inside `dispatchGameEvent`, while the script is still on its last lines. An ASSERT in
    // here ends only the handler, not the test.
    recorder->onEvent = [&](const GameEventContext& e) {
        std::optional<qvlb::Table> table = e.getParameter<qvlb::Table>("prices");
        ASSERT_TRUE(table.has_value());
        table->push(L);
        lua_getfield(L, -1, "shields");
        if (lua_type(L, -1) == LUA_TSTRING) seen = lua_tostring(L, -1);
        // Takes off both the field and the table, so the Lua stack is as it was before the
        // callback is called.
        lua_pop(L, 2);
        std::optional<qvlb::Function> callback = e.getParameter<qvlb::Function>("callback");
        ASSERT_TRUE(callback.has_value());
        (*callback)();
    };
    run(R"(
        local prices = {shields = "before"}
        local context = GameEventContext("get_product_prices")
        called = false
        context.parameters = {prices = prices, callback = function() called = true end}
        prices.shields = "after"
        GameBridge.instance():dispatchGameEvent(context)
        assert(called)
    )");
    // The script changes the table after assigning it but before the dispatch. Reading "after"
    // shows that the context refers to the script's table; a copy would still say "before".
    EXPECT_EQ(seen, "after");
}

TEST_F(BridgeLuaApi, UnsupportedValuesAreSkippedWithAWarning) {
    // Plain Lua code has no way to make a light userdata, so it is set as a global from here. The
    // pointer's value plays no part in the test.
    lua_pushlightuserdata(L, this);
    lua_setglobal(L, "light");
    run(R"(
        local context = GameEventContext("mixed")
        context.parameters = {
            routine = coroutine.create(function() end),
            light = light,
            vector = v2f(1, 2),
            text = "kept",
            number = 2.5,
        }
        GameBridge.instance():dispatchGameEvent(context)
    )");
    // Of five values, the coroutine, the light userdata and the vector are left out. They must not
    // end the walk, wherever they come in the table's order: the text and the number still arrive.
    EXPECT_EQ(event().parameters.size(), 2u);
    EXPECT_EQ(event().getParameter<std::string>("text"), "kept");
    EXPECT_EQ(event().getParameter<float>("number"), 2.5f);
    // Each skipped key is looked for by itself, because the order of the warnings follows the
    // table walk and is not fixed.
    for (const char* key : {"routine", "light", "vector"}) {
        EXPECT_EQ(log.count(std::string("WARNING: Unsupported table property in GameEventContext properties: ") + key),
                  1u)
            << log.joined();
    }
}

TEST_F(BridgeLuaApi, LstringParameterIsACopy) {
    run(R"(
        caption = lstring.format("Score %1")
        local context = GameEventContext("facebook")
        context.parameters = {caption = caption}
        caption:arg(1, "changed")
        GameBridge.instance():dispatchGameEvent(context)
    )");
    // The parameter keeps its native type and is not flattened to a `std::string`, so its
    // placeholder can still be unfilled when the event arrives.
    EXPECT_EQ(kindOf("caption"), typeid(localization::lstring));
    std::optional<localization::lstring> caption = event().getParameter<localization::lstring>("caption");
    ASSERT_TRUE(caption.has_value());
    // The script's own string changed after the assignment; the copy did not.
    EXPECT_EQ(flat(*caption), "Score ");
    // `caption` is a global in the script so that it can still be fetched here once the script has
    // ended. Reading it proves that `arg` did change the original, without which the unchanged
    // copy would prove nothing.
    lua_getglobal(L, "caption");
    EXPECT_EQ(flat(*static_cast<const localization::lstring*>(qvlb::toObject(L, -1))), "Score changed");
    lua_pop(L, 1);
}

TEST_F(BridgeLuaApi, ParametersMadeInACoroutineOutliveIt) {
    std::optional<qvlb::Function> kept;
    // Copies the function reference out of the context, so it lives on after the coroutine that
    // created it has been dropped and collected.
    recorder->onEvent = [&](const GameEventContext& e) { kept = e.getParameter<qvlb::Function>("callback"); };
    run(R"(
        calls = 0
        local routine = coroutine.create(function()
            local context = GameEventContext("restore_purchases")
            context.parameters = {callback = function() calls = calls + 1 end, list = {}}
            GameBridge.instance():dispatchGameEvent(context)
        end)
        assert(coroutine.resume(routine))
        routine = nil
        collectgarbage()
        collectgarbage()
    )");
    // Drops the recorder's own copies of the references, so the call below depends on `kept`
    // alone. A reference tied to the coroutine's own thread would by now point at a collected one.
    recorder->events.clear();
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE((*kept)());
    run("assert(calls == 1)");
}

TEST_F(BridgeLuaApi, ArgumentErrors) {
    // The script's only argument counts as number 2, because the colon call passes the bridge
    // itself as number 1. The property setter counts the same way, with the context first.
    EXPECT_EQ(errorOf("GameBridge.instance():query(5)"),
              "test:1: bad argument 2 to 'query' (std::string expected, got number)");
    EXPECT_EQ(errorOf("GameBridge.instance():dispatchGameEvent({})"),
              "test:1: bad argument 2 to 'dispatchGameEvent' (engine::GameEventContext const* expected, got table)");
    EXPECT_EQ(errorOf("GameEventContext().parameters = 'x'"),
              "test:1: bad argument 2 to '<unnamed function>' (qvlb::Table expected, got string)");
    // The refused `query(5)` stops at the argument check and does not reach the delegate.
    EXPECT_TRUE(recorder->queries.empty());
}

// At namespace scope so that the observer lambda, which captures nothing, can reach it.
std::vector<std::string> g_steps;

// The engine's root registration binds both classes as its last area.
TEST(BridgeLuaApiRegistration, LastAreaOfTheRootRegistration) {
    // Cleared first, so a repeated run in the same process does not see the steps of the one
    // before.
    g_steps.clear();
    // Set before `initialize`, which does the registering, and removed right after it, so nothing
    // registered later is added to the list.
    setLuaRegistrationObserver([](const char* step) { g_steps.push_back(step); });
    lua::LuaState& state = lua::LuaState::instance();
    ASSERT_TRUE(state.initialize(true));
    setLuaRegistrationObserver(nullptr);
    // The root registration ends with "QVS_DEBUG"; the world's groups may follow it.
    const auto end = std::find(g_steps.begin(), g_steps.end(), "QVS_DEBUG");
    // Two steps must come before the end marker, or `end - 2` would reach in front of the list.
    // For a list ending in Text, GameBridge, QVS_DEBUG, `end - 2` is Text and `end - 1` is
    // GameBridge.
    ASSERT_GE(end - g_steps.begin(), 2);
    EXPECT_EQ(*(end - 2), "Text");
    EXPECT_EQ(*(end - 1), "GameBridge");
    EXPECT_TRUE(state.runString(R"lua(
        assert(type(GameEventContext) == 'table' and type(GameBridge) == 'table')
        local context = GameEventContext('start_game')
        context.parameters = {theme = 'jungle'}
        assert(GameBridge.instance():dispatchGameEvent(context) == context)
        assert(GameBridge.instance():query('ads.disabled') == nil)
    )lua"));
    // This test uses the engine's shared `LuaState`, not a fixture's state, so it closes what it
    // opened.
    state.shutdown();
}

TEST_F(BridgeLuaApi, InstanceIsOneObjectNotOwnedByLua) {
    run(R"(
        assert(rawequal(GameBridge.instance(), GameBridge.instance()))
        collectgarbage()
        assert(GameBridge.instance():query("ads.disabled") == nil)
    )");
    // The query made after the collection still reached the delegate: collecting the Lua side does
    // not destroy the bridge.
    EXPECT_EQ(recorder->queries.size(), 1u);
}

TEST_F(BridgeLuaApi, AnswersBecomeLuaValuesByType) {
    struct Case {
        std::any answer;
        const char* check;
    };
    // The answer's C++ type has to match exactly. The float 2.5 becomes a number, while the double
    // 2.5 becomes nil, as do a vector and an empty `std::any`.
    const Case cases[] = {
        {true, "assert(answer == true)"},
        {false, "assert(answer == false)"},
        {7, "assert(answer == 7)"},
        {2.5f, "assert(answer == 2.5)"},
        {std::string("gamecenter"), "assert(answer == 'gamecenter')"},
        {2.5, "assert(answer == nil)"},
        {std::vector<int>{1}, "assert(answer == nil)"},
        {std::any(), "assert(answer == nil)"},
    };
    for (const Case& c : cases) {
        recorder->answer = c.answer;
        // The query and its check are one script, with the answer in a global that every case
        // overwrites.
        run((std::string("answer = GameBridge.instance():query('q')\n") + c.check).c_str());
    }
    recorder->answer.reset();
    run("assert(GameBridge.instance():query('q') == nil)");
}

// A handler holds references into the context it was given while it calls the
// script back; the script used to be able to replace the parameters under it.
using BridgeDispatchGuard = BridgeLuaApi;
TEST_F(BridgeDispatchGuard, AContextCannotChangeWhileItIsDispatched) {
    std::string held;
    recorder->onEvent = [&](const GameEventContext& e) {
        // A reference into the context's map, not a copy. If the callback could replace the
        // parameters, it would refer to a destroyed string.
        const std::string& text = std::any_cast<const std::string&>(e.parameters.at("text"));
        std::optional<qvlb::Function> callback = e.getParameter<qvlb::Function>("callback");
        ASSERT_TRUE(callback.has_value());
        // The callback tries to assign `parameters` during the dispatch. That raises a Lua error,
        // and calling a `qvlb::Function` reports an error by returning false.
        EXPECT_FALSE((*callback)());
        // Read only after the callback, since this is the moment a replaced parameter would show.
        // The text has 400 characters, too long for the usual small-string storage, so it lies on
        // the heap, where a memory checker can notice its release.
        held = text;
    };
    run(R"(
        context = GameEventContext("purchase_product")
        context.parameters = {text = string.rep("kept", 100), callback = function()
            context.parameters = {text = "replaced", extra = 1}
        end}
        GameBridge.instance():dispatchGameEvent(context)
        -- After the dispatch the context takes parameters again.
        context.parameters = {after = true}
    )");
    std::string kept;
    for (int i = 0; i < 100; ++i) kept += "kept";
    EXPECT_EQ(held, kept);
    EXPECT_TRUE(log.contains("the context is being dispatched")) << log.joined();
    ASSERT_EQ(recorder->events.size(), 1u);
    // The refused assignment left nothing behind, not even the key that was new.
    EXPECT_EQ(recorder->events[0].parameters.count("extra"), 0u);
}

// A context made, or a query's text answered, right where the script runs out of
// memory: what was allocated for the push is released (LeakSanitizer checks at
// the end of the test program), and the script gets "not enough memory".
TEST_F(BridgeDispatchGuard, PushesThatRunOutOfMemoryLeakNothing) {
    // Long enough that pushing the answer needs a fresh allocation, which the limit can then
    // refuse.
    recorder->answer = std::string(300, 'q');
    lua_register(L, "limit", testing::setLimitAbove);
    // As scripts run in the engine: the limit holds strictly under an entry.
    lua::ScriptEntry entry;
    // The stack has room for every call below before the limits start, and the
    // collector, which shrinks stacks, waits until the end.
    ASSERT_TRUE(lua_checkstack(L, 256));
    // Raises the allowance from 0 to 2048 bytes in steps of 4, which makes 513 attempts, so the
    // refusal falls on different allocations inside the two calls. The large limit is put back
    // before any result is looked at, because the checks allocate too, and again in the loop in
    // case `attempt` itself died before doing so. `refused > 0` makes sure that the limit took
    // effect at least once.
    run(R"(
        collectgarbage("stop")
        local bridge = GameBridge.instance()
        local make, query, big = GameEventContext, bridge.query, 64 * 1024 * 1024
        -- A memory error outside the two calls under test (growing the stack for a
        -- call, say) ends `attempt`, not the test.
        local function attempt(extra)
            limit(extra)
            local ok1, context = pcall(make, "name")
            local ok2, answer = pcall(query, bridge, "q")
            limit(big)
            return ok1, context, ok2, answer
        end
        local refused = 0
        for extra = 0, 2048, 4 do
            local ok, ok1, context, ok2, answer = pcall(attempt, extra)
            limit(big)
            if ok and not ok1 then refused = refused + 1 assert(tostring(context):find("not enough memory")) end
            if ok and not ok2 then refused = refused + 1 end
            if ok and ok2 then assert(answer == string.rep("q", 300)) end
        end
        assert(refused > 0)
        collectgarbage("restart")
    )");
    // Leaves a limit of 256 MiB in place of the last one the script set.
    lua::LuaState::setMemoryLimit(size_t(256) << 20);
}

using BridgeFastPath = BridgeLuaApi;

// Scripts make a context per event: its userdata is all Lua allocates for it (no
// closure for the protected push), and the events still arrive whole.
TEST_F(BridgeFastPath, MakingAContextAllocatesItsUserdataAlone) {
    // The parameter table is built once, outside the loop, and the strings are constants, so a
    // pass creates nothing new except the context. The collector is stopped to keep its work out
    // of the count.
    run(R"(
        parameters = {theme = "jungle", score = 5}
        function makeMany(n)
            for i = 1, n do
                local context = GameEventContext("e")
                context.parameters = parameters
                GameBridge.instance():dispatchGameEvent(context)
            end
        end
        collectgarbage("stop")
    )");
    // Stands in front of the state's allocator, counts, and passes each request on with the
    // original allocator's own data pointer.
    struct Counting {
        lua_Alloc next;
        void* nextData;
        int made = 0;
    } counting;
    counting.next = lua_getallocf(L, &counting.nextData);
    lua_setallocf(
        L,
        [](void* data, void* block, size_t oldSize, size_t newSize) -> void* {
            auto* c = static_cast<Counting*>(data);
            // A null block with a size above zero is a new allocation. Resizing and freeing pass
            // through uncounted.
            if (!block && newSize > 0) ++c->made;
            return c->next(c->nextData, block, oldSize, newSize);
        },
        &counting);
    constexpr int kContexts = 200;
    lua_getglobal(L, "makeMany");
    lua_pushinteger(L, kContexts);
    const int status = lua_pcall(L, 1, 0, 0);
    // Must come before any check that can leave the test: `counting` is a local, and the state
    // would otherwise keep calling an allocator whose data is gone.
    lua_setallocf(L, counting.next, counting.nextData);
    ASSERT_EQ(status, 0) << lua_tostring(L, -1);
    // 200 contexts may take 204 new blocks, the four spare ones for the call as a whole. One
    // closure per context would bring the count to about 400.
    EXPECT_LE(counting.made, kContexts + 4);
    run("collectgarbage('restart')");
    ASSERT_EQ(recorder->events.size(), size_t(kContexts));
    const GameEventContext& last = recorder->events.back();
    EXPECT_EQ(last.name, "e");
    EXPECT_EQ(last.getParameter<std::string>("theme"), "jungle");
    EXPECT_EQ(last.getParameter<float>("score"), 5.0f);
}

// "parameters" written through "__newindex" takes the quick path; what it
// refuses goes to the checked setter, whose messages stay.
TEST_F(BridgeFastPath, ParametersRefusalsKeepTheirMessages) {
    run(R"(
        context = GameEventContext("e")
        context.parameters = {a = 1, b = "text"}
        context.parameters = {b = true, c = "new"}
        GameBridge.instance():dispatchGameEvent(context)
    )");
    ASSERT_EQ(recorder->events.size(), size_t(1));
    const GameEventContext& event = recorder->events.back();
    EXPECT_EQ(event.getParameter<float>("a"), 1.0f);
    EXPECT_EQ(event.getParameter<bool>("b"), true);
    EXPECT_EQ(event.getParameter<std::string>("c"), "new");
    // A value that is not a table is refused by the quick path, and the error must still be the
    // one the checked setter gives.
    const std::string table = errorOf("context.parameters = 5");
    EXPECT_NE(table.find("bad argument 2 to"), std::string::npos) << table;
    EXPECT_NE(table.find("got number)"), std::string::npos) << table;
    // The quick path is for contexts only: the same property name on the bridge must be refused as
    // not writable.
    const std::string bridge = errorOf("GameBridge.instance().parameters = {}");
    EXPECT_NE(bridge.find("attempted to modify non-writable property 'GameBridge.parameters'"), std::string::npos)
        << bridge;
}

// Contexts die and their parameters serve the next context of the same shape:
// what they held before never shows through, a shape that differs only in a
// kind or a key is built afresh, and a second assignment merges as always.
TEST_F(BridgeFastPath, KeptParametersCarryNothingIntoTheNextContext) {
    // Forty contexts of one shape: text, function, table, number and boolean under the keys a to
    // e. Their values are all recognisably old, so any that shows through later is noticed.
    run(R"(
        for i = 1, 40 do
            local context = GameEventContext("old")
            context.parameters = {a = "old text " .. i, b = function() return "old" end, c = {old = true}, d = i,
                                  e = true}
            GameBridge.instance():dispatchGameEvent(context)
        end
    )");
    // Collects the dead contexts, whose parameter maps then go to the pool.
    run("collectgarbage() collectgarbage()");
    EXPECT_GT(parameter_pool::keptCount(), 0u);
    recorder->events.clear();
    // The same shape takes a kept map; no other does.
    run("collectgarbage('stop')");
    // Taken with the collector stopped, so no dying context can add to the count before it is
    // compared.
    const size_t kept = parameter_pool::keptCount();

    run(R"(
        marker = {}
        local function send(parameters, again)
            local context = GameEventContext("new")
            context.parameters = parameters
            if again then context.parameters = again end
            GameBridge.instance():dispatchGameEvent(context)
        end
        -- The same shape; a kind changed; a key changed; a second assignment.
        send({a = "", b = function() return "new" end, c = marker, d = 2, e = false})
        send({a = 7, b = function() return "new" end, c = marker, d = 2, e = false})
        send({a = "x", b = function() return "new" end, c = marker, d = 2, z = false})
        send({a = "first", b = function() return "new" end, c = marker, d = 2, e = false}, {a = "second", f = "more"})
    )");
    ASSERT_EQ(recorder->events.size(), 4u);
    // Four contexts are sent but only two maps are taken. The first and the fourth have the kept
    // shape; the second has a number under `a`, and the third has the key `z` in place of `e`. The
    // fourth's second assignment merges into the map it already has and takes no other.
    EXPECT_EQ(parameter_pool::keptCount(), kept - 2);
    run("collectgarbage('restart')");
    // Joins the keys in the map's own order, so the expected strings below rely on that order
    // being alphabetical.
    auto keysOf = [](const GameEventContext& event) {
        std::string keys;
        for (const auto& [key, value] : event.parameters) keys += key;
        return keys;
    };
    auto call = [this](const GameEventContext& event) {
        std::optional<qvlb::Function> function = event.getParameter<qvlb::Function>("b");
        if (!function) return std::string("none");
        function->push(L);
        // The result is copied into a `std::string` before `lua_settop` removes it, as Lua's
        // pointer is good only while the value is on the stack. A failed call or a result that is
        // not text gives "error".
        std::string answer = lua_pcall(L, 0, 1, 0) == 0 && lua_isstring(L, -1) ? lua_tostring(L, -1) : "error";
        lua_settop(L, 0);
        return answer;
    };
    auto isMarker = [this](const GameEventContext& event) {
        std::optional<qvlb::Table> table = event.getParameter<qvlb::Table>("c");
        if (!table) return false;
        table->push(L);
        lua_getglobal(L, "marker");
        // Compares identity, not contents: only the very table the script stored in `marker`
        // passes.
        const bool same = lua_rawequal(L, -1, -2);
        lua_settop(L, 0);
        return same;
    };
    const auto& events = recorder->events;
    EXPECT_EQ(keysOf(events[0]), "abcde");
    // The empty text is the telling case: a reused map that skipped empty values would still show
    // "old text".
    EXPECT_EQ(events[0].getParameter<std::string>("a"), "");
    EXPECT_EQ(events[0].getParameter<float>("d"), 2.0f);
    EXPECT_EQ(events[0].getParameter<bool>("e"), false);
    EXPECT_EQ(keysOf(events[1]), "abcde");
    EXPECT_EQ(events[1].getParameter<float>("a"), 7.0f);
    EXPECT_EQ(keysOf(events[2]), "abcdz");
    EXPECT_EQ(events[2].getParameter<std::string>("a"), "x");
    // Five keys from the first assignment and `f` from the second, with `a` overwritten by the
    // later value.
    EXPECT_EQ(keysOf(events[3]), "abcdef");
    EXPECT_EQ(events[3].getParameter<std::string>("a"), "second");
    EXPECT_EQ(events[3].getParameter<std::string>("f"), "more");
    for (const GameEventContext& event : events) {
        EXPECT_EQ(call(event), "new");
        EXPECT_TRUE(isMarker(event));
    }
}

// A kept reference keeps its registry slot, not its value: what the dead
// context held is collected, and what the next one holds is kept alive.
TEST_F(BridgeFastPath, KeptReferencesHoldNoScriptValue) {
    // The weak keys disappear once nothing else refers to the functions and tables. These contexts
    // are never dispatched, so the recorder holds no copies. Several collections are needed: a
    // context's finaliser must first give up its references before a later cycle can free the
    // values. `held` then checks the opposite, as its function and table are reachable only
    // through the context.
    run(R"(
        weak = setmetatable({}, {__mode = "k"})
        for i = 1, 10 do
            local context = GameEventContext("old")
            local f, t = function() end, {}
            weak[f], weak[t] = true, true
            context.parameters = {f = f, t = t}
        end
        collectgarbage() collectgarbage() collectgarbage()
        assert(next(weak) == nil, "a dead context's value is still referenced")
        held = GameEventContext("new")
        held.parameters = {f = function() return 7 end, t = {value = 8}}
        collectgarbage() collectgarbage()
        GameBridge.instance():dispatchGameEvent(held)
    )");
    EXPECT_GT(parameter_pool::keptCount(), 0u);
    ASSERT_EQ(recorder->events.size(), 1u);
    std::optional<qvlb::Table> table = recorder->events.back().getParameter<qvlb::Table>("t");
    ASSERT_TRUE(table.has_value());
    table->push(L);
    lua_getfield(L, -1, "value");
    EXPECT_EQ(lua_tonumber(L, -1), 8);
    lua_settop(L, 0);
}

// States of their own, opened and closed within the test.
class BridgeFastPathStates : public testing::BridgeLuaTest {
protected:
    // Keeps the bridge's bindings to the states made by `open()`, so the pool's count follows
    // those states alone.
    bool registerBindings() const override { return false; }

    // The caller owns the state and has to close it with `lua_close`, since the tests check the
    // pool after exactly that step.
    lua_State* open() {
        lua_State* state = luaL_newstate();
        luaL_openlibs(state);
        registerGameBridgeLuaBindings(state);
        return state;
    }
    static void runIn(lua_State* state, const char* script) {
        // A failed ASSERT leaves only this helper. The failure is recorded, but the calling test
        // goes on.
        ASSERT_EQ(luaL_dostring(state, script), 0) << lua_tostring(state, -1);
    }
};

// Kept references belong to one open state: closing it gives their slots up
// (AddressSanitizer sees any later use), and the next state starts afresh.
TEST_F(BridgeFastPathStates, AClosedStateLeavesNoKeptReferences) {
    const char* script = R"(
        for i = 1, 10 do
            local context = GameEventContext("e")
            context.parameters = {f = function() end, t = {}, s = "text"}
        end
        collectgarbage() collectgarbage()
    )";
    lua_State* first = open();
    runIn(first, script);
    EXPECT_GT(parameter_pool::keptCount(), 0u);
    lua_close(first);
    // Closing the state must empty the pool, because a kept reference is a slot in that state's
    // registry and means nothing in another.
    EXPECT_EQ(parameter_pool::keptCount(), 0u);

    installRecorder();
    lua_State* second = open();
    runIn(second, script);
    // Runs after the second state has filled the pool with its own references, so a slot left from
    // the first state would show up as a wrong or failing function.
    runIn(second, R"(
        local context = GameEventContext("e")
        context.parameters = {f = function() return "here" end}
        GameBridge.instance():dispatchGameEvent(context)
    )");
    ASSERT_EQ(recorder->events.size(), 1u);
    std::optional<qvlb::Function> function = recorder->events.back().getParameter<qvlb::Function>("f");
    ASSERT_TRUE(function.has_value());
    function->push(second);
    ASSERT_EQ(lua_pcall(second, 0, 1, 0), 0);
    EXPECT_STREQ(lua_tostring(second, -1), "here");
    // The local reference and the recorder's copies both point into `second`, so they are released
    // before it is closed.
    function.reset();
    recorder->events.clear();
    lua_close(second);
    EXPECT_EQ(parameter_pool::keptCount(), 0u);
}

// The bridge's methods are found without the checked index, which changes no
// refusal: a missing member, a wrong self, a destroyed bridge (its missing
// members included).
TEST_F(BridgeFastPath, BridgeRefusalsKeepTheirMessages) {
    struct Case {
        const char* script;
        const char* message;
    };
    // The order matters. The fifth script destroys the bridge through `__gc`, and the two after it
    // rely on that: reading `nothing` is an unreadable property in the first case and a destroyed
    // bridge in the last. A numeric key is reported by its type, "number", not by its value.
    const Case cases[] = {
        {"return GameBridge.instance().nothing", "attempted to access non-readable property 'GameBridge.nothing'"},
        {"return GameBridge.instance()[1]", "attempted to access non-readable property 'GameBridge.number'"},
        {"GameBridge.instance().query(5, 'ads.disabled')",
         "bad argument 1 to 'query' (engine::GameBridge* expected, got number)"},
        {"GameBridge.instance().dispatchGameEvent(GameEventContext(), GameEventContext())",
         "bad argument 1 to 'dispatchGameEvent' (engine::GameBridge* expected, got GameEventContext)"},
        {"local b = GameBridge.instance() b.__gc(b) b:query('ads.disabled')", "attempt to use a destroyed GameBridge"},
        {"local b = GameBridge.instance() b:dispatchGameEvent(GameEventContext())",
         "attempt to use a destroyed GameBridge"},
        {"return GameBridge.instance().nothing", "attempt to use a destroyed GameBridge"},
    };
    for (const Case& c : cases) {
        const std::string error = errorOf(c.script);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.script << "\n" << error;
    }
    // The index reaches no metatable.
    run("assert(getmetatable(GameBridge.instance()) == false)");
    // Some scripts name `query`, but each fails on its self argument or on the destroyed bridge
    // before the delegate is asked.
    EXPECT_TRUE(recorder->queries.empty());
}

// The shell's delegate answers scripts without the any; both forms agree for
// every name, unknown ones included.
TEST_F(BridgeFastPath, QuickAnswersAgreeWithQueries) {
    // Stands in for the application, with the three facts as plain fields the test can switch.
    struct Facts : ApplicationFacts {
        bool ads = false, network = true, board = true;
        bool adsAreDisabled() const override { return ads; }
        bool hasAdNetworkAddon() const override { return network; }
        bool isLeaderboardServiceSupported() const override { return board; }
    };
    // Includes a known name in the wrong case, an unknown one and the empty one. The test asks
    // only that both forms agree, not what the answer is.
    const char* names[] = {"ads.disabled",
                           "ads.buyoutsupported",
                           "leaderboards.supported",
                           "achievements.supported",
                           "twitter.supported",
                           "facebook.supported",
                           "email.supported",
                           "moregames.supported",
                           "leaderboards.name",
                           "achievements.name",
                           "Ads.disabled",
                           "unknown",
                           ""};
    // Two rounds show each fact both ways: first ads false with network and board true, then the
    // reverse. A quick answer fixed to one value would differ in one of them.
    for (const bool flip : {false, true}) {
        Facts facts;
        facts.ads = flip;
        facts.network = !flip;
        facts.board = !flip;
        BridgeDelegate delegate(nullptr, &facts);
        for (const char* name : names) {
            const QueryAnswer quick = delegate.answer(name);
            // Brings the `std::any` of the full query into the same form as the quick answer.
            // Kind, flag and text are all compared, so a right kind with a wrong value is caught
            // too.
            const QueryAnswer full = QueryAnswer::from(delegate.query(name));
            EXPECT_EQ(quick.kind, full.kind) << name;
            EXPECT_EQ(quick.flag, full.flag) << name;
            EXPECT_EQ(quick.text, full.text) << name;
        }
    }
}

}  // namespace
}  // namespace engine
