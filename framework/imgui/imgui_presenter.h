#pragma once
// The services' presenter drawn with Dear ImGui over the game's frame: the one
// place where alerts, sheets, panels and activity overlays appear (see
// framework/ui/presenter.h for what each is). It is an overlay of the GL view
// (platform::GLView::addOverlay): it draws after the engine's frame and before the
// present, through its own ImGuiLayer (its own ImGui context, font and input), and
// while anything of it shows it takes every pointer, key and text event, so the
// game gets none.
//
// Look: alerts are centred boxes 270 points wide over the game dimmed to 40%, the
// title above the message, the buttons below (two side by side with the cancel
// button first when their titles fit, else one above the other, the cancel button
// last when there are more than two; the order changes no index). Sheets are the same box with rows of text. Panels are
// boxes with a title bar (and a Close button), an image, a table (a highlighted row on a tinted band), scrollable text
// and a row of buttons; an anchored panel (a popover) closes on a click outside it. Activity overlays follow the
// platform's geometry: the game dimmed by black at 0.45, a white 186 x 186 box with corner radius 15 under a black 184
// x 184 box at 0.9, a 174 x 40 label raised above the centre by its height, a spinning arc lowered below it, and an
// optional fade-in over 0.4 seconds. Keys: Enter presses an alert's first other button (or its only one), Escape its
// cancel button; Escape closes the top panel that can be closed.
//
// Texts are made safe before they are kept (presentable_text.h). An alert with no
// button title gets one "OK" button (index 0), so that it can always be closed.
// Answered alerts and sheets leave the queue before their completion is called, so
// a completion may show the next one. A press reaches a completion once; presses
// act after the frame that saw them was drawn.
//
// The game's last frame: before each present of a game frame the presenter copies
// the frame into a texture of its own (so the copy is at hand whenever the frames
// stop, also when something is shown only after they stopped). While the view's
// frames are stopped (a pause, deactivation) and something shows, the presenter
// draws frames of its own from the run loop, 30 a second: the copy, then the
// overlay, then the present; one more after the last thing went, so the screen
// shows the bare game again. Nothing of the engine runs in them.
//
// Main thread only, with the view's GL context current.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/imgui/imgui_layer.h"
#include "framework/runtime/run_loop.h"
#include "framework/ui/presenter.h"
#include "platform/view/gl_view.h"

struct ImFont;

namespace fw {
class ShellClock;
}

namespace fw::ui {

class ImGuiPresenter final : public Presenter, public platform::GLViewOverlay, private ImGuiLayer::Client {
public:
    static constexpr double kOwnFramePeriod = 1.0 / 30;
    static constexpr double kActivityFadeSeconds = 0.4;
    // Alerts and sheets waiting beyond this are answered at once with index 0 (and logged).
    static constexpr size_t kMaxQueuedModals = 100;
    // Panels and activity overlays beyond this are refused (logged).
    static constexpr size_t kMaxLayers = 32;
    // The font file read at most.
    static constexpr size_t kMaxFontBytes = size_t(32) << 20;
    // Text sizes in points.
    static constexpr float kBodyPoints = 13;
    static constexpr float kTitlePoints = 17;

    struct Options {
        // The view drawn over, for frames of its own while its frames are stopped;
        // null: none (tests draw with drawFrame).
        platform::GLView* view = nullptr;
        // Times the frames of its own; null: none.
        RunLoop* runLoop = nullptr;
        // Fades, spinners and ImGui's frame time; null: the engine's clock.
        const ShellClock* clock = nullptr;
        // The engine's renderer of the moment, told to forget its GL state after each overlay.
        ImGuiLayer::RendererSource renderer;
        // A TrueType font; empty or unusable (logged): ImGui's own font.
        std::string fontPath;
    };

    explicit ImGuiPresenter(Options options);
    ~ImGuiPresenter() override;

    // Presenter.
    void showAlert(const Alert& alert, AlertCompletion completion = {}) override;
    void showSheet(const Sheet& sheet, AlertCompletion completion = {}) override;
    PanelId showPanel(Panel panel) override;
    bool closePanel(PanelId panel) override;
    bool isPanelShown(PanelId panel) const override;
    ActivityId showActivity(const std::string& text, bool fadeIn) override;
    void setActivityText(ActivityId activity, const std::string& text) override;
    void setActivitySpinning(ActivityId activity, bool spinning) override;
    void removeActivity(ActivityId activity) override;
    void removeAllActivities() override;
    size_t activityCount() const override;

    // What shows.
    bool isShowingAnything() const { return !m_modals.empty() || !m_layers.empty(); }
    // Alerts and sheets, the visible one first.
    size_t queuedModalCount() const { return m_modals.size(); }
    // The visible alert or sheet's title and button titles as drawn; none without one.
    std::optional<std::string> visibleModalTitle() const;
    std::vector<std::string> visibleModalButtons() const;
    size_t panelCount() const;
    // The activity overlay's text as drawn, and its opacity now (0 to 1).
    std::optional<std::string> activityText(ActivityId activity) const;
    float activityOpacity(ActivityId activity) const;

    // Where things were last drawn, in points of the view; none before a frame drew them.
    std::optional<Rect> modalButtonRect(int buttonIndex) const;
    std::optional<Rect> panelRect(PanelId panel) const;
    std::optional<Rect> panelButtonRect(PanelId panel, int buttonIndex) const;
    std::optional<Rect> panelCloseRect(PanelId panel) const;
    // A list panel's row as last drawn (in the scrolled list's place).
    std::optional<Rect> panelRowRect(PanelId panel, int row) const;

    // One overlay frame into the bound framebuffer of `pixelWidth` x `pixelHeight`
    // (the view's frames call draw; tests and benchmarks call this).
    void drawFrame(int pixelWidth, int pixelHeight, float pixelsPerPoint);
    // Copies the bound framebuffer's `pixelWidth` x `pixelHeight` pixels as the
    // game's last frame (draw does so before each overlay of a delegate that cannot
    // draw its last frame again; the first frame of its own after the view's frames,
    // after the delegate drew it again).
    void keepGameFrame(int pixelWidth, int pixelHeight);
    // A frame of its own on the view (the game's last frame, the overlay, the
    // present); false when there is no view or renderer, or its frames run.
    bool drawOwnFrame();
    uint64_t ownFramesDrawn() const { return m_ownFrames; }
    // Game frames copied so far.
    uint64_t keptGameFrames() const { return m_keptFrames; }
    // Drawn under the panels, with the body font, on every frame of the view while
    // set (the ads' banner strips): ImGui calls on the background draw list only,
    // so it takes no input. Empty: none.
    void setBackdrop(std::function<void()> backdrop);

    // No frames of its own while the window is hidden (minimised, in the background).
    void setOwnFramesPaused(bool paused);

    ImGuiLayer& layer() { return m_layer; }
    ImGuiInput& input() { return m_layer.input(); }

    // platform::GLViewOverlay.
    void draw(platform::GLView& view) override;
    bool takesInput() const override { return isShowingAnything(); }
    bool handleEvent(const SDL_Event& event) override;

private:
    struct Button {
        int index = 0;
        std::string title;
    };
    struct Modal;
    struct Layer;
    struct Action;
    struct Wrapped;

    // ImGuiLayer::Client.
    void drawImGui(ImGuiLayer& layer) override;
    void frameDrawn(ImGuiLayer& layer) override;

    void enqueueModal(std::unique_ptr<Modal> modal);
    Layer* findLayer(uint64_t id, bool panel) const;
    void removeLayer(size_t position, bool callClosed);
    void tellOpened(Layer& layer);
    // After every change: the layer's client, the timer of frames of its own.
    void refresh();
    void scheduleOwnFrame();
    void ownFrameDue();
    double now() const;

    void drawModal(Modal& modal, bool isTop);
    void drawPanel(Layer& layer, bool isTop);
    void drawActivity(Layer& layer);
    // Answers where the text may start below it.
    float drawPanelTable(const Panel& panel, const Rect& box, float top, float bottom);
    void beginLayerWindow(const char* name, bool isTop, bool fresh);
    void drawButtons(const std::vector<Button>& buttons, float x, float y, float width, bool sideBySide,
                     const std::function<void(int index, const Rect&)>& placed,
                     const std::function<void(int index)>& pressed, bool active = true);
    unsigned windowNumber();
    unsigned textureOf(Layer& layer);
    unsigned rowTextureOf(Layer& layer, const std::shared_ptr<PanelImage const>& image, float& u, float& v);
    // 0 when the picture is refused (logged); u and v: its share of the texture.
    unsigned uploadImage(const Layer& layer, const PanelImage& image, float& u, float& v);
    void drawRows(Layer& layer, bool isTop, const Rect& area);
    void releaseTextures();

    Options m_options;
    std::function<void()> m_backdrop;
    // Before m_layer: the atlas reads it until the layer goes.
    std::vector<uint8_t> m_fontData;
    ImFont* m_bodyFont = nullptr;
    ImFont* m_titleFont = nullptr;
    ImGuiLayer m_layer;
    std::deque<std::unique_ptr<Modal>> m_modals;
    // Panels and activity overlays, the bottom one first.
    std::vector<std::unique_ptr<Layer>> m_layers;
    std::vector<Action> m_actions;
    uint64_t m_lastId = 0;
    // The visible modal's button rectangles as last drawn.
    uint64_t m_drawnModal = 0;
    std::vector<std::pair<int, Rect>> m_modalButtonRects;
    // GL textures of closed panels, deleted at the next frame.
    std::vector<unsigned> m_deadTextures;
    // The game's last frame.
    unsigned m_frameTexture = 0;
    int m_frameWidth = 0, m_frameHeight = 0;
    int m_frameTextureWidth = 0, m_frameTextureHeight = 0;
    bool m_frameKept = false;
    // Frames of its own.
    bool m_drawingOwnFrame = false;
    bool m_ownFrameShowedSomething = false;
    bool m_ownFramesPaused = false;
    RunLoop::TimerId m_ownFrameTimer = 0;
    uint64_t m_ownFrames = 0;
    uint64_t m_keptFrames = 0;
};

}  // namespace fw::ui
