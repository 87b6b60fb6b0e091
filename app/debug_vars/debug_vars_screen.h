#pragma once
// The debug-variables screen drawn with Dear ImGui, a client of the ImGui layer:
// one window titled "Debug Variables" over the whole view with a "Done" button, a
// header per section with its rows (an action row as a selectable item with a
// disclosure mark, a boolean as a checkbox, integers and floats as text fields
// committed on Enter or when they lose the focus), and the version text wrapped
// at the bottom. It draws the controller's data source as it is; what is pressed
// is acted on once the frame is drawn, so a row's action may change the sections
// or close the screen without pulling them from under the drawing.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/debug_vars/debug_vars.h"
#include "framework/imgui/imgui_layer.h"

namespace app {

// `text` broken into lines no wider than `width` as `measure` finds them: at spaces
// and after the '/' between the version's parts, never inside a part such as
// "1.0" (only a part wider than a whole line is broken, by characters). Line
// feeds stay; the spaces at a break are dropped.
std::string wrapFooterText(const std::string& text, float width, const std::function<float(std::string_view)>& measure);

class DebugVarsScreen : public fw::ui::ImGuiLayer::Client {
public:
    // The footer's text colour.
    static constexpr float kFooterColor[4] = {0.168039f, 0.207255f, 0.293529f, 1.0f};

    explicit DebugVarsScreen(DebugVarsViewController& controller);

    void drawImGui(fw::ui::ImGuiLayer& layer) override;
    void frameDrawn(fw::ui::ImGuiLayer& layer) override;

    // Where the last frame drew the Done button and a row (ImGui's item rectangle,
    // in points); false when it did not draw them.
    struct Rect {
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    bool doneRect(Rect& out) const;
    bool rowRect(size_t section, size_t row, Rect& out) const;
    // The version text as the last frame drew it, in its lines.
    const std::string& drawnFooter() const { return m_drawnFooter; }

private:
    enum class Act { Done, Select, Switch, IntegerField, FloatField };
    struct Pending {
        Act act;
        size_t section;
        size_t row;
        bool on;
    };
    struct DrawnRow {
        size_t section;
        size_t row;
        Rect rect;
    };

    void drawRow(size_t section, size_t row, DebugVarsRow& item);
    void act(const Pending& pending);

    DebugVarsViewController& m_controller;
    // Filled while drawing and emptied once acted on; both keep their storage.
    std::vector<Pending> m_pending;
    std::vector<DrawnRow> m_drawnRows;
    Rect m_doneRect;
    bool m_doneDrawn = false;
    std::string m_drawnFooter;
};

}  // namespace app
