// The window's input into an ImGui context: SDL events to the 1.86 interface, the
// keys ImGui has no use for left to the application, and presses that come and go
// between two frames still seen.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdio>

#include "framework/imgui/imgui_context_scope.h"
#include "framework/imgui/imgui_input.h"

namespace fw::ui {
namespace {

// Each test gets its own ImGui context with a 320 by 480 point display and no renderer. Tests feed
// input through send or straight into the input object, then read the result back from ImGuiIO;
// frame() runs an empty frame to let held releases through.
class ImGuiInputTest : public ::testing::Test {
protected:
    ImGuiInputTest() {
        ImGuiContextScope scope(context);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(320, 480);
        // NewFrame asserts that the font atlas is built, and no renderer does that here.
        io.Fonts->Build();
    }
    ~ImGuiInputTest() override { ImGui::DestroyContext(context); }

    ImGuiIO& io() {
        ImGuiContextScope scope(context);
        // The reference outlives the scope because the ImGuiIO is part of the context itself.
        return ImGui::GetIO();
    }
    void frame() {
        ImGuiContextScope scope(context);
        ImGui::NewFrame();
        // Comes after NewFrame, which must first see a press before its held release is applied.
        input.frameStarted();
        ImGui::Render();
    }
    // The view is 320 by 480 points at 2 pixels per point, so a mouse event at pixel 100, 60 lands
    // at 50, 30.
    bool send(const SDL_Event& event) { return input.handleEvent(event, 320, 480, 2); }

    // Declared before input, which is initialised from this pointer.
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiInput input{context};
};

TEST_F(ImGuiInputTest, PointerWheelTouchAndTextReachImGuiInPoints) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 100;
    e.motion.y = 60;
    EXPECT_TRUE(send(e));
    EXPECT_EQ(io().MousePos.x, 50);
    EXPECT_EQ(io().MousePos.y, 30);
    e = {};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_RIGHT;
    e.button.x = 40;
    e.button.y = 20;
    EXPECT_TRUE(send(e));
    // SDL numbers the right button 3, ImGui's MouseDown has it at index 1.
    EXPECT_TRUE(io().MouseDown[1]);
    EXPECT_EQ(io().MousePos.x, 20);
    // The mouse events SDL makes from touches: taken, and no second pointer.
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.which = SDL_TOUCH_MOUSEID;
    e.button.button = SDL_BUTTON_LEFT;
    EXPECT_TRUE(send(e));
    EXPECT_FALSE(io().MouseDown[0]);
    e = {};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = -2;
    EXPECT_TRUE(send(e));
    EXPECT_EQ(io().MouseWheel, -2);
    // A finger is the pointer, at its fraction of the view; a second finger is not.
    e = {};
    e.type = SDL_FINGERDOWN;
    e.tfinger.fingerId = 7;
    e.tfinger.x = 0.5f;
    e.tfinger.y = 0.25f;
    EXPECT_TRUE(send(e));
    EXPECT_TRUE(io().MouseDown[0]);
    // Finger positions are fractions of the size in points, so the scale of 2 plays no part: 0.5 *
    // 320 = 160 and 0.25 * 480 = 120.
    EXPECT_EQ(io().MousePos.x, 160);
    EXPECT_EQ(io().MousePos.y, 120);
    e.tfinger.fingerId = 8;
    e.tfinger.x = 0;
    EXPECT_TRUE(send(e));
    EXPECT_EQ(io().MousePos.x, 160);
    // Without a frame between them the release below would be held back and the button still read
    // as down.
    frame();
    e.type = SDL_FINGERUP;
    e.tfinger.fingerId = 7;
    e.tfinger.x = 0.5f;
    EXPECT_TRUE(send(e));
    EXPECT_FALSE(io().MouseDown[0]);
    e = {};
    e.type = SDL_TEXTINPUT;
    // Four bytes give three characters: '4', the pair C3 A9 as U+00E9, and FF, which no UTF-8
    // sequence may contain, as the replacement character.
    std::snprintf(e.text.text, sizeof e.text.text, "4\xc3\xa9\xff");
    EXPECT_TRUE(send(e));
    ASSERT_EQ(io().InputQueueCharacters.Size, 3);
    EXPECT_EQ(io().InputQueueCharacters[0], '4');
    EXPECT_EQ(io().InputQueueCharacters[1], 0xe9);
    EXPECT_EQ(io().InputQueueCharacters[2], IM_UNICODE_CODEPOINT_INVALID);
}

TEST_F(ImGuiInputTest, KeysImGuiUsesAreTakenAndOthersLeftToTheApplication) {
    const struct {
        SDL_Keycode key;
        int imguiKey;
    } rows[] = {
        {SDLK_RETURN, ImGuiKey_Enter},        {SDLK_KP_ENTER, ImGuiKey_KeyPadEnter},
        {SDLK_BACKSPACE, ImGuiKey_Backspace}, {SDLK_TAB, ImGuiKey_Tab},
        {SDLK_LEFT, ImGuiKey_LeftArrow},      {SDLK_a, ImGuiKey_A},
        {SDLK_ESCAPE, ImGuiKey_Escape},       {SDLK_z, ImGuiKey_Z},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(SDL_GetKeyName(row.key));
        EXPECT_EQ(ImGuiInput::imguiKeyOf(row.key), row.imguiKey);
        EXPECT_TRUE(input.key(row.key, true));
        // KeysDown is indexed by the backend's own key numbers, which KeyMap gives for each
        // ImGuiKey.
        EXPECT_TRUE(io().KeysDown[io().KeyMap[row.imguiKey]]);
        frame();
        EXPECT_TRUE(input.key(row.key, false));
        EXPECT_FALSE(io().KeysDown[io().KeyMap[row.imguiKey]]);
    }
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_F12;
    EXPECT_FALSE(send(e)) << "F12 is the application's";
    e.key.keysym.sym = SDLK_LSHIFT;
    EXPECT_TRUE(send(e));
    EXPECT_TRUE(io().KeyShift);
    input.reset();
    EXPECT_FALSE(io().KeyShift);
    // ImGui marks an absent mouse with -FLT_MAX, about -3.4e38.
    EXPECT_LT(io().MousePos.x, -1e30f);
}

// A click (or a key stroke) that begins and ends between two frames: the first
// frame sees the press, the next one the release.
TEST_F(ImGuiInputTest, APressAndReleaseBeforeAFrameAreBothSeen) {
    input.pointerMoved(10, 10);
    input.pointerButton(0, true);
    input.pointerButton(0, false);
    input.key(SDLK_RETURN, true);
    input.key(SDLK_RETURN, false);
    // Still down although the release has already arrived: it waits for a frame to see the press.
    EXPECT_TRUE(io().MouseDown[0]);
    {
        ImGuiContextScope scope(context);
        ImGui::NewFrame();
        EXPECT_TRUE(ImGui::IsMouseClicked(0));
        EXPECT_TRUE(ImGui::IsKeyPressed(io().KeyMap[ImGuiKey_Enter]));
        input.frameStarted();
        ImGui::Render();
    }
    // frameStarted has applied the held releases, ready for the next NewFrame to notice the
    // change.
    EXPECT_FALSE(io().MouseDown[0]);
    EXPECT_FALSE(io().KeysDown[io().KeyMap[ImGuiKey_Enter]]);
    {
        ImGuiContextScope scope(context);
        ImGui::NewFrame();
        EXPECT_TRUE(ImGui::IsMouseReleased(0));
        input.frameStarted();
        ImGui::Render();
    }
}

}  // namespace
}  // namespace fw::ui
