// The root registration: its order, the classes that exist for later areas, and
// resource option tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "engine/renderer/material.h"
#include "engine/resources/gpu_resources.h"
#include "engine/resources/mesh_resource.h"

namespace engine::testing {
namespace {

using lua::testing::LuaStateTest;

// Checks what a fresh Lua state holds once the root registration has run, and how a script table
// turns into resource options. The first test starts the state itself and collects step names
// through an observer into this global, which a lambda without captures can still reach. The other
// tests take a ready state from their fixture. Option tests evaluate a Lua table expression, hand
// the table on the stack to resourceOptionsFromTable, and compare each option's name, alternative
// index and printed value.
std::vector<std::string> g_steps;

// Runs without the fixture because the observer has to be installed before initialize, which is
// when the steps are reported.
TEST(LuaRegistration, RunsInTheFixedOrderFromTheBindingsEvent) {
    g_steps.clear();
    setLuaRegistrationObserver([](const char* step) { g_steps.push_back(step); });
    lua::LuaState& state = lua::LuaState::instance();
    ASSERT_TRUE(state.initialize(true));
    // Detached before the comparison, so g_steps holds just the steps reported during initialize.
    setLuaRegistrationObserver(nullptr);
    // Whole vectors are compared, so a missing, added or swapped step fails the test.
    EXPECT_EQ(g_steps, (std::vector<std::string>{"class_base",        "__class_info", "random",     "URI",
                                                 "Resources",         "Meshes",       "Textures",   "Input",
                                                 "Localization",      "DeviceInfo",   "Audio",      "Engine",
                                                 "DebugVarsProvider", "Actions",      "Actors",     "Cameras",
                                                 "Windows",           "Text",         "GameBridge", "QVS_DEBUG"}));
    // The value types and "AnalyticsEvent" came first, before the event.
    EXPECT_TRUE(state.runString(R"lua(
        assert(QVS_DEBUG == false)
        for _, name in ipairs{'v2i', 'v2f', 'v3f', 'coloroffsetf', 'colorf', 'AnalyticsEvent', 'class_base',
                              '__class_info', 'random', 'URI', 'lstring', 'DeviceInfo', 'Resource', 'Material',
                              'MaterialBinding', 'MeshResource', 'RenderTarget', 'TextureResource', 'ChannelGroup',
                              'Channel', 'AudioResource', 'SoundPool', 'Playlist', 'Audio'} do
            assert(type(_G[name]) == 'table', name)
        end
        assert(type(timer.getTime) == 'function' and type(dbg.print) == 'function')
        assert(type(lerpf) == 'function' and type(clampi) == 'function')
    )lua"));
    // The resource, mesh and texture registrations bind their classes in this order,
    // right after "URI".
    const std::vector<const char*> bound = qvlb::boundClassNames(state.state);
    // Copied into strings because std::find on const char* would compare addresses, not text.
    std::vector<std::string> names(bound.begin(), bound.end());
    const auto uri = std::find(names.begin(), names.end(), "URI");
    // Stops here when "URI" is absent, since uri + 1 below would step past the end.
    ASSERT_NE(uri, names.end());
    const std::vector<std::string> expected{"CallbackSignal",
                                            "TypedCallbackSignal<void (qFXEffectResource*)>",
                                            "TypedCallbackSignal<void (EffectActor*)>",
                                            "Resource",
                                            "ResourceGroup",
                                            "qFXEffectResource",
                                            "MaterialProperties",
                                            "Material",
                                            "MaterialBinding",
                                            "Resources",
                                            "GPUProgramResource",
                                            "ShaderMaterialBuilder",
                                            "MeshResource",
                                            "VertexDescription",
                                            "DynamicMeshVertex",
                                            "DynamicMeshResource",
                                            "TextureAnimationState",
                                            "TextureAnimation",
                                            "RenderTarget",
                                            "TextureResource"};
    // Needs room for "URI" itself and the 20 expected names, 21 in all, or the range below would
    // run out of bounds.
    ASSERT_GE(names.end() - uri, std::ptrdiff_t(expected.size() + 1));
    // Looks only at the stretch after "URI", so classes bound later do not affect the result.
    EXPECT_EQ(std::vector<std::string>(uri + 1, uri + 1 + std::ptrdiff_t(expected.size())), expected);
    state.shutdown();
}

class LuaRegistrationClasses : public LuaStateTest {};

TEST_F(LuaRegistrationClasses, LaterAreasFindTheirClassesWithTheirBases) {
    // A record points to its base's record, so bases are compared by address, and null marks a
    // class bound without a base.
    EXPECT_EQ(qvlb::classRecord<Resource>.base, &qvlb::classRecord<class_base>);
    EXPECT_EQ(qvlb::classRecord<Material>.base, &qvlb::classRecord<Resource>);
    EXPECT_EQ(qvlb::classRecord<MaterialBinding>.base, nullptr);
    EXPECT_EQ(qvlb::classRecord<MeshResource>.base, &qvlb::classRecord<Resource>);
    EXPECT_EQ(qvlb::classRecord<RenderTarget>.base, &qvlb::classRecord<Resource>);
    EXPECT_EQ(qvlb::classRecord<TextureResource>.base, &qvlb::classRecord<Resource>);
    EXPECT_EQ(qvlb::classRecord<class_base>.base, nullptr);
    EXPECT_STREQ(qvlb::classRecord<casting::class_info>.name, "__class_info");
    // Pushed by their most-derived bound class; the cast family answers.
    run(R"lua(
        local info = TextureResource.class_info()
        assert(info:_isConst())
        local ok, message = pcall(function() local x = MeshResource.fast_cast(1) end)
        assert(not ok and message:find("no matching overloaded function for 'fast_cast%(number%)'"), message)
    )lua");
}

class OptionTables : public LuaStateTest {
protected:
    // Evaluates an expression, for example "{scale = 0.5}" run as "return {scale = 0.5}", and
    // converts the resulting table. The expression must yield a table.
    ResourceOptions optionsOf(const char* expression) {
        const std::string chunk = std::string("return ") + expression;
        EXPECT_EQ(luaL_loadstring(L, chunk.c_str()), 0);
        // The streamed part is evaluated only on failure, when the top of the stack holds the
        // error message instead of the table.
        EXPECT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
        ResourceOptions options;
        {
            // The inner braces end the handle's life while its table is still on the stack.
            qvlb::Table table = qvlb::tableAt(L, -1);
            resourceOptionsFromTable(table, options);
        }
        // Drops the table so that every case in a loop starts from the same stack depth.
        lua_pop(L, 1);
        return options;
    }
};

struct Expected {
    const char* name;
    // What OptionValue::index() reports: in the rows below 0 is the integer, 1 the float, 3 the
    // bool and 8 the string.
    size_t alternative;
    std::string text;  // the value, printed
};

// Tries the alternatives the rows expect; any other kind prints "?", which matches no row and so
// fails. Floats go through std::to_string, giving 0.5 as "0.500000".
std::string print(const OptionValue& value) {
    if (auto* b = value.getIf<bool>()) return *b ? "true" : "false";
    if (auto* f = value.getIf<float>()) return std::to_string(*f);
    if (auto* s = value.getIf<std::string>()) return *s;
    if (auto* i = value.getIf<int32_t>()) return std::to_string(*i);
    return "?";
}

TEST_F(OptionTables, ScriptValuesBecomeOptions) {
    struct Case {
        const char* table;
        std::vector<Expected> expected;
    };
    // No row has more than one string key, so comparing by position does not depend on Lua's
    // unspecified traversal order. The 1e300 row is finite as a Lua number but too large for a
    // float, hence the infinity.
    const std::vector<Case> cases{
        {"{}", {}},
        {"{1, 2, 'three'}", {}},
        {"{mipmaps = true}", {{"mipmaps", 3, "true"}}},
        {"{off = false}", {{"off", 3, "false"}}},
        {"{scale = 0.5}", {{"scale", 1, std::to_string(0.5f)}}},
        // Never the integer alternative.
        {"{format = 3}", {{"format", 1, std::to_string(3.0f)}}},
        // A string that reads as a number is that number.
        {"{format = '12'}", {{"format", 1, std::to_string(12.0f)}}},
        {"{label = 'hello'}", {{"label", 8, "hello"}}},
        {"{big = 1e300}", {{"big", 1, std::to_string(std::numeric_limits<float>::infinity())}}},
        // Other kinds keep the integer 0 under their key.
        {"{v = v2f(1, 2)}", {{"v", 0, "0"}}},
        {"{c = colorf(1, 1, 1)}", {{"c", 0, "0"}}},
        {"{t = {}}", {{"t", 0, "0"}}},
        {"{f = print}", {{"f", 0, "0"}}},
        // Keys that are not strings are skipped, even beside string keys.
        {"{[1] = 'x', [true] = 1, [v2i()] = 2, name = 'n'}", {{"name", 8, "n"}}},
    };
    for (const Case& c : cases) {
        const ResourceOptions options = optionsOf(c.table);
        // Must stop on a size mismatch, because the loop indexes both lists with one counter.
        ASSERT_EQ(options.size(), c.expected.size()) << c.table;
        for (size_t i = 0; i < options.size(); ++i) {
            EXPECT_EQ(options[i].name, c.expected[i].name) << c.table;
            // The text alone cannot tell alternatives apart: an integer 0 and a string "0" print
            // the same.
            EXPECT_EQ(options[i].value.index(), c.expected[i].alternative) << c.table;
            EXPECT_EQ(print(options[i].value), c.expected[i].text) << c.table;
        }
    }
}

TEST_F(OptionTables, OptionsAppendInTheTablesOrder) {
    // Starts with one entry to show that conversion appends and does not clear the list.
    ResourceOptions options{{"first", OptionValue(1)}};
    luaL_loadstring(L, "return {a = 1, b = 2, c = 3}");
    lua_pcall(L, 0, 1, 0);
    qvlb::Table table = qvlb::tableAt(L, -1);
    resourceOptionsFromTable(table, options);
    // Converting the same table again repeats its names instead of merging them, giving 1 + 3 + 3
    // = 7 options.
    resourceOptionsFromTable(table, options);
    // Lua's own next() order, twice.
    std::vector<std::string> expected{"first"};
    for (int round = 0; round < 2; ++round) {
        // A nil key starts the traversal; it sits on top, which puts the table at -2.
        lua_pushnil(L);
        while (lua_next(L, -2) != 0) {
            // Removes the value but leaves the key, which lua_next needs for its next step.
            // Reading the key with lua_tostring is fine here because the keys are strings; a
            // number key would be converted in place and confuse lua_next.
            lua_pop(L, 1);
            expected.push_back(lua_tostring(L, -1));
        }
    }
    // The last lua_next already popped its key, so only the table is left to remove.
    lua_pop(L, 1);
    ASSERT_EQ(options.size(), 7u);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(options[i].name, expected[i]);
    // A handle without a state adds nothing.
    resourceOptionsFromTable(qvlb::Table(), options);
    EXPECT_EQ(options.size(), 7u);
}

}  // namespace
}  // namespace engine::testing
