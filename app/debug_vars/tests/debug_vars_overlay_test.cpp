// The debug-variables screen's ImGui window without GL: ImGui with its font atlas
// built, fed synthetic pointer, key and text input through the layer's input, and
// frames ended as the view would end them.
#include <SDL_keycode.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/debug_vars/debug_vars.h"
#include "app/debug_vars/debug_vars_screen.h"
#include "engine/foundation/device_info.h"
#include "engine/scene/engine.h"
#include "framework/imgui/imgui_context_scope.h"
#include "framework/imgui/imgui_layer.h"

namespace app {
namespace {

class DebugVarsOverlay : public ::testing::Test {
protected:
    void SetUp() override {
        engine.addDebugVarsProvider(&provider);
        layer.setDisplay(320, 480, 1);
        controller.viewWillAppear();
        layer.addClient(&screen);
    }
    void TearDown() override {
        layer.removeClient(&screen);
        controller.viewWillDisappear();
    }

    // One frame, ended as the view ends it once it is drawn.
    const ImDrawData* frame() {
        const ImDrawData* data = layer.buildFrame();
        layer.endFrame();
        return data;
    }
    // Pointer over the rectangle's centre, pressed in one frame, released in the next.
    void click(const DebugVarsScreen::Rect& r) {
        layer.input().pointerMoved((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
        frame();
        layer.input().pointerButton(0, true);
        frame();
        layer.input().pointerButton(0, false);
        frame();
    }
    void pressKey(int32_t key) {
        layer.input().key(key, true);
        frame();
        layer.input().key(key, false);
        frame();
    }
    DebugVarsScreen::Rect rowRect(size_t section, size_t row) {
        DebugVarsScreen::Rect r;
        EXPECT_TRUE(screen.rowRect(section, row, r)) << section << "/" << row;
        return r;
    }
    // A row in the one section, and a frame that shows it.
    void addRow(std::shared_ptr<DebugVarsRow> row) {
        controller.dataSource()->sections().at(0)->addRow(std::move(row));
        frame();
    }

    double time = 0;
    fw::ui::ImGuiLayer layer{{}, [this] { return time += 1.0 / 60; }};
    engine::Engine engine;
    engine::DebugVarsProvider provider;
    int closes = 0;
    DebugVarsViewController controller{engine, [this] { ++closes; }};
    DebugVarsScreen screen{controller};
};

TEST_F(DebugVarsOverlay, TheDrawDataHoldsTheWindowOverTheWholeView) {
    const ImDrawData* data = frame();
    ASSERT_NE(data, nullptr);
    fw::ui::ImGuiContextScope scope(layer.context());
    ImGuiWindow* window = ImGui::FindWindowByName(DebugVarsViewController::kTitle);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->Active);
    EXPECT_EQ(window->Pos.x, 0);
    EXPECT_EQ(window->Pos.y, 0);
    EXPECT_EQ(window->Size.x, 320);
    EXPECT_EQ(window->Size.y, 480);
    bool drawn = false;
    for (int i = 0; i < data->CmdListsCount; ++i) drawn |= data->CmdLists[i] == window->DrawList;
    EXPECT_TRUE(drawn) << "the window's list is not in the draw data";
    EXPECT_GT(data->TotalVtxCount, 0);
    EXPECT_TRUE(layer.takesInput());
}

TEST_F(DebugVarsOverlay, AClickOnDoneClosesTheScreen) {
    frame();
    DebugVarsScreen::Rect done;
    ASSERT_TRUE(screen.doneRect(done));
    EXPECT_GT(done.x0, 160) << "Done sits at the right";
    EXPECT_LT(done.y1, 60) << "Done sits at the top";
    // A press elsewhere closes nothing.
    click({10, 300, 12, 302});
    EXPECT_EQ(closes, 0);
    click(done);
    EXPECT_EQ(closes, 1);
}

TEST_F(DebugVarsOverlay, AClickOnAnActionRowRunsItOnceAndClosesTheScreen) {
    int runs = 0;
    addRow(std::make_shared<ActionVarRow>(ActionVar("Reset level", [&runs] { ++runs; })));
    click(rowRect(0, 0));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(closes, 1);
}

struct Setter {
    std::vector<DebugVarsValue> calls;
    DebugVarsValue value;
    ValueVar var(const char* name) {
        return ValueVar(
            name, [this] { return value; },
            [this](const DebugVarsValue& v) {
                calls.push_back(v);
                value = v;
            });
    }
};

TEST_F(DebugVarsOverlay, TypingFortyTwoAndEnterInAnIntegerFieldCallsTheSetterWithFortyTwo) {
    Setter lives{{}, DebugVarsValue{int32_t{3}}};
    auto row = std::make_shared<ValueVarRow>(lives.var("Lives"));
    addRow(row);
    click(rowRect(0, 0));
    layer.input().text("42");
    frame();
    EXPECT_TRUE(lives.calls.empty()) << "nothing is written before the edit finishes";
    pressKey(SDLK_RETURN);
    ASSERT_EQ(lives.calls.size(), 1u);
    EXPECT_EQ(lives.calls[0], DebugVarsValue{int32_t{42}});
    EXPECT_STREQ(row->fieldText(), "42");
    EXPECT_EQ(closes, 0);
}

// Leaving a float field after an edit (a click elsewhere) finishes the edit too.
TEST_F(DebugVarsOverlay, AFieldLeftAfterAnEditWritesOnce) {
    Setter speed{{}, DebugVarsValue{1.0f}};
    auto row = std::make_shared<ValueVarRow>(speed.var("Speed"));
    addRow(row);
    click(rowRect(0, 0));
    layer.input().text("2.5e1");
    frame();
    click({10, 300, 12, 302});
    ASSERT_EQ(speed.calls.size(), 1u);
    EXPECT_EQ(speed.calls[0], DebugVarsValue{25.0f});
    EXPECT_STREQ(row->fieldText(), "25.000000");
}

TEST_F(DebugVarsOverlay, ACheckboxClickCallsTheSetterWithTrue) {
    Setter sound{{}, DebugVarsValue{false}};
    auto row = std::make_shared<ValueVarRow>(sound.var("Sound"));
    addRow(row);
    click(rowRect(0, 0));
    ASSERT_EQ(sound.calls.size(), 1u);
    EXPECT_EQ(sound.calls[0], DebugVarsValue{true});
    EXPECT_TRUE(row->switchOn());
    EXPECT_EQ(closes, 0) << "a value row does not close the screen";
}

// A value row shows what its getter answers when the row is drawn, as a table cell
// read it each time; a field being edited keeps the text typed until the edit ends.
using DebugVarsRowRefresh = DebugVarsOverlay;

TEST_F(DebugVarsRowRefresh, EachDrawReadsTheGetterButNotOverAnEdit) {
    Setter lives{{}, DebugVarsValue{int32_t{3}}};
    Setter sound{{}, DebugVarsValue{false}};
    Setter speed{{}, DebugVarsValue{1.5f}};
    auto livesRow = std::make_shared<ValueVarRow>(lives.var("Lives"));
    auto soundRow = std::make_shared<ValueVarRow>(sound.var("Sound"));
    auto speedRow = std::make_shared<ValueVarRow>(speed.var("Speed"));
    addRow(livesRow);
    addRow(soundRow);
    addRow(speedRow);
    // The game changes them while the screen shows.
    lives.value = DebugVarsValue{int32_t{7}};
    sound.value = DebugVarsValue{true};
    speed.value = DebugVarsValue{2.25f};
    frame();
    EXPECT_STREQ(livesRow->fieldText(), "7");
    EXPECT_TRUE(soundRow->switchOn());
    EXPECT_STREQ(speedRow->fieldText(), "2.250000");
    // A value whose kind changes shows the control of its new kind.
    sound.value = DebugVarsValue{int32_t{1}};
    frame();
    EXPECT_EQ(soundRow->control(), ValueVarRow::Control::Integer);
    EXPECT_STREQ(soundRow->fieldText(), "1");

    // While the player types, the getter's changes do not overwrite the field.
    click(rowRect(0, 0));
    layer.input().text("42");
    frame();
    lives.value = DebugVarsValue{int32_t{9}};
    frame();
    EXPECT_TRUE(lives.calls.empty());
    pressKey(SDLK_RETURN);
    ASSERT_EQ(lives.calls.size(), 1u);
    EXPECT_EQ(lives.calls[0], DebugVarsValue{int32_t{42}}) << "the typed text, not the getter's 9";
    EXPECT_STREQ(livesRow->fieldText(), "42");
}

// The version line on a phone's width: ImGui's own wrap breaks after any '.', inside
// "1.0"; the screen breaks between the version's parts, and each line fits.
TEST(AlertButtonTextVersionLine, TheVersionWrapsBetweenItsPartsNeverInsideOne) {
    engine::DeviceInfo& device = engine::DeviceInfo::instance();
    const std::optional<std::string> version = device.getString("application.version");
    const std::optional<std::string> changeset = device.getString("application.hg_changeset");
    device.set("application.version", std::string("1.0"));
    device.set("application.hg_changeset", std::string("5a9c88a0123456789abcdef0123456789abcdef0"));
    {
        double time = 0;
        fw::ui::ImGuiLayer layer{{}, [&time] { return time += 1.0 / 60; }};
        layer.setDisplay(320, 480, 1);
        engine::Engine engine;
        DebugVarsViewController controller{engine, [] {}};
        DebugVarsScreen screen{controller};
        controller.viewWillAppear();
        layer.addClient(&screen);
        layer.buildFrame();
        layer.endFrame();
        const std::string& footer = screen.drawnFooter();
        ASSERT_EQ(footer.rfind("Version: 1.0/", 0), 0u) << footer;
        fw::ui::ImGuiContextScope scope(layer.context());
        const float width = 320 - 2 * ImGui::GetStyle().WindowPadding.x;
        // The line as ImGui would have wrapped it.
        const std::string& full = controller.footerText();
        const char* fullEnd = full.data() + full.find('\n');
        const char* wrap = ImGui::GetFont()->CalcWordWrapPositionA(1, full.data(), fullEnd, width);
        EXPECT_EQ(std::string(full.data(), wrap), "Version: 1.") << "ImGui no longer breaks inside \"1.0\"";
        std::istringstream lines(footer);
        std::vector<std::string> shown;
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(ImGui::CalcTextSize(line.c_str()).x, width) << line;
            if (!line.empty()) shown.push_back(line);
        }
        ASSERT_GE(shown.size(), 2u) << footer;
        EXPECT_EQ(shown[0], "Version: 1.0/");
        EXPECT_EQ(shown[1].rfind("5a9c88a", 0), 0u) << footer;
        layer.removeClient(&screen);
        controller.viewWillDisappear();
    }
    device.set("application.version", version.value_or(""));
    device.set("application.hg_changeset", changeset.value_or(""));
}

// The wrap itself on a measure of one unit a byte: breaks after spaces and '/',
// keeps line feeds, and breaks a part wider than the line by characters.
TEST(AlertButtonTextVersionLine, TheWrapBreaksAtSpacesAndSlashesOnly) {
    const auto bytes = [](std::string_view text) { return static_cast<float>(text.size()); };
    const struct {
        const char* text;
        float width;
        const char* wrapped;
    } rows[] = {
        {"Version: 1.0/0123456789abcdef/linux/full-release\n\nRev x\n\n", 20,
         "Version: 1.0/\n0123456789abcdef/\nlinux/full-release\n\nRev x\n\n"},
        {"Version: 1.0", 100, "Version: 1.0"},
        {"a.b.c.d.e.f", 5, "a.b.c\n.d.e.\nf"},
        {"", 10, ""},
    };
    for (const auto& row : rows) EXPECT_EQ(wrapFooterText(row.text, row.width, bytes), row.wrapped) << row.text;
}

}  // namespace
}  // namespace app
