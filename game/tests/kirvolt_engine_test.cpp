// The game's engine class: how it hands itself to the bundle's module "engine"
// before the engine's own initialisation, and the one registration that makes
// the engine's, the world's and the game's script classes in one state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/bindings/lua_bindings.h"
#include "engine/lua/binding.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "game/kirvolt_engine.h"

namespace {

class KirvoltEngineClass : public engine::lua::testing::LuaStateTest {
protected:
    void TearDown() override {
        // Its script table must go while the state is open.
        kt::KirvoltEngine::resetForTesting();
        LuaStateTest::TearDown();
    }
    kt::KirvoltEngine& engine = kt::KirvoltEngine::get();
};

TEST_F(KirvoltEngineClass, WithoutAModuleInitializeCompletesUnbound) {
    engine.setLuaGcCyclesPerSecond(-1);
    engine.initialize();
    EXPECT_TRUE(engine.getLuaTable().empty());
    // The engine's own defaults still ran.
    EXPECT_NE(engine.getLuaGcCyclesPerSecond(), -1);
    EXPECT_EQ(&kt::KirvoltEngine::get(), &engine);
}

TEST_F(KirvoltEngineClass, BindEngineRunsBeforeTheTableItAttachesIsInitialized) {
    writeScript("engine.lua", R"lua(
        local M = {}
        order = {}
        function M.bindEngine(e, product)
            received = { exact = KirvoltEngine.exact_cast(e) == e, product = product, args = select('#', e, product) }
            e.lua = { initialize = function(self, owner)
                table.insert(order, "initialize")
                initializedOwner = owner
            end }
            table.insert(order, "bindEngine")
        end
        engine = M
        return M
    )lua");
    engine.initialize();
    run(R"lua(
        assert(received.exact, "not a KirvoltEngine")
        assert(received.product == "plenor", received.product)
        assert(received.args == 2)
        assert(#order == 2 and order[1] == "bindEngine" and order[2] == "initialize", table.concat(order, ","))
        assert(KirvoltEngine.exact_cast(initializedOwner))
    )lua");
    EXPECT_FALSE(engine.getLuaTable().empty());
    // Not owned by Lua: a full collection leaves the engine alone.
    engine::lua::LuaState::instance().collectGarbage();
    EXPECT_FALSE(engine.getLuaTable().empty());
}

TEST_F(KirvoltEngineClass, ARaisingBindEngineIsReportedAndInitializationGoesOn) {
    const struct {
        const char* name;
        const char* module;
        const char* reported;
    } rows[] = {
        {"raises", "engine = { bindEngine = function()\n error('refused')\n end }", "engine.lua:2: refused"},
        // The lookup itself runs scripts: an __index that raises is reported too.
        {"index raises", "engine = setmetatable({}, { __index = function() error('no lookup') end })",
         "engine.lua:1: no lookup"},
        // Not a table, not a function: nothing is called.
        {"not a table", "engine = 7", nullptr},
        {"no function", "engine = { bindEngine = 'x' }", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeScript("engine.lua", row.module);
        run("package.loaded.engine = nil; engine = nil");
        log.clear();
        engine.initialize();
        EXPECT_TRUE(engine.getLuaTable().empty());
        if (row.reported)
            EXPECT_TRUE(log.contains(row.reported)) << log.joined();
        else
            EXPECT_FALSE(log.contains("stack traceback")) << log.joined();
    }
}

// Steps the root registration's observer saw in the last initialisation.
std::vector<std::string> s_steps;

class KirvoltEngineClassRegistration : public engine::lua::testing::LuaStateTest {
protected:
    bool registerBindings() const override { return false; }
};

TEST_F(KirvoltEngineClassRegistration, OneStateRunsTheRootRegistrationOnceThenTheGameClasses) {
    engine::lua::LuaState& state = engine::lua::LuaState::instance();
    state.shutdown();
    s_steps.clear();
    engine::setLuaRegistrationObserver([](const char* step) { s_steps.push_back(step); });
    ASSERT_TRUE(state.initialize(true));
    engine::setLuaRegistrationObserver(nullptr);
    L = state.state;

    EXPECT_EQ(std::count(s_steps.begin(), s_steps.end(), "class_base"), 1);
    EXPECT_EQ(std::count(s_steps.begin(), s_steps.end(), "QVS_DEBUG"), 1);
    const std::vector<const char*> names = qvlb::boundClassNames(L);
    auto at = [&](const char* name) {
        auto it = std::find_if(names.begin(), names.end(), [&](const char* n) { return std::strcmp(n, name) == 0; });
        return it == names.end() ? -1 : int(it - names.begin());
    };
    ASSERT_GE(at("Engine"), 0);
    EXPECT_GT(at("KirvoltEngine"), at("Engine"));
    EXPECT_GT(at("KirvoltEngine"), at("GameBridge") >= 0 ? at("GameBridge") : at("TextFormat"));
    // The world's classes between the engine's and the game's.
    ASSERT_GE(at("TransformComponent"), 0);
    EXPECT_GT(at("World"), at("Engine"));
    EXPECT_GT(at("KirvoltEngine"), at("TransformComponent"));
    EXPECT_EQ(std::count(s_steps.begin(), s_steps.end(), "hydra:worlds"), 1);
    EXPECT_EQ(
        std::count_if(names.begin(), names.end(), [](const char* n) { return std::strcmp(n, "class_base") == 0; }), 1);
    run("assert(QVS_DEBUG == false and KirvoltEngine and Engine and UserData)");
}

}  // namespace
