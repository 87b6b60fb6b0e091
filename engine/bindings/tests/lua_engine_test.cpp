// "Engine" and "DebugVarsProvider" under the calling conventions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "engine/scene/engine.h"

namespace engine::testing {
namespace {

using lua::testing::LuaStateTest;
using ::testing::EndsWith;

// Keeps the length of the provider list at each notification, so a test can check both how often
// the viewer was told and what the list held each time.
struct RecordingViewer : DebugVarsViewer {
    void providersChanged(const std::vector<const DebugVarsProvider*>& providers) override {
        // Only the count is kept. The pointers are not, because a provider may be collected later
        // in the test.
        sizes.push_back(providers.size());
    }
    std::vector<size_t> sizes;
};

// Binds one engine to two Lua globals: "engine" is mutable and "cengine" is const. A write through
// the first is visible through the second, while a write or a mutating call through "cengine" must
// fail on argument 1.
class LuaConventionsOfEngine : public LuaStateTest {
protected:
    void SetUp() override {
        LuaStateTest::SetUp();
        engine.setDebugVarsViewer(&viewer);
        // Drops anything reported while the viewer was being attached, so the sizes a test
        // compares start with its own first change.
        viewer.sizes.clear();
        qvlb::pushBound(L, &engine, false);
        lua_setglobal(L, "engine");
        // The cast to const is what makes the script see a const Engine; the object behind it is
        // the same.
        qvlb::pushBound(L, static_cast<const Engine*>(&engine), false);
        lua_setglobal(L, "cengine");
    }
    // The base teardown runs first, while the engine and viewer are both still alive and
    // connected. The viewer must then be detached, because members are destroyed in reverse order
    // and it goes before the engine that points to it.
    void TearDown() override {
        LuaStateTest::TearDown();
        engine.setDebugVarsViewer(nullptr);
    }

    // Each row is a chunk that must raise and the text its error must end with; whatever precedes
    // that text is not checked. A mismatch prints the chunk and the remaining rows still run.
    void expectErrors(const std::vector<std::pair<const char*, const char*>>& rows) {
        for (const auto& [chunk, message] : rows) EXPECT_THAT(errorOf(chunk), EndsWith(message)) << chunk;
    }

    Engine engine;
    RecordingViewer viewer;
};

// The engine is constructed but never initialized here, so the script finds no root and each
// finder returns nil.
TEST_F(LuaConventionsOfEngine, PropertiesAndFinders) {
    run(R"lua(
        assert(engine.lua == nil)
        engine.lua = {answer = 42}
        assert(engine.lua.answer == 42)
        engine.lua_gc_cycles_per_second = 2.9
        assert(engine.lua_gc_cycles_per_second == 2)
        engine.delta_time_cap = 0.5
        assert(cengine.delta_time_cap == 0.5)
        assert(engine:getRoot() == nil and cengine:getRoot() == nil)
        assert(cengine:findGameByLabel('nobody') == nil)
        assert(cengine:findGameByType(Engine.class_info()) == nil)
        assert(cengine:findGameByAddress(12345) == nil)
        -- No result of its own: self, or the last argument.
        assert(rawequal(engine:forceRefreshOfDebugVarsViewer(), engine))
        assert(Engine.exact_cast(engine) == engine and not Engine.exact_cast(engine):_isConst())
        assert(Engine.fast_cast(cengine):_isConst())
        assert(QVS_DEBUG == false)
    )lua");
    EXPECT_EQ(engine.getLuaGcCyclesPerSecond(), 2);
    // Exact comparison works because 0.5 has an exact float representation.
    EXPECT_EQ(engine.getDeltaTimeCap(), 0.5f);
    EXPECT_FALSE(engine.getLuaTable().empty());
    // Self counts as argument 1, so a wrong value is reported as argument 2 and a const engine as
    // argument 1. Property setters appear as '<unnamed function>', methods under their own name.
    // Overloaded functions such as "exact_cast" report that no overload matches instead.
    expectErrors({
        {"engine.lua = nil", "bad argument 2 to '<unnamed function>' (qvlb::Table expected, got nil)"},
        {"engine.lua_gc_cycles_per_second = 'x'", "bad argument 2 to '<unnamed function>' (int expected, got string)"},
        {"local g = engine:findGameByLabel(12)",
         "bad argument 2 to 'findGameByLabel' (std::string expected, got number)"},
        {"local g = engine:findGameByType(12)",
         "bad argument 2 to 'findGameByType' (engine::casting::class_info const* expected, got number)"},
        {"cengine.delta_time_cap = 1",
         "bad argument 1 to '<unnamed function>' (engine::Engine* expected, got const Engine)"},
        {"cengine.lua = {}", "bad argument 1 to '<unnamed function>' (engine::Engine* expected, got const Engine)"},
        {"cengine:addDebugVarsProvider(DebugVarsProvider())",
         "bad argument 1 to 'addDebugVarsProvider' (engine::Engine* expected, got const Engine)"},
        {"cengine:forceRefreshOfDebugVarsViewer()",
         "bad argument 1 to 'forceRefreshOfDebugVarsViewer' (engine::Engine* expected, got const Engine)"},
        {"engine:addDebugVarsProvider(1)",
         "bad argument 2 to 'addDebugVarsProvider' (engine::DebugVarsProvider* expected, got number)"},
        {"local e = Engine.exact_cast()", "no matching overloaded function for 'exact_cast()'"},
    });
}

TEST_F(LuaConventionsOfEngine, ProvidersFromScripts) {
    // The title stays 'DebugVarsProvider' whatever the constructor, "setTitle" or an assignment is
    // given. The global "kept" holds the provider beyond this chunk, whose local "p" ends with it.
    run(R"lua(
        local p = DebugVarsProvider(1, 'ignored')
        assert(p.title == 'DebugVarsProvider')
        p:setTitle('other')
        p.title = 'other'
        assert(p.title == 'DebugVarsProvider')
        assert(select('#', p:setTitleFrom(engine)) == 0)
        assert(select('#', p:setTitleFrom(cengine, 'text')) == 0)
        local f = function() end
        assert(p:addAction('a', f) == f)
        p:addValue('v', f, f)
        assert(rawequal(engine:addDebugVarsProvider(p), p))
        engine:addDebugVarsProvider(p)
        kept = p
    )lua");
    // The provider was added twice but is listed once.
    ASSERT_EQ(engine.getDebugVarsProviders().size(), 1u);
    // The second removal finds nothing to remove. At the end neither provider can be reached from
    // a script: "kept" is cleared and the other was never stored.
    run(R"lua(
        engine:removeDebugVarsProvider(kept)
        engine:removeDebugVarsProvider(kept)
        engine:addDebugVarsProvider(kept)
        kept = nil
        do engine:addDebugVarsProvider(DebugVarsProvider()) end
    )lua");
    EXPECT_EQ(engine.getDebugVarsProviders().size(), 2u);
    // Collected providers leave the engine's list, and the viewer is told.
    lua::LuaState::instance().collectGarbage();
    EXPECT_TRUE(engine.getDebugVarsProviders().empty());
    // First add 1, removal 0, add again 1, second provider 2, then 1 and 0 as the two are
    // collected. The repeated add and the repeated removal told the viewer nothing.
    EXPECT_EQ(viewer.sizes, (std::vector<size_t>{1, 0, 1, 2, 1, 0}));
    expectErrors({
        {"DebugVarsProvider().title = 3", "bad argument 2 to '<unnamed function>' (char const* expected, got number)"},
        {"DebugVarsProvider():setTitle()", "bad argument 2 to 'setTitle' (char const* expected, got no value)"},
        {"DebugVarsProvider():addValue('n', 1, function() end)",
         "bad argument 3 to 'addValue' (qvlb::Function expected, got number)"},
        {"DebugVarsProvider():addAction('n', {})",
         "bad argument 3 to 'addAction' (qvlb::Function expected, got table)"},
        {"DebugVarsProvider():setTitleFrom(1)",
         "no matching overloaded function for 'setTitleFrom(DebugVarsProvider, number)'"},
        {"DebugVarsProvider():setTitleFrom(v2f(), 'x')",
         "no matching overloaded function for 'setTitleFrom(DebugVarsProvider, v2f, string)'"},
    });
}

// A provider removed from an engine that is then deleted must not reach it when
// collected.
TEST_F(LuaConventionsOfEngine, RemovedProviderOutlivesItsEngine) {
    // On the heap, unlike the fixture's engine, so that it can be deleted while the Lua state
    // still holds the provider.
    auto* other = new Engine;
    qvlb::pushBound(L, other, false);
    lua_setglobal(L, "other");
    run("p = DebugVarsProvider() other:addDebugVarsProvider(p) other:removeDebugVarsProvider(p) other = nil");
    delete other;
    // The order matters: the provider becomes garbage only after its former engine is gone.
    // Nothing is asserted afterwards, since the collection itself is the step under test.
    run("p = nil");
    lua::LuaState::instance().collectGarbage();
}

// The collector's rate is cut toward zero as an integer is, with one line when a
// fraction goes: 0.5 becomes 0, which hands collection back to Lua's own collector.
class EngineRateMessages : public LuaConventionsOfEngine {};

TEST_F(EngineRateMessages, AFractionalCollectorRateIsCutWithALine) {
    // The cut is toward zero, so -1.5 gives -1 and not -2. The quoted '7.25' is a Lua string that
    // is converted to a number first, and the line names it without quotes.
    const struct {
        const char* rate;
        int taken;
        const char* line;  // null: none
    } rows[] = {
        {"0.5", 0, "lua_gc_cycles_per_second: 0.5 collector steps per second is cut to the whole number 0"},
        {"2.9", 2, "lua_gc_cycles_per_second: 2.9 collector steps per second is cut to the whole number 2"},
        {"-1.5", -1, "lua_gc_cycles_per_second: -1.5 collector steps per second is cut to the whole number -1"},
        {"'7.25'", 7, "lua_gc_cycles_per_second: 7.25 collector steps per second is cut to the whole number 7"},
        // Named with the digits that read back as the number given, not "3" or "1".
        {"2.9999999999999996", 2,
         "lua_gc_cycles_per_second: 2.9999999999999996 collector steps per second is cut to the whole number 2"},
        {"1.00000000000001", 1,
         "lua_gc_cycles_per_second: 1.00000000000001 collector steps per second is cut to the whole number 1"},
        {"50", 50, nullptr},
        {"0", 0, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rate);
        // Without this, lines from earlier rows would be counted against the current one.
        log.clear();
        run((std::string("engine.lua_gc_cycles_per_second = ") + row.rate).c_str());
        EXPECT_EQ(engine.getLuaGcCyclesPerSecond(), row.taken);
        if (row.line) {
            EXPECT_EQ(log.count(row.line), 1u) << log.joined();
            // Together with the count above, this requires the expected line exactly once and no
            // other line.
            EXPECT_EQ(log.lines().size(), 1u) << log.joined();
        } else {
            EXPECT_TRUE(log.lines().empty()) << log.joined();
        }
    }
    // Both values are Lua numbers but do not fit an int: 0/0 is NaN, and 2^31 is 2147483648, one
    // past the largest 32-bit int. They raise an error instead of being cut.
    expectErrors({
        {"engine.lua_gc_cycles_per_second = 0/0", "bad argument 2 to '<unnamed function>' (int expected, got number)"},
        {"engine.lua_gc_cycles_per_second = 2^31", "bad argument 2 to '<unnamed function>' (int expected, got number)"},
    });
    // Still the 0 set by the last row of the table, so a refused assignment leaves the rate alone.
    // Reordering the rows would change this value.
    EXPECT_EQ(engine.getLuaGcCyclesPerSecond(), 0);
}

}  // namespace
}  // namespace engine::testing
