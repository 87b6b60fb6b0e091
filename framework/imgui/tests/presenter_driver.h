#pragma once
// Drives an ImGuiPresenter on the test's GL context as a player would: frames
// drawn into the bound framebuffer of the harness's surface, buttons pressed by
// synthetic pointer presses at the centre of where they were last drawn.

#include <optional>
#include <string>

#include "engine/opengl/testing/gl_harness.h"
#include "framework/imgui/imgui_presenter.h"

namespace fw::ui::testing {

constexpr int kSide = engine::gl::testing::GlTest::kSurfaceWidth;

inline void frame(ImGuiPresenter& presenter) { presenter.drawFrame(kSide, kSide, 1.0f); }

// A press and a release at the centre of `rect`, a frame after each.
inline void click(ImGuiPresenter& presenter, const Rect& rect) {
    presenter.input().pointerMoved(rect.x + rect.width / 2, rect.y + rect.height / 2);
    presenter.input().pointerButton(0, true);
    frame(presenter);
    presenter.input().pointerButton(0, false);
    frame(presenter);
}

// Presses button `index` of the visible alert or sheet; false when it has none.
inline bool pressModalButton(ImGuiPresenter& presenter, int index) {
    // Two frames: a release held back for the first reaches ImGui before the press.
    frame(presenter);
    frame(presenter);
    const std::optional<Rect> rect = presenter.modalButtonRect(index);
    if (!rect) return false;
    click(presenter, *rect);
    return true;
}

// A key stroke (an SDL key code), a frame after the press and the release.
inline void stroke(ImGuiPresenter& presenter, int32_t sdlKey) {
    frame(presenter);
    presenter.input().key(sdlKey, true);
    frame(presenter);
    presenter.input().key(sdlKey, false);
    frame(presenter);
}

}  // namespace fw::ui::testing
