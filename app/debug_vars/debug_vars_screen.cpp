/*
 * Turns the controller's sections into ImGui widgets and their presses into calls on the
 * controller and its rows. drawImGui() walks the data source and queues each press in m_pending by
 * section and row index; frameDrawn() then plays the queue through act(), which looks value rows
 * up afresh. The rectangles, the Done flag and the footer text are reset at the start of each
 * drawImGui(), so they describe the latest frame only.
 */
#include "app/debug_vars/debug_vars_screen.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace app {
namespace {

// The fields' width in points, as the platform's table cells had them.
constexpr float kFieldWidth = 150.0f;

// Reads whatever item ImGui submitted last, so it must be called straight after the widget it
// measures.
DebugVarsScreen::Rect lastItemRect() {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    return {min.x, min.y, max.x, max.y};
}

}  // namespace

// Greedy wrapping, one paragraph at a time: a piece joins the line while the two together fit.
// With one unit per character and a width of 10, "Version: 1.2/abc" gives the pieces "Version: ",
// "1.2/" and "abc"; the second would make 13, so the result is "Version:", a line feed, then
// "1.2/abc".
std::string wrapFooterText(const std::string& text, float width,
                           const std::function<float(std::string_view)>& measure) {
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        // The last paragraph has no line feed: find answers npos, which min turns into the text's
        // end, and that ends the loop below.
        const size_t feed = std::min(text.find('\n', start), text.size());
        const std::string_view paragraph(text.data() + start, feed - start);
        std::string line;
        // The pieces a line may end after: a part with its '/' or its spaces.
        size_t at = 0;
        while (at < paragraph.size()) {
            // Whichever kind of character stands at `at`, one of the two scans passes it, so a
            // piece is never empty and the loop advances.
            size_t end = at;
            while (end < paragraph.size() && paragraph[end] != ' ' && paragraph[end] != '/') ++end;
            while (end < paragraph.size() && (paragraph[end] == ' ' || paragraph[end] == '/')) ++end;
            std::string_view piece = paragraph.substr(at, end - at);
            at = end;
            if (!line.empty() && measure(line + std::string(piece)) > width) {
                while (!line.empty() && line.back() == ' ') line.pop_back();
                out += line + "\n";
                line.clear();
                while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
            }
            // A part wider than a line on its own: by characters (whole UTF-8 sequences).
            while (line.empty() && !piece.empty() && measure(piece) > width) {
                // `take` is the longest prefix that fits, ending between characters: bytes of the
                // form 10xxxxxx continue a sequence and are skipped. The first character is taken
                // even if it is too wide, or the outer loop would never end. At width 3, one unit
                // each, "abcdefgh" gives "abc" and "def", and "gh" starts the next line.
                size_t take = 0;
                for (size_t next = 1; next <= piece.size(); ++next) {
                    if (next < piece.size() && (static_cast<unsigned char>(piece[next]) & 0xC0) == 0x80) continue;
                    if (take > 0 && measure(piece.substr(0, next)) > width) break;
                    take = next;
                }
                out += std::string(piece.substr(0, take)) + "\n";
                piece.remove_prefix(take);
            }
            line += piece;
        }
        out += line;
        if (feed == text.size()) break;
        out += '\n';
        start = feed + 1;
    }
    return out;
}

DebugVarsScreen::DebugVarsScreen(DebugVarsViewController& controller) : m_controller(controller) {}

void DebugVarsScreen::drawImGui(fw::ui::ImGuiLayer&) {
    // Cleared before anything is drawn, so that doneRect() and rowRect() answer false for what
    // this frame leaves out, such as the rows of a folded section.
    m_drawnRows.clear();
    m_doneDrawn = false;
    m_drawnFooter.clear();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin(DebugVarsViewController::kTitle, nullptr, kFlags)) {
        // Done at the right end of the first line, where the navigation bar had it.
        const ImGuiStyle& style = ImGui::GetStyle();
        // The button's width is worked out beforehand, as its text plus the padding on both sides,
        // because the cursor has to be placed first. In a window too narrow for that the cursor
        // stays where it is.
        const float doneWidth = ImGui::CalcTextSize(DebugVarsViewController::kDoneTitle).x + style.FramePadding.x * 2;
        ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - doneWidth));
        if (ImGui::Button(DebugVarsViewController::kDoneTitle)) m_pending.push_back({Act::Done, 0, 0, false});
        m_doneRect = lastItemRect();
        m_doneDrawn = true;

        if (const DebugVarsDataSource* source = m_controller.dataSource()) {
            for (size_t s = 0; s < source->numberOfSections(); ++s) {
                const DebugVarsSection& section = *source->sections()[s];
                // Sections may share a title and the fields all share one label, so the indices
                // are what keep their ImGui ids apart.
                ImGui::PushID(static_cast<int>(s));
                if (ImGui::CollapsingHeader(section.title.c_str(), ImGuiTreeNodeFlags_DefaultOpen)) {
                    for (size_t r = 0; r < section.rows.size(); ++r) {
                        ImGui::PushID(static_cast<int>(r));
                        drawRow(s, r, *section.rows[r]);
                        ImGui::PopID();
                    }
                }
                ImGui::PopID();
            }
        }

        // The version text, wrapped between its parts (ImGui's own wrap breaks
        // after any '.', inside "1.0"), at the bottom unless the sections reach further.
        if (!m_controller.footerText().empty()) {
            // The reference is to the member itself, so `begin` and `end` stay valid through the
            // drawing. The measured pieces are not null-terminated, hence the explicit end.
            const std::string& footer = m_drawnFooter = wrapFooterText(
                m_controller.footerText(), ImGui::GetContentRegionAvail().x,
                [](std::string_view text) { return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x; });
            const char* begin = footer.data();
            const char* end = begin + footer.size();
            const ImVec2 size = ImGui::CalcTextSize(begin, end);
            // With a height of 600, padding of 8 and text 40 high this is 552: a cursor at 300
            // moves down to it, one at 580 stays.
            const float bottom = ImGui::GetWindowHeight() - style.WindowPadding.y - size.y;
            if (ImGui::GetCursorPosY() < bottom) ImGui::SetCursorPosY(bottom);
            ImGui::PushStyleColor(ImGuiCol_Text,
                                  ImVec4(kFooterColor[0], kFooterColor[1], kFooterColor[2], kFooterColor[3]));
            ImGui::TextUnformatted(begin, end);
            ImGui::PopStyleColor();
        }
    }
    // ImGui requires End() even when Begin() answered false.
    ImGui::End();
}

// The row's dynamic type picks the widget; a row of neither kind draws nothing and records no
// rectangle. It relies on the section and row ids the caller has pushed.
void DebugVarsScreen::drawRow(size_t section, size_t row, DebugVarsRow& item) {
    if (auto* action = dynamic_cast<ActionVarRow*>(&item)) {
        if (ImGui::Selectable(action->name().c_str())) m_pending.push_back({Act::Select, section, row, false});
        m_drawnRows.push_back({section, row, lastItemRect()});
        // The disclosure mark at the right end of the row.
        const float size = ImGui::GetFontSize();
        // The arrow goes straight to the draw list and is no item, so it takes no clicks from the
        // Selectable.
        ImGui::RenderArrow(ImGui::GetWindowDrawList(),
                           ImVec2(ImGui::GetItemRectMax().x - size, ImGui::GetItemRectMin().y),
                           ImGui::GetColorU32(ImGuiCol_Text), ImGuiDir_Right, 0.7f);
        return;
    }
    auto* value = dynamic_cast<ValueVarRow*>(&item);
    if (!value) return;
    // The getter answers as the value is now, as a table cell read it each time it
    // was drawn; not while the field is edited, nor in the frame its edit finishes,
    // whose text is the edit.
    const ImGuiID field = ImGui::GetID("##field");
    // `field` is the id of the InputText below only because both use the same label under the same
    // pushed ids.
    if (GImGui->ActiveId != field && GImGui->ActiveIdPreviousFrame != field) value->reload();
    if (value->control() == ValueVarRow::Control::Switch) {
        // The checkbox flips this copy; the row itself changes when act() passes the new state to
        // switchChanged().
        bool on = value->switchOn();
        if (ImGui::Checkbox(value->name().c_str(), &on)) m_pending.push_back({Act::Switch, section, row, on});
        m_drawnRows.push_back({section, row, lastItemRect()});
        return;
    }
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(value->name().c_str());
    const float right = ImGui::GetWindowContentRegionMax().x;
    // With `right` at 400 the field starts at 250 and is 150 wide. With `right` at 120 and the
    // cursor at 8 it starts at 8 and shrinks to 112.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), right - kFieldWidth));
    ImGui::SetNextItemWidth(std::min(kFieldWidth, right - ImGui::GetCursorPosX()));
    const bool entered = ImGui::InputText("##field", value->editableFieldText(), ValueVarRow::kFieldTextCapacity,
                                          ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    // Enter, or the focus gone elsewhere after an edit: the platform's "editing finished".
    if (entered || ImGui::IsItemDeactivatedAfterEdit()) {
        // The entry carries no text: the edit stays in the row's own buffer, where act() reads it
        // after the frame.
        const Act act = value->control() == ValueVarRow::Control::Integer ? Act::IntegerField : Act::FloatField;
        m_pending.push_back({act, section, row, false});
    }
    m_drawnRows.push_back({section, row, lastItemRect()});
}

void DebugVarsScreen::frameDrawn(fw::ui::ImGuiLayer&) {
    // A close ends the screen's acts: nothing after it reaches a screen going away.
    for (size_t i = 0; i < m_pending.size() && m_controller.isVisible(); ++i) act(m_pending[i]);
    // Entries left over after a close are dropped here, not kept for a later frame.
    m_pending.clear();
}

// Done and Select go to the controller; the other acts are edits of a value row and share the
// lookup below.
void DebugVarsScreen::act(const Pending& pending) {
    switch (pending.act) {
        case Act::Done: m_controller.doneButtonClicked(); return;
        case Act::Select: m_controller.didSelectRow(pending.section, pending.row); return;
        default: break;
    }
    const DebugVarsDataSource* source = m_controller.dataSource();
    // An earlier entry may have rebuilt the sections, so a row that is missing or not a value row
    // is passed over. The shared pointer keeps the row alive while its setter runs, even if that
    // releases it from its section.
    const auto row =
        source ? std::dynamic_pointer_cast<ValueVarRow>(source->rowAt(pending.section, pending.row)) : nullptr;
    if (!row) return;
    if (pending.act == Act::Switch)
        row->switchChanged(pending.on);
    else if (pending.act == Act::IntegerField)
        row->i32TextFieldEditingFinished(row->fieldText());
    else
        row->f32TextFieldEditingFinished(row->fieldText());
}

// `out` is left untouched when the answer is false.
bool DebugVarsScreen::doneRect(Rect& out) const {
    if (m_doneDrawn) out = m_doneRect;
    return m_doneDrawn;
}

// Searches only the rows the latest frame recorded, so a row that exists but was not drawn is not
// found.
bool DebugVarsScreen::rowRect(size_t section, size_t row, Rect& out) const {
    for (const DrawnRow& drawn : m_drawnRows) {
        if (drawn.section == section && drawn.row == row) {
            out = drawn.rect;
            return true;
        }
    }
    return false;
}

}  // namespace app
