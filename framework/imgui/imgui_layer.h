#pragma once
// The one place where screens drawn with Dear ImGui meet the GL view: an overlay
// (platform::GLViewOverlay) that owns an ImGui context, its input feed and its
// renderer, and runs one ImGui frame of its clients after the engine drew and
// before the present. Screens are clients: each draws its windows into the frame
// and, once the frame is on screen, acts on what was pressed (frameDrawn), where it
// may change the engine, the screens, or remove itself. A layer with no client
// draws nothing and takes no input; with one it takes the pointer, touch and text
// input the game would have had, and the keys ImGui uses.
//
// After the overlay is drawn the engine's renderer forgets what it cached of GL
// (Renderer::forgetGLState) and every texture's cached parameters are dropped
// (OpenGLTexture::invalidateParameterCaches): the overlay changed blending,
// scissor, texture bindings and parameters, client arrays and matrices behind the
// caches' backs.
//
// Sizes: ImGui works in points of the view; the renderer scales to pixels, and the
// fonts are rasterised at the view's scale so that text stays sharp: ImGui's own
// font unless a font builder adds others.

#include <functional>
#include <memory>
#include <vector>

#include "framework/imgui/imgui_input.h"
#include "platform/view/gl_view.h"

struct ImGuiContext;
struct ImDrawData;
struct ImFontAtlas;

namespace engine::renderer {
class Renderer;
}

namespace fw::ui {

class ImGuiRenderer;

class ImGuiLayer : public platform::GLViewOverlay {
public:
    class Client {
    public:
        virtual ~Client() = default;
        // Inside the layer's ImGui frame (its context current): ImGui calls only.
        virtual void drawImGui(ImGuiLayer& layer) = 0;
        // After the frame was drawn and the GL caches were forgotten.
        virtual void frameDrawn(ImGuiLayer& layer) {}
    };
    // The engine's renderer of the moment (it is made anew on every resume); may
    // answer null.
    using RendererSource = std::function<engine::renderer::Renderer*()>;
    // Seconds of a monotonic clock, for ImGui's frame time.
    using Clock = std::function<double()>;
    // Adds the layer's fonts to the emptied atlas, rasterised at `pixelsPerPoint`
    // (sizes in pixels: points times the scale); the first added is the default.
    // Called again whenever the scale changes.
    using FontBuilder = std::function<void(ImFontAtlas& atlas, float pixelsPerPoint)>;

    // A new ImGui context in the light style, no settings file.
    explicit ImGuiLayer(RendererSource renderer = {}, Clock clock = {});
    ~ImGuiLayer() override;
    ImGuiLayer(const ImGuiLayer&) = delete;
    ImGuiLayer& operator=(const ImGuiLayer&) = delete;

    // Clients are not owned; each is drawn once per frame in the order added. A
    // client may be removed at any time, also while the layer calls it.
    void addClient(Client* client);
    void removeClient(Client* client);
    bool hasClient(const Client* client) const;
    bool hasClients() const { return !m_clients.empty(); }

    // Runs `task` after the current or next frame's clients heard of it (a client
    // that must outlive the frame that removes it is released this way).
    void post(std::function<void()> task);

    // Replaces ImGui's own font; the atlas is built anew at the next frame.
    void setFontBuilder(FontBuilder builder);

    // The view's size in points and its pixels per point, for the input until
    // the first frame (every frame sets them).
    void setDisplay(float widthPoints, float heightPoints, float pixelsPerPoint);

    // One ImGui frame of every client, without GL: the draw data, or null when the
    // layer has no client. Builds the font atlas on first use.
    const ImDrawData* buildFrame();
    // The clients' frameDrawn, then the posted tasks: how every frame ends
    // (drawFrame calls it; a frame built without GL ends with it too).
    void endFrame();
    // A frame built and drawn into the bound framebuffer of `pixelWidth` x
    // `pixelHeight` pixels at `pixelsPerPoint`, then the GL caches forgotten, then
    // the clients' frameDrawn and the posted tasks. Without a client nothing is
    // drawn and GL is not touched (posted tasks still run).
    void drawFrame(int pixelWidth, int pixelHeight, float pixelsPerPoint);

    // platform::GLViewOverlay.
    void draw(platform::GLView& view) override;
    bool takesInput() const override { return hasClients(); }
    bool handleEvent(const SDL_Event& event) override;

    ImGuiContext* context() const { return m_context; }
    ImGuiInput& input() { return m_input; }
    // Frames drawn with at least one client.
    uint64_t framesDrawn() const { return m_framesDrawn; }

private:
    void ensureFonts();
    void runTasks();

    ImGuiContext* m_context = nullptr;
    ImGuiInput m_input;
    std::unique_ptr<ImGuiRenderer> m_renderer;
    RendererSource m_rendererSource;
    Clock m_clock;
    FontBuilder m_fontBuilder;
    std::vector<Client*> m_clients;
    // The clients being called: a copy, since a call may change the list.
    std::vector<Client*> m_calling;
    std::vector<std::function<void()>> m_tasks;
    float m_width = 0;
    float m_height = 0;
    float m_pixelsPerPoint = 1;
    // The scale the font atlas was rasterised at; 0 before.
    float m_fontScale = 0;
    double m_lastTime = -1;
    uint64_t m_framesDrawn = 0;
};

}  // namespace fw::ui
