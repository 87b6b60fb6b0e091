#pragma once
// Feeds one ImGui context the window's input through the 1.86 interface: the
// pointer (the mouse, or the first finger on a touch screen) into io.MousePos and
// io.MouseDown, the mouse wheel, the keys ImGui knows through io.KeyMap and
// io.KeysDown with the modifiers, and typed text through io.AddInputCharacter.
// Positions arrive in the view's points (SDL's mouse events in pixels are divided
// by the layer's pixels per point; touches come in as fractions of the view).
//
// 1.86 keeps no queue of input events: a press and a release that reach it before
// the same frame would never be seen. A release that comes before any frame saw
// its press is held back until the next frame began (beginFrame/endFrame), so
// quick clicks, taps and key strokes count.
//
// Every call works on the context given at construction, whichever is current.

#include <array>
#include <cstdint>

union SDL_Event;
struct ImGuiContext;

namespace fw::ui {

class ImGuiInput {
public:
    // ImGui's named keys live in io.KeysDown at their own ImGuiKey values.
    explicit ImGuiInput(ImGuiContext* context);

    // The pointer, in points of the view (y down).
    void pointerMoved(float x, float y);
    // Button 0 is the primary one (the left button, a touch).
    void pointerButton(int button, bool down);
    // The pointer left the view: ImGui sees no position.
    void pointerLeft();
    void wheel(float dy);
    // An SDL key code; false when ImGui has no use for the key (it is not kept from
    // the application). Modifier keys count as used.
    bool key(int32_t sdlKey, bool down);
    // UTF-8 text as typed; invalid sequences become U+FFFD.
    void text(const char* utf8);

    // One SDL event of the window; answers whether ImGui took it (pointer, wheel,
    // touch and text events always; keys as key() says). Mouse positions are
    // divided by `pixelsPerPoint`; touch positions are fractions of `width` x
    // `height` points.
    bool handleEvent(const SDL_Event& event, float widthPoints, float heightPoints, float pixelsPerPoint);

    // Right after ImGui::NewFrame: the presses are seen, so the releases held back
    // reach the next frame.
    void frameStarted();

    // Releases every button and key and forgets the pointer (the layer was closed).
    void reset();

    // The ImGui key (ImGuiKey_Tab ...) of an SDL key code, or -1.
    static int imguiKeyOf(int32_t sdlKey);

private:
    static constexpr int kButtons = 5;
    static constexpr int kKeys = 22;  // ImGuiKey_COUNT in 1.86
    // One button or key of io.MouseDown / io.KeysDown.
    static void change(bool& state, bool& unseen, bool& releaseHeld, bool down);

    ImGuiContext* m_context;
    // The finger that drives the pointer; -1 for none.
    int64_t m_finger = -1;
    std::array<bool, kButtons> m_buttonNew{};
    std::array<bool, kButtons> m_buttonReleaseHeld{};
    std::array<bool, kKeys> m_keyNew{};
    std::array<bool, kKeys> m_keyReleaseHeld{};
};

}  // namespace fw::ui
