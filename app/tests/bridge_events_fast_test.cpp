// The events a game sends every round and every time its shop opens reuse what
// earlier ones made (analytics names, price objects). These tests hold what
// the services and the script see to be the same on every repetition.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/bridge/game_bridge_controller.h"
#include "app/tests/bridge_controller_fixture.h"
#include "engine/localization/lstring.h"
#include "engine/lua/binding.h"
#include "engine/lua/lua_private.h"
#include "engine/lua/lua_state.h"
#include "framework/analytics_manager.h"

namespace bridge_test {
namespace {

using BridgeEventsFast = BridgeControllerTest;

Lines startedLines(const std::string& upperTheme) {
    return {"ads show gameplay resume=NO", "analytics STARTED_GAME_" + upperTheme, "ads pause gameplay"};
}

TEST_F(BridgeEventsFast, StartGameSendsTheSameLinesEveryTimeForEveryTheme) {
    makeRig();
    const struct {
        const char* theme;
        const char* upper;
    } rows[] = {
        {"jungle", "JUNGLE"},           {"Jungle", "JUNGLE"},
        {"JUNGLE", "JUNGLE"},           {"", ""},
        {"caf\xC3\xA9", "CAF\xC3\xA9"}, {"a long theme name of many words", "A LONG THEME NAME OF MANY WORDS"},
    };
    for (int round = 0; round < 3; ++round) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string("round ") + std::to_string(round) + ", theme '" + row.theme + "'");
            const size_t mark = transcript.lines().size();
            run(("dispatch('start_game', {theme = '" + std::string(row.theme) + "'})").c_str());
            EXPECT_EQ(since(mark), startedLines(row.upper)) << show(since(mark));
        }
    }
    // More themes than are kept: each still gets its own name, first time and after.
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < app::GameBridgeController::kMaxStartedGameNames + 8; ++i) {
            const size_t mark = transcript.lines().size();
            run(("dispatch('start_game', {theme = 'theme" + std::to_string(i) + "'})").c_str());
            EXPECT_EQ(since(mark), startedLines("THEME" + std::to_string(i))) << show(since(mark));
        }
    }
    EXPECT_TRUE(rigs.back()->controller->inGame());
}

// A provider that starts another game while it is told of one, and only then
// writes down the name it was given.
class ReenteringProvider : public fw::AnalyticsProvider {
public:
    ReenteringProvider(Transcript& transcript, std::function<void()> reenter)
        : transcript(transcript), reenter(std::move(reenter)) {}
    void startSession() override {}
    void logEvent(const std::string& name) override {
        if (depth++ == 0) reenter();
        --depth;
        transcript.add("analytics " + name);
    }
    void logEvent(const std::string& name, const fw::AnalyticsParameters&) override { logEvent(name); }
    void logError(const std::string&, const std::string&, const std::exception&) override {}
    void logError(const std::string&, const std::string&, const fw::Error&) override {}

    Transcript& transcript;
    std::function<void()> reenter;
    int depth = 0;
};

TEST_F(BridgeEventsFast, ANameStaysWhatItWasWhileTheProviderStartsAnotherGame) {
    makeRig();
    // Themes seen before and new ones, so the nested event both finds and adds names.
    run("dispatch('start_game', {theme = 'classic'})");
    const struct {
        const char* theme;
        const char* upper;
    } inners[] = {{"classic", "CLASSIC"}, {"pirates", "PIRATES"}, {"castle", "CASTLE"}};
    for (const auto& inner : inners) {
        SCOPED_TRACE(inner.theme);
        const std::string nested = std::string("dispatch('start_game', {theme = '") + inner.theme + "'})";
        fw::AnalyticsManager::setProvider(
            std::make_shared<ReenteringProvider>(transcript, [this, nested] { run(nested.c_str()); }));
        const size_t mark = transcript.lines().size();
        run("dispatch('start_game', {theme = 'jungle'})");
        const Lines got = since(mark);
        Lines names;
        for (const std::string& line : got)
            if (line.rfind("analytics ", 0) == 0) names.push_back(line);
        EXPECT_EQ(names, (Lines{std::string("analytics STARTED_GAME_") + inner.upper, "analytics STARTED_GAME_JUNGLE"}))
            << show(got);
    }
}

// Each price is an lstring of its own, owned by the script, with the store's text;
// it lives as long as the script keeps it and goes with the collector.
TEST_F(BridgeEventsFast, PricesAreNewLstringsOfTheScriptEveryTime) {
    makeRig();
    run(R"(
        first = {shields_small = true, shields_large = true}
        dispatch('get_product_prices', {purchase_names_table = first})
        second = {shields_small = true}
        dispatch('get_product_prices', {purchase_names_table = second})
        assert(lstring.exact_cast(first.shields_small), 'no lstring')
        assert(lstring.exact_cast(second.shields_small), 'no lstring')
        assert(not rawequal(first.shields_small, second.shields_small), 'one object for two requests')
        assert(not rawequal(first.shields_small, first.shields_large), 'one object for two keys')
        kept = first.shields_small
        first, second = nil, nil
        collectgarbage()
        collectgarbage()
        for i = 1, 200 do
            dispatch('get_product_prices', {purchase_names_table = {shields_small = true, shields_large = true}})
        end
        collectgarbage()
    )");
    lua_getglobal(L, "kept");
    const auto* kept = static_cast<const engine::localization::lstring*>(qvlb::toObject(L, -1));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(engine::localization::toUtf8(*kept), "$0.99");
    lua_pop(L, 1);
    // The store's text changes: the next objects say so, the kept one does not.
    rigs.back()->store->products["com.x.small"] = "$1.49";
    run(R"(
        third = {shields_small = true}
        dispatch('get_product_prices', {purchase_names_table = third})
    )");
    lua_getglobal(L, "third");
    lua_getfield(L, -1, "shields_small");
    const auto* fresh = static_cast<const engine::localization::lstring*>(qvlb::toObject(L, -1));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(engine::localization::toUtf8(*fresh), "$1.49");
    lua_pop(L, 2);
    lua_getglobal(L, "kept");
    EXPECT_EQ(engine::localization::toUtf8(*static_cast<const engine::localization::lstring*>(qvlb::toObject(L, -1))),
              "$0.99");
    lua_pop(L, 1);
}

// A shop asks for its prices with the script at its memory limit: the handler's
// references and price objects come from the engine's reserve, so the prices
// arrive and the context takes parameters again. (A memory error in the handler
// used to jump past the bridge's frames: the context stayed "being dispatched".)
TEST_F(BridgeEventsFast, PricesArriveWithTheScriptAtItsMemoryLimit) {
    makeRig();
    lua_register(L, "limit", engine::testing::setLimitAbove);
    // As scripts run in the engine: the limit holds strictly under an entry.
    engine::lua::ScriptEntry entry;
    ASSERT_TRUE(lua_checkstack(L, 256));
    run(R"(
        collectgarbage("stop")
        local bridge, big = GameBridge.instance(), 64 * 1024 * 1024
        local dispatch = bridge.dispatchGameEvent
        for extra = 0, 256, 8 do
            local names = {shields_small = true, shields_large = true}
            local context = GameEventContext('get_product_prices')
            context.parameters = {purchase_names_table = names}
            limit(extra)
            local ok, message = pcall(dispatch, bridge, context)
            limit(big)
            assert(ok, tostring(message))
            assert(lstring.exact_cast(names.shields_small) and lstring.exact_cast(names.shields_large), 'no prices')
            context.parameters = {purchase_names_table = names}
        end
        collectgarbage("restart")
    )");
    engine::lua::LuaState::setMemoryLimit(size_t(256) << 20);
}

// fillRegistry(): takes references until one takes a new slot of the registry, so
// that no released slot is left for the next reference to reuse.
int fillRegistry(lua_State* L) {
    for (;;) {
        lua_pushboolean(L, 1);
        const int reference = luaL_ref(L, LUA_REGISTRYINDEX);
        if (reference == static_cast<int>(lua_objlen(L, LUA_REGISTRYINDEX))) return 0;
    }
}

// full(): the script's memory limit so far below what it holds that not even the
// engine's reserve has room: any growth of the heap fails.
int fullHeap(lua_State*) {
    engine::lua::LuaState::setMemoryLimit(engine::lua::LuaState::getMemoryInUse() -
                                          engine::lua::LuaState::kEngineReserve);
    return 0;
}

// The handler takes a reference to the event's function; when the registry must
// grow for it by more than the engine's reserve, taking it failed in the bridge's
// native section and jumped past the bridge's frames: the context stayed "being
// dispatched" for good. Now the dispatch fails with the memory error, and the
// context takes parameters again. Rounds add references to the registry, each
// with any growth of the heap refused, until a dispatch finds no room for its own.
// Collections inside the call are held, as a heap of live data would hold them: a
// collection after the growth refused in fillRegistry gave the dispatch the room
// it needed, so which round, if any, found none depended on how the registry's
// parts happened to be laid out.
class BridgeRegistryLimit : public BridgeControllerTest {};

TEST_F(BridgeRegistryLimit, AReferenceThatCannotBeTakenLeavesTheContextDispatchable) {
    makeRig();
    lua_register(L, "limit", engine::testing::setLimitAbove);
    lua_register(L, "fillRegistry", fillRegistry);
    lua_register(L, "full", fullHeap);
    engine::lua::detail::holdCollectionsInCalls(true);
    engine::lua::ScriptEntry entry;
    ASSERT_TRUE(lua_checkstack(L, 256));
    run(R"(
        collectgarbage("stop")
        local bridge, big = GameBridge.instance(), 64 * 1024 * 1024
        local dispatch = bridge.dispatchGameEvent
        local callback = function() end
        local rounds, refused = 0, false
        while not refused and rounds < 100000 do
            rounds = rounds + 1
            local context = GameEventContext('show_gameplay_interstitial')
            context.parameters = {callback = callback}
            full()
            pcall(fillRegistry)
            local ok, message = pcall(dispatch, bridge, context)
            limit(big)
            refused = not ok
            if refused then assert(tostring(message):find("not enough memory"), tostring(message)) end
            assert(pcall(function() context.parameters = {after = true} end), "the context is still dispatching")
        end
        assert(refused, "no dispatch found the registry unable to grow")
        -- Once it has grown, events take references again.
        local context = GameEventContext('show_gameplay_interstitial')
        context.parameters = {callback = callback}
        dispatch(bridge, context)
        collectgarbage("restart")
    )");
    engine::lua::detail::holdCollectionsInCalls(false);
    engine::lua::LuaState::setMemoryLimit(size_t(256) << 20);
    EXPECT_FALSE(log.contains("being dispatched")) << log.joined();
}

}  // namespace
}  // namespace bridge_test
