/*
 * Turns SDL events and direct calls into the input fields of one ImGui context. handleEvent sorts
 * an event to the pointer, wheel, key or text method, and these make the stored context current
 * while they write. Buttons and named keys pass through change, which keeps a release back while
 * its press is still unseen. frameStarted then applies the kept releases, so it has to follow each
 * NewFrame, or a quickly tapped button stays down.
 */
#include "framework/imgui/imgui_input.h"

#include <SDL.h>
#include <imgui.h>

#include <cfloat>

#include "framework/imgui/imgui_context_scope.h"

namespace fw::ui {

// The header sizes its key arrays with a literal 22, so a longer key list must stop the build here
// rather than index past them.
static_assert(ImGuiKey_COUNT == 22, "the key table follows the 1.86 key list");

namespace {

// A key without a row here makes key() answer false, which leaves it to the application.
constexpr struct {
    SDL_Keycode sdl;
    ImGuiKey key;
} kKeyTable[] = {
    {SDLK_TAB, ImGuiKey_Tab},
    {SDLK_LEFT, ImGuiKey_LeftArrow},
    {SDLK_RIGHT, ImGuiKey_RightArrow},
    {SDLK_UP, ImGuiKey_UpArrow},
    {SDLK_DOWN, ImGuiKey_DownArrow},
    {SDLK_PAGEUP, ImGuiKey_PageUp},
    {SDLK_PAGEDOWN, ImGuiKey_PageDown},
    {SDLK_HOME, ImGuiKey_Home},
    {SDLK_END, ImGuiKey_End},
    {SDLK_INSERT, ImGuiKey_Insert},
    {SDLK_DELETE, ImGuiKey_Delete},
    {SDLK_BACKSPACE, ImGuiKey_Backspace},
    {SDLK_SPACE, ImGuiKey_Space},
    {SDLK_RETURN, ImGuiKey_Enter},
    {SDLK_ESCAPE, ImGuiKey_Escape},
    {SDLK_KP_ENTER, ImGuiKey_KeyPadEnter},
    {SDLK_a, ImGuiKey_A},
    {SDLK_c, ImGuiKey_C},
    {SDLK_v, ImGuiKey_V},
    {SDLK_x, ImGuiKey_X},
    {SDLK_y, ImGuiKey_Y},
    {SDLK_z, ImGuiKey_Z},
};

// SDL's buttons 1 (left), 2 (middle), 3 (right), 4 and 5 in ImGui's order.
int imguiButtonOf(uint8_t sdlButton) {
    // The middle and right buttons trade places: SDL's 2 stays 2, but SDL's 3 becomes 1. The -1
    // for other buttons is dropped by the range check in pointerButton.
    switch (sdlButton) {
        case SDL_BUTTON_LEFT: return 0;
        case SDL_BUTTON_RIGHT: return 1;
        case SDL_BUTTON_MIDDLE: return 2;
        case SDL_BUTTON_X1: return 3;
        case SDL_BUTTON_X2: return 4;
        default: return -1;
    }
}

}  // namespace

ImGuiInput::ImGuiInput(ImGuiContext* context) : m_context(context) {
    ImGuiContextScope scope(m_context);
    ImGuiIO& io = ImGui::GetIO();
    // With this identity map one number serves as ImGuiKey, as index into KeysDown and as index
    // into the two key arrays.
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
}

int ImGuiInput::imguiKeyOf(int32_t sdlKey) {
    for (const auto& k : kKeyTable)
        if (k.sdl == sdlKey) return k.key;
    return -1;
}

// Press and release before one frame: the press sets state and unseen, the release only sets
// releaseHeld, the frame sees the button down, and frameStarted lifts it for the next. A second
// press in between cancels the held release.
void ImGuiInput::change(bool& state, bool& unseen, bool& releaseHeld, bool down) {
    if (down) {
        state = true;
        unseen = true;
        releaseHeld = false;
    } else if (unseen) {
        releaseHeld = true;
    } else {
        state = false;
    }
}

void ImGuiInput::pointerMoved(float x, float y) {
    ImGuiContextScope scope(m_context);
    ImGui::GetIO().MousePos = ImVec2(x, y);
}

void ImGuiInput::pointerButton(int button, bool down) {
    if (button < 0 || button >= kButtons) return;
    ImGuiContextScope scope(m_context);
    const size_t b = static_cast<size_t>(button);
    change(ImGui::GetIO().MouseDown[b], m_buttonNew[b], m_buttonReleaseHeld[b], down);
}

void ImGuiInput::pointerLeft() {
    ImGuiContextScope scope(m_context);
    // ImGui reads -FLT_MAX as no mouse position, so nothing stays hovered.
    ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
}

void ImGuiInput::wheel(float dy) {
    ImGuiContextScope scope(m_context);
    // Added up, since several wheel events may come between two frames.
    ImGui::GetIO().MouseWheel += dy;
}

bool ImGuiInput::key(int32_t sdlKey, bool down) {
    ImGuiContextScope scope(m_context);
    ImGuiIO& io = ImGui::GetIO();
    // Modifiers are written at once, without change(), so their releases are not held back.
    switch (sdlKey) {
        case SDLK_LSHIFT:
        case SDLK_RSHIFT: io.KeyShift = down; return true;
        case SDLK_LCTRL:
        case SDLK_RCTRL: io.KeyCtrl = down; return true;
        case SDLK_LALT:
        case SDLK_RALT: io.KeyAlt = down; return true;
        case SDLK_LGUI:
        case SDLK_RGUI: io.KeySuper = down; return true;
        default: break;
    }
    const int key = imguiKeyOf(sdlKey);
    if (key < 0) return false;
    const size_t k = static_cast<size_t>(key);
    change(io.KeysDown[io.KeyMap[key]], m_keyNew[k], m_keyReleaseHeld[k], down);
    return true;
}

void ImGuiInput::text(const char* utf8) {
    if (!utf8) return;
    ImGuiContextScope scope(m_context);
    ImGui::GetIO().AddInputCharactersUTF8(utf8);
}

bool ImGuiInput::handleEvent(const SDL_Event& event, float widthPoints, float heightPoints, float pixelsPerPoint) {
    // At 2 pixels per point a mouse event at pixel 300 lands at point 150. A scale of zero or less
    // counts as 1.
    const float toPoints = pixelsPerPoint > 0 ? 1.0f / pixelsPerPoint : 1.0f;
    switch (event.type) {
        case SDL_MOUSEMOTION:
            // Touches arrive as finger events too.
            if (event.motion.which != SDL_TOUCH_MOUSEID)
                pointerMoved(static_cast<float>(event.motion.x) * toPoints,
                             static_cast<float>(event.motion.y) * toPoints);
            return true;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (event.button.which != SDL_TOUCH_MOUSEID) {
                // The position goes first, so that the press counts at the place of the click even
                // without a motion event before it.
                pointerMoved(static_cast<float>(event.button.x) * toPoints,
                             static_cast<float>(event.button.y) * toPoints);
                pointerButton(imguiButtonOf(event.button.button), event.type == SDL_MOUSEBUTTONDOWN);
            }
            return true;
        case SDL_MOUSEWHEEL: wheel(static_cast<float>(event.wheel.y)); return true;
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
            const int64_t finger = event.tfinger.fingerId;
            if (event.type == SDL_FINGERDOWN && m_finger < 0) m_finger = finger;
            // Further fingers are swallowed without effect while the first one leads.
            if (finger != m_finger) return true;
            pointerMoved(event.tfinger.x * widthPoints, event.tfinger.y * heightPoints);
            if (event.type == SDL_FINGERDOWN) pointerButton(0, true);
            if (event.type == SDL_FINGERUP) {
                pointerButton(0, false);
                // Only a new touch can lead next; a finger already resting on the screen does not
                // take over.
                m_finger = -1;
            }
            return true;
        }
        case SDL_TEXTINPUT: text(event.text.text); return true;
        case SDL_KEYDOWN:
        case SDL_KEYUP: return key(event.key.keysym.sym, event.type == SDL_KEYDOWN);
        default: return false;
    }
}

void ImGuiInput::frameStarted() {
    ImGuiContextScope scope(m_context);
    ImGuiIO& io = ImGui::GetIO();
    for (size_t b = 0; b < m_buttonNew.size(); ++b) {
        m_buttonNew[b] = false;
        // Clears the button and its mark together; ImGui sees the release at the next NewFrame.
        if (m_buttonReleaseHeld[b]) io.MouseDown[b] = m_buttonReleaseHeld[b] = false;
    }
    for (size_t k = 0; k < m_keyNew.size(); ++k) {
        m_keyNew[k] = false;
        if (m_keyReleaseHeld[k]) io.KeysDown[io.KeyMap[k]] = m_keyReleaseHeld[k] = false;
    }
}

void ImGuiInput::reset() {
    ImGuiContextScope scope(m_context);
    ImGuiIO& io = ImGui::GetIO();
    for (bool& down : io.MouseDown) down = false;
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeysDown[io.KeyMap[k]] = false;
    io.KeyShift = io.KeyCtrl = io.KeyAlt = io.KeySuper = false;
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    // A finger left here would keep later touches from moving the pointer.
    m_finger = -1;
    m_buttonNew = {};
    m_buttonReleaseHeld = {};
    m_keyNew = {};
    m_keyReleaseHeld = {};
}

}  // namespace fw::ui
