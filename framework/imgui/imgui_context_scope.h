#pragma once
// Makes one ImGui context current for a scope and puts the previous one back, so
// that several contexts (a layer per test, a layer per view) never see each
// other's calls.

#include <imgui.h>

namespace fw::ui {

class ImGuiContextScope {
public:
    explicit ImGuiContextScope(ImGuiContext* context) : m_previous(ImGui::GetCurrentContext()) {
        ImGui::SetCurrentContext(context);
    }
    ~ImGuiContextScope() { ImGui::SetCurrentContext(m_previous); }
    ImGuiContextScope(const ImGuiContextScope&) = delete;
    ImGuiContextScope& operator=(const ImGuiContextScope&) = delete;

private:
    ImGuiContext* m_previous;
};

}  // namespace fw::ui
