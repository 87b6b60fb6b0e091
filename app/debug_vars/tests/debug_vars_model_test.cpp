// The debug-variables screen's model without GL or ImGui: sections from the
// engine's providers, the footer, the rows and their edits, and the lifetimes
// between the screen, the engine and script-made providers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/debug_vars/debug_vars.h"
#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/foundation/device_info.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "engine/scene/engine.h"

namespace app {
namespace {

using engine::lua::testing::LuaStateTest;

std::vector<std::string> titles(const DebugVarsViewController& screen) {
    std::vector<std::string> out;
    if (const DebugVarsDataSource* source = screen.dataSource())
        for (size_t s = 0; s < source->numberOfSections(); ++s) out.push_back(source->titleForHeader(s));
    return out;
}

std::vector<std::string> sectionsOf(size_t count) { return std::vector<std::string>(count, "DebugVarsProvider"); }

// An engine whose script can make providers ("engine" in Lua), and a screen on it
// that counts the closes it asks for.
class DebugVarsModel : public LuaStateTest {
protected:
    void SetUp() override {
        LuaStateTest::SetUp();
        qvlb::pushBound(L, &engine, false);
        lua_setglobal(L, "engine");
    }
    void TearDown() override {
        screen.reset();
        // Script-made providers leave the engine before it goes.
        run("engine = nil kept = nil");
        engine::lua::LuaState::instance().collectGarbage();
        LuaStateTest::TearDown();
    }
    DebugVarsViewController& open() {
        if (!screen) screen = std::make_unique<DebugVarsViewController>(engine, [this] { ++closes; });
        screen->viewWillAppear();
        return *screen;
    }

    engine::Engine engine;
    std::unique_ptr<DebugVarsViewController> screen;
    int closes = 0;
};

TEST_F(DebugVarsModel, WithoutProvidersOnlyTheFooterShows) {
    DebugVarsViewController& shown = open();
    EXPECT_EQ(shown.dataSource()->numberOfSections(), 0u);
    EXPECT_EQ(shown.footerText(), debugVarsFooterText(engine::DeviceInfo::instance()));
    EXPECT_EQ(shown.footerText().rfind("Version: ", 0), 0u) << shown.footerText();
    EXPECT_EQ(std::string(DebugVarsViewController::kTitle), "Debug Variables");
    EXPECT_EQ(std::string(DebugVarsViewController::kDoneTitle), "Done");
}

// Two script-made providers (key 0) and the game screen's (99): three sections,
// in the list's order, and the script's first.
TEST_F(DebugVarsModel, ProvidersShowAsSectionsInSortKeyOrder) {
    engine::DebugVarsProvider game;
    game.sortKey = 99;
    engine.addDebugVarsProvider(&game);
    run("kept = {DebugVarsProvider(), DebugVarsProvider()} "
        "engine:addDebugVarsProvider(kept[1]) engine:addDebugVarsProvider(kept[2])");
    const auto& providers = engine.getDebugVarsProviders();
    ASSERT_EQ(providers.size(), 3u);
    EXPECT_EQ(providers[0]->sortKey, 0);
    EXPECT_EQ(providers[1]->sortKey, 0);
    EXPECT_EQ(providers[2], &game);
    EXPECT_EQ(titles(open()), sectionsOf(3));
    for (size_t s = 0; s < 3; ++s) EXPECT_EQ(screen->dataSource()->numberOfRows(s), 0u);
}

// Every change of the list while the screen shows rebuilds the sections: one per
// provider, never a further copy of each; closing and opening again does the same.
TEST_F(DebugVarsModel, AChangeWhileOpenRebuildsTheSectionsInsteadOfAppending) {
    engine::DebugVarsProvider a, b, c, d;
    for (auto* p : {&a, &b, &c}) engine.addDebugVarsProvider(p);
    open();
    EXPECT_EQ(titles(*screen), sectionsOf(3));
    engine.addDebugVarsProvider(&d);
    EXPECT_EQ(titles(*screen), sectionsOf(4));
    engine.forceRefreshOfDebugVarsViewer();
    EXPECT_EQ(titles(*screen), sectionsOf(4));
    engine.removeDebugVarsProvider(&b);
    EXPECT_EQ(titles(*screen), sectionsOf(3));
    screen->viewWillDisappear();
    engine.addDebugVarsProvider(&b);
    // Hidden: the sections stay as they were until the next appearance.
    EXPECT_EQ(titles(*screen), sectionsOf(3));
    open();
    EXPECT_EQ(titles(*screen), sectionsOf(4));
    for (auto* p : {&a, &b, &c, &d}) engine.removeDebugVarsProvider(p);
    EXPECT_TRUE(titles(*screen).empty());
}

TEST_F(DebugVarsModel, TheFooterHasEachPartOnlyWhenItsKeyExists) {
    const struct {
        const char* full;
        const char* detailed;
        const char* footer;
    } rows[] = {
        {"1.2/abc/linux/debug", "Revision: abc", "Version: 1.2/abc/linux/debug\n\nRevision: abc\n\n"},
        {"1.2", nullptr, "Version: 1.2\n\n"},
        {nullptr, "details", "details\n\n"},
        {nullptr, nullptr, ""},
        {"", "", "Version: \n\n\n\n"},
    };
    for (const auto& row : rows) {
        engine::DeviceInfoStore device;
        if (row.full) device.set("application.full_version", row.full);
        if (row.detailed) device.set("application.detailed_version_info", row.detailed);
        EXPECT_EQ(debugVarsFooterText(device), row.footer);
    }
}

// After disappearing the engine has no viewer: a provider added later reaches
// nothing freed. A screen destroyed while still visible leaves the same way.
TEST_F(DebugVarsModel, AClosedScreenLeavesTheEngineWithoutAViewer) {
    engine::DebugVarsProvider a, b;
    open();
    screen->viewWillDisappear();
    screen.reset();
    engine.addDebugVarsProvider(&a);
    open();
    screen.reset();
    engine.addDebugVarsProvider(&b);
    engine.forceRefreshOfDebugVarsViewer();
    EXPECT_EQ(engine.getDebugVarsProviders().size(), 2u);
    // Appearing twice: the first viewer is no longer the engine's when it goes.
    open();
    open();
    engine.removeDebugVarsProvider(&a);
    EXPECT_EQ(titles(*screen), sectionsOf(1));
}

TEST_F(DebugVarsModel, AScriptProviderCollectedWhileOpenLeavesItsSection) {
    engine::DebugVarsProvider game;
    game.sortKey = 99;
    engine.addDebugVarsProvider(&game);
    run("kept = DebugVarsProvider() engine:addDebugVarsProvider(kept)");
    open();
    EXPECT_EQ(titles(*screen), sectionsOf(2));
    run("kept = nil");
    engine::lua::LuaState::instance().collectGarbage();
    EXPECT_EQ(titles(*screen), sectionsOf(1));
    EXPECT_EQ(engine.getDebugVarsProviders().size(), 1u);
}

// Opened and closed a hundred times: one section per provider each time, and
// nothing left behind (the leak checker reads the rest at exit).
TEST_F(DebugVarsModel, OpeningAndClosingAHundredTimesLeavesNothingBehind) {
    engine::DebugVarsProvider a, b;
    engine.addDebugVarsProvider(&a);
    engine.addDebugVarsProvider(&b);
    for (int i = 0; i < 100; ++i) {
        screen = std::make_unique<DebugVarsViewController>(engine, [this] { ++closes; });
        screen->viewWillAppear();
        ASSERT_EQ(titles(*screen), sectionsOf(2)) << "opening " << i;
        screen->doneButtonClicked();
        screen->viewWillDisappear();
        screen.reset();
    }
    EXPECT_EQ(closes, 100);
    engine.forceRefreshOfDebugVarsViewer();
}

// ---- Rows ----

class DebugVarsRows : public DebugVarsModel {
protected:
    DebugVarsSection& section() {
        open();
        return screen->dataSource()->addSection();
    }
};

TEST_F(DebugVarsRows, AnActionRowRunsItsActionOnceAndClosesTheScreen) {
    int runs = 0;
    ActionVar action;
    action.name = "Reset";
    action.action = [&runs] { ++runs; };
    DebugVarsSection& rows = section();
    rows.addRow(std::make_shared<ActionVarRow>(action));
    int sets = 0;
    ValueVar value;
    value.name = "God mode";
    value.getter = [] { return DebugVarsValue{true}; };
    value.setter = [&sets](const DebugVarsValue&) { ++sets; };
    rows.addRow(std::make_shared<ValueVarRow>(value));

    screen->didSelectRow(0, 1);
    EXPECT_EQ(closes, 0) << "selecting a value row closes nothing";
    EXPECT_EQ(sets, 0);
    screen->didSelectRow(0, 0);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(closes, 1);
    // Places that do not exist do nothing.
    screen->didSelectRow(0, 2);
    screen->didSelectRow(5, 0);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(static_cast<ActionVarRow&>(*rows.rows[0]).name(), "Reset");
}

// An action that changes the provider list rebuilds the sections, releasing its
// own row while it runs: the row lives on until it has answered.
TEST_F(DebugVarsRows, AnActionThatRebuildsTheSectionsOutlivesItsRow) {
    engine::DebugVarsProvider added;
    ActionVar action;
    action.name = "Add";
    action.action = [this, &added, big = std::string(256, 'x')] {
        engine.addDebugVarsProvider(&added);
        EXPECT_EQ(big.size(), 256u);
    };
    section().addRow(std::make_shared<ActionVarRow>(action));
    screen->didSelectRow(0, 0);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(titles(*screen), sectionsOf(1));
    engine.removeDebugVarsProvider(&added);
}

// A value stored behind the getter and setter; the getter may answer another kind.
struct Stored {
    DebugVarsValue value;
    DebugVarsValue answer;
    bool answerOther = false;
    std::vector<DebugVarsValue> set;
    ValueVar var(const char* name) {
        ValueVar v;
        v.name = name;
        v.getter = [this] { return answerOther ? answer : value; };
        v.setter = [this](const DebugVarsValue& x) {
            set.push_back(x);
            value = x;
        };
        return v;
    }
};

TEST_F(DebugVarsRows, TheSwitchWritesThenShowsWhatTheGetterAnswers) {
    Stored stored{DebugVarsValue{false}, {}, false, {}};
    ValueVarRow row(stored.var("Sound"));
    EXPECT_EQ(row.control(), ValueVarRow::Control::Switch);
    EXPECT_FALSE(row.switchOn());
    row.switchChanged(true);
    EXPECT_TRUE(row.switchOn());
    ASSERT_EQ(stored.set.size(), 1u);
    EXPECT_EQ(stored.set[0], DebugVarsValue{true});
    // The getter now answers an integer: the switch shows off, and still writes a boolean.
    stored.answerOther = true;
    stored.answer = DebugVarsValue{int32_t{1}};
    row.switchChanged(true);
    EXPECT_FALSE(row.switchOn());
    EXPECT_EQ(stored.set.back(), DebugVarsValue{true});
    EXPECT_EQ(row.control(), ValueVarRow::Control::Switch);
}

TEST_F(DebugVarsRows, TheIntegerFieldReadsItsTextAndShowsTheGettersValue) {
    const struct {
        const char* typed;
        int32_t written;
        const char* shown;
    } rows[] = {
        {"12abc", 12, "12"},
        {"abc", 0, "0"},
        {"-7", -7, "-7"},
        {"99999999999", std::numeric_limits<int32_t>::max(), "2147483647"},
        {"-99999999999", std::numeric_limits<int32_t>::min(), "-2147483648"},
        {"  +42", 42, "42"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.typed);
        Stored stored{DebugVarsValue{int32_t{5}}, {}, false, {}};
        ValueVarRow row(stored.var("Lives"));
        ASSERT_EQ(row.control(), ValueVarRow::Control::Integer);
        EXPECT_STREQ(row.fieldText(), "5");
        row.i32TextFieldEditingFinished(r.typed);
        ASSERT_EQ(stored.set.size(), 1u);
        EXPECT_EQ(stored.set[0], DebugVarsValue{r.written});
        EXPECT_STREQ(row.fieldText(), r.shown);
    }
    // The getter answers a float: "%d" of 0.
    Stored other{DebugVarsValue{int32_t{5}}, DebugVarsValue{2.5f}, false, {}};
    ValueVarRow row(other.var("Lives"));
    other.answerOther = true;
    row.i32TextFieldEditingFinished("9");
    EXPECT_EQ(other.set.back(), DebugVarsValue{int32_t{9}});
    EXPECT_STREQ(row.fieldText(), "0");
}

TEST_F(DebugVarsRows, TheFloatFieldReadsItsTextAndShowsTheGettersValue) {
    const struct {
        const char* typed;
        float written;
        const char* shown;
    } rows[] = {
        {"2.5e1", 25.0f, "25.000000"},
        {"x", 0.0f, "0.000000"},
        {"-0.125kg", -0.125f, "-0.125000"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.typed);
        Stored stored{DebugVarsValue{1.5f}, {}, false, {}};
        ValueVarRow row(stored.var("Speed"));
        ASSERT_EQ(row.control(), ValueVarRow::Control::Float);
        EXPECT_STREQ(row.fieldText(), "1.500000");
        row.f32TextFieldEditingFinished(r.typed);
        ASSERT_EQ(stored.set.size(), 1u);
        EXPECT_EQ(stored.set[0], DebugVarsValue{r.written});
        EXPECT_STREQ(row.fieldText(), r.shown);
    }
}

// A setter that clamps: the field shows what the getter answers afterwards.
TEST_F(DebugVarsRows, AClampingSetterShowsTheClampedValue) {
    int32_t lives = 3;
    float speed = 1;
    ValueVar livesVar(
        "Lives", [&] { return DebugVarsValue{lives}; },
        [&](const DebugVarsValue& v) { lives = std::min(std::get<int32_t>(v), 9); });
    ValueVar speedVar(
        "Speed", [&] { return DebugVarsValue{speed}; },
        [&](const DebugVarsValue& v) { speed = std::max(std::get<float>(v), 0.5f); });
    ValueVarRow livesRow(livesVar), speedRow(speedVar);
    livesRow.i32TextFieldEditingFinished("42");
    EXPECT_STREQ(livesRow.fieldText(), "9");
    speedRow.f32TextFieldEditingFinished("-3");
    EXPECT_STREQ(speedRow.fieldText(), "0.500000");
}

// Field texts of any length and bytes read by the same rule, never a crash.
TEST_F(DebugVarsRows, FieldTextsOfAnyLengthAndBytesReadByTheRule) {
    const std::string digits(10000, '9');
    const std::string tiny = "0." + std::string(10000, '0') + "1";
    const struct {
        std::string text;
        int32_t integer;
        float real;
    } rows[] = {
        {"", 0, 0},
        {"-", 0, 0},
        {"+", 0, 0},
        {"   ", 0, 0},
        {"\t\n 17", 17, 17},
        {"\xff\xfe\x80", 0, 0},
        {"4\xff", 4, 4},
        {digits, std::numeric_limits<int32_t>::max(), FLT_MAX},
        {"-" + digits, std::numeric_limits<int32_t>::min(), -FLT_MAX},
        {tiny, 0, 0},
        {"1e39", 1, FLT_MAX},
        {"-1e39", -1, -FLT_MAX},
        {"1e-50", 1, 0},
        {"1e999999999999", 1, FLT_MAX},
        {"inf", 0, 0},
        {"nan", 0, 0},
        {".5", 0, 0.5f},
        {"5.", 5, 5},
        {"1e", 1, 1},
        {"1e+", 1, 1},
        {"0x10", 0, 0},
        {"2147483647", 2147483647, 2147483648.0f},
        {"-2147483648", std::numeric_limits<int32_t>::min(), -2147483648.0f},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.substr(0, 40));
        EXPECT_EQ(parseDebugVarsInteger(row.text), row.integer);
        EXPECT_EQ(parseDebugVarsFloat(row.text), row.real);
    }
}

}  // namespace
}  // namespace app
