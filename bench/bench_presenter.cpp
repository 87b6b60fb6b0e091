// The services' presenter's cost per frame on a 320x480 ES 2.0 software context:
// a three-button alert and a panel of 40 text rows drawn through the presenter,
// beside the same widgets built with direct Dear ImGui calls and drawn by the
// same ImGui layer and renderer without the presenter (its queue, text filtering,
// layout and input capture are the difference). A frame that only clears gives
// the floor: the presenter's frame less the floor is what it adds to a game frame.
// Every frame ends with glFinish, so the rasteriser's work is counted.

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/headless_context.h"
#include "engine/files/whole_file.h"
#include "framework/imgui/imgui_layer.h"
#include "framework/imgui/imgui_presenter.h"
#include "framework/runtime/shell_clock.h"

namespace {

// The direct overlays' coordinates are fixed numbers worked out for this size, drawn at scale 1.
// The alert leaves 25 on each side (25 + 270 + 25 = 320) and 130 above and below (130 + 220 + 130
// = 480), so changing either constant means moving those boxes too.
constexpr int kWidth = 320;
constexpr int kHeight = 480;
constexpr int kRows = 40;

// Created on the first call and never deleted, so one GL context serves every benchmark and no
// destructor tears it down at exit. Callers test ok before making any GL call.
bench::HeadlessContext& context() {
    static bench::HeadlessContext* s_context = new bench::HeadlessContext(2, kWidth, kHeight);
    return *s_context;
}

std::string rowsText() {
    std::string text;
    for (int i = 1; i <= kRows; ++i) text += "Row " + std::to_string(i) + " of the panel's scrollable text\n";
    return text;
}

void clearFrame() {
    ENGINE_GL(glViewport, 0, 0, kWidth, kHeight);
    ENGINE_GL(glClearColor, 0.2f, 0.3f, 0.5f, 1);
    ENGINE_GL(glClear, GL_COLOR_BUFFER_BIT);
}

void finish() { ENGINE_GL(glFinish); }

// Three frames first (the font atlas is built at the first), then the timed ones.
template <class DrawOverlay>
void timeFrames(benchmark::State& state, DrawOverlay drawOverlay) {
    // Run before the loop below, where the library starts its timer, so atlas building stays out
    // of the figures. The library may call a benchmark function several times, and each call warms
    // up again.
    for (int i = 0; i < 3; ++i) drawOverlay();
    for (auto _ : state) {
        clearFrame();
        drawOverlay();
        finish();
    }
}

// The same font at the presenter's two sizes.
struct DirectFonts {
    // Must outlive the layer it is installed in, since the atlas reads the font from this buffer.
    // The benchmarks declare the fonts before the layer, so they are destroyed after it.
    std::vector<uint8_t> data;
    ImFont* body = nullptr;
    ImFont* title = nullptr;

    void install(fw::ui::ImGuiLayer& layer) {
        std::string error;
        engine::readWholeFile(ENGINE_PRESENTER_FONT, fw::ui::ImGuiPresenter::kMaxFontBytes, data, error);
        // The builder captures this object's address, so the object must not be moved or copied
        // elsewhere once installed. Both font pointers stay null until the builder runs.
        layer.setFontBuilder([this](ImFontAtlas& atlas, float scale) {
            ImFontConfig config;
            // Both fonts are made from the one vector. Left at its default of true, this flag
            // would have the atlas free memory that the vector owns.
            config.FontDataOwnedByAtlas = false;
            config.OversampleH = 2;
            config.OversampleV = 1;
            body = atlas.AddFontFromMemoryTTF(data.data(), static_cast<int>(data.size()),
                                              fw::ui::ImGuiPresenter::kBodyPoints * scale, &config);
            title = atlas.AddFontFromMemoryTTF(data.data(), static_cast<int>(data.size()),
                                               fw::ui::ImGuiPresenter::kTitlePoints * scale, &config);
        });
    }
};

// With no background, decoration or saved position, the window adds nothing visible of its own:
// everything seen comes from the draw list calls.
constexpr ImGuiWindowFlags kOverlayFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                           ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
const ImU32 kBlack = IM_COL32(0, 0, 0, 255);
const ImU32 kBlue = IM_COL32(0, 122, 255, 255);

// The invisible button supplies the item and its hit area, while the line and the title are
// painted separately over the same rectangle. The cursor has to be set first because the button is
// placed at it. The title is not measured: it starts 24 left of the middle, and 13 down puts
// 17-point text about midway in the height of 44.
void directButton(ImDrawList* draw, ImFont* font, const char* id, const char* title, float x, float y, float w) {
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    ImGui::InvisibleButton(id, ImVec2(w, 44));
    draw->AddLine(ImVec2(x, y), ImVec2(x + w, y), IM_COL32(0, 0, 0, 40));
    draw->AddText(font, 17, ImVec2(x + w / 2 - 24, y + 13), kBlue, title);
}

// The alert as direct ImGui calls: dim, box, title, message, three stacked buttons.
struct DirectAlert : fw::ui::ImGuiLayer::Client {
    // Kept as a reference and read at draw time, because the font pointers are still null when the
    // client is constructed.
    DirectFonts& fonts;
    explicit DirectAlert(DirectFonts& fonts) : fonts(fonts) {}
    void drawImGui(fw::ui::ImGuiLayer&) override {
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(size);
        ImGui::Begin("alert", nullptr, kOverlayFlags);
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddRectFilled(ImVec2(0, 0), size, IM_COL32(0, 0, 0, 102));
        const float x = 25, y = 130, w = 270;
        draw->AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + 220), IM_COL32(247, 247, 247, 255), 12);
        draw->AddText(fonts.title, 17, ImVec2(x + 60, y + 16), kBlack, "Restore Purchases");
        draw->AddText(fonts.body, 13, ImVec2(x + 30, y + 42), kBlack, "Your purchases were restored.");
        draw->AddText(fonts.body, 13, ImVec2(x + 100, y + 58), kBlack, "Thank you!");
        // The three buttons are 44 high and start at 218, 262 and 306, so the last ends at 350,
        // the bottom edge of the box (130 + 220).
        directButton(draw, fonts.title, "again", "Again", x, y + 88, w);
        directButton(draw, fonts.title, "done", "Done", x, y + 132, w);
        directButton(draw, fonts.title, "cancel", "Cancel", x, y + 176, w);
        ImGui::End();
    }
    void frameDrawn(fw::ui::ImGuiLayer&) override {}
};

// The panel as direct ImGui calls: dim, box, title bar with Close, scrolling text, two buttons.
struct DirectPanel : fw::ui::ImGuiLayer::Client {
    DirectFonts& fonts;
    // Built once with the client, so composing the rows is not part of a timed frame.
    std::string text = rowsText();
    explicit DirectPanel(DirectFonts& fonts) : fonts(fonts) {}
    void drawImGui(fw::ui::ImGuiLayer&) override {
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(size);
        ImGui::Begin("panel", nullptr, kOverlayFlags);
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddRectFilled(ImVec2(0, 0), size, IM_COL32(0, 0, 0, 102));
        const float x = 20, y = 40, w = 280, h = 400;
        draw->AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + h), IM_COL32(255, 255, 255, 255), 8);
        // Same corner radius as the box beneath, rounded at the top only, so the bar follows the
        // box's outline and keeps a straight lower edge.
        draw->AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + 44), IM_COL32(245, 245, 245, 255), 8,
                            ImDrawFlags_RoundCornersTop);
        draw->AddText(fonts.title, 17, ImVec2(x + 100, y + 13), kBlack, "Scores");
        directButton(draw, fonts.title, "close", "Close", x + w - 70, y, 70);
        ImGui::SetCursorScreenPos(ImVec2(x + 16, y + 52));
        // The child scrolls and clips the text. It is 248 by 296 and starts at 92, so it ends at
        // 388, 8 above the buttons at 396. EndChild is required whatever BeginChild returns.
        ImGui::BeginChild("text", ImVec2(w - 32, h - 44 - 60));
        // TextUnformatted uses the current font, unlike the AddText calls, which name theirs. A
        // wrap position of 0 wraps at the right edge of the child's content region.
        ImGui::PushFont(fonts.body);
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        ImGui::PopTextWrapPos();
        ImGui::PopFont();
        ImGui::EndChild();
        // Drawn after EndChild so that the buttons belong to the outer window. Each takes half the
        // width: 20 to 160 and 160 to 300.
        directButton(draw, fonts.title, "left", "Left", x, y + h - 44, w / 2);
        directButton(draw, fonts.title, "right", "Right", x + w / 2, y + h - 44, w / 2);
        ImGui::End();
    }
    void frameDrawn(fw::ui::ImGuiLayer&) override {}
};

// The options take the clock's address, so the caller must keep the clock alive as long as the
// presenter. Both callers declare it first, which destroys it last.
std::unique_ptr<fw::ui::ImGuiPresenter> makePresenter(const fw::ShellClock& clock) {
    fw::ui::ImGuiPresenter::Options options;
    options.clock = &clock;
    options.fontPath = ENGINE_PRESENTER_FONT;
    return std::make_unique<fw::ui::ImGuiPresenter>(std::move(options));
}

void BM_ClearedFrameOnly(benchmark::State& state) {
    if (!context().ok) return state.SkipWithError("no ES 2.0 context");
    for (auto _ : state) {
        clearFrame();
        finish();
    }
}
BENCHMARK(BM_ClearedFrameOnly);

void BM_AlertThroughThePresenter(benchmark::State& state) {
    if (!context().ok) return state.SkipWithError("no ES 2.0 context");
    fw::VirtualShellClock clock;
    auto presenter = makePresenter(clock);
    // Shown before the warm-up frames, so the call itself is not timed, only the drawing that
    // follows.
    presenter->showAlert(
        {"Restore Purchases", "Your purchases were restored.\nThank you!", "Cancel", {"Again", "Done"}});
    timeFrames(state, [&] { presenter->drawFrame(kWidth, kHeight, 1); });
}
BENCHMARK(BM_AlertThroughThePresenter);

void BM_AlertDirectImGui(benchmark::State& state) {
    if (!context().ok) return state.SkipWithError("no ES 2.0 context");
    DirectFonts fonts;
    fw::ui::ImGuiLayer layer;
    // Installed before the first drawFrame, since that is when the atlas is built.
    fonts.install(layer);
    DirectAlert alert(fonts);
    layer.addClient(&alert);
    timeFrames(state, [&] { layer.drawFrame(kWidth, kHeight, 1); });
    // The client is declared after the layer and so is destroyed first. Removing it here keeps the
    // layer from holding a pointer to a dead object.
    layer.removeClient(&alert);
}
BENCHMARK(BM_AlertDirectImGui);

void BM_PanelThroughThePresenter(benchmark::State& state) {
    if (!context().ok) return state.SkipWithError("no ES 2.0 context");
    fw::VirtualShellClock clock;
    auto presenter = makePresenter(clock);
    fw::ui::Panel panel;
    panel.title = "Scores";
    panel.placement = fw::ui::Panel::Placement::Centered;
    // Centred on 320 by 480, this size puts the corner at 20, 40, where DirectPanel draws its box,
    // so both versions cover the same area.
    panel.size = {280, 400};
    panel.text = rowsText();
    panel.buttons = {"Left", "Right"};
    presenter->showPanel(panel);
    timeFrames(state, [&] { presenter->drawFrame(kWidth, kHeight, 1); });
}
BENCHMARK(BM_PanelThroughThePresenter);

void BM_PanelDirectImGui(benchmark::State& state) {
    if (!context().ok) return state.SkipWithError("no ES 2.0 context");
    DirectFonts fonts;
    fw::ui::ImGuiLayer layer;
    fonts.install(layer);
    DirectPanel panel(fonts);
    layer.addClient(&panel);
    timeFrames(state, [&] { layer.drawFrame(kWidth, kHeight, 1); });
    layer.removeClient(&panel);
}
BENCHMARK(BM_PanelDirectImGui);

}  // namespace

BENCHMARK_MAIN();
