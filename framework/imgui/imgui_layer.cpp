/*
 * Runs ImGui frames for a list of clients in a context of its own. drawFrame prepares fonts and
 * renderer, lets buildFrame collect the draw data, renders it, drops the engine's GL caches and
 * ends with endFrame, which calls the clients back and runs the posted tasks. The client loops
 * walk m_calling, a copy in which removeClient blanks the removed entry. The font atlas and the
 * renderer belong together: rebuilding the first discards the second.
 */
#include "framework/imgui/imgui_layer.h"

#include <imgui.h>

#include <algorithm>

#include "engine/foundation/clock.h"
#include "engine/opengl/opengl_texture.h"
#include "engine/renderer/renderer.h"
#include "framework/imgui/imgui_context_scope.h"
#include "framework/imgui/imgui_renderer.h"

namespace fw::ui {
namespace {

// ImGui's own font is drawn at this size in points.
constexpr float kFontPoints = 13.0f;
// Frame times ImGui is given: never zero (it refuses that), never a long stall.
constexpr double kMinFrameTime = 1.0 / 1000;
constexpr double kMaxFrameTime = 0.25;

ImGuiContext* makeContext() {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    // Nothing written to the working directory.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.BackendRendererName = "fw::ui::ImGuiRenderer";
    io.BackendPlatformName = "fw::ui::ImGuiInput";
    ImGui::StyleColorsLight();
    // Puts back whatever was current, null included, so that making a layer does not disturb
    // another context's user.
    ImGui::SetCurrentContext(previous);
    return context;
}

}  // namespace

// m_input's constructor already writes into the context, so m_context must stay declared before
// it.
ImGuiLayer::ImGuiLayer(RendererSource renderer, Clock clock)
    : m_context(makeContext()),
      m_input(m_context),
      m_rendererSource(std::move(renderer)),
      m_clock(clock ? std::move(clock) : Clock(&engine::now)) {}

ImGuiLayer::~ImGuiLayer() {
    // Tasks still waiting are dropped without being run.
    m_tasks.clear();
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(m_context);
    // The renderer goes while its context and font atlas still exist.
    m_renderer.reset();
    ImGui::DestroyContext(m_context);
    // If this context was the current one, null is set instead of a pointer to the destroyed
    // context.
    ImGui::SetCurrentContext(previous == m_context ? nullptr : previous);
}

void ImGuiLayer::addClient(Client* client) {
    if (client && !hasClient(client)) m_clients.push_back(client);
}

void ImGuiLayer::removeClient(Client* client) {
    if (std::erase(m_clients, client) == 0) return;
    // Blanked rather than erased, so that the index of a running client loop stays right.
    std::replace(m_calling.begin(), m_calling.end(), client, static_cast<Client*>(nullptr));
    // Nothing holds a button or key down in a layer no one looks at.
    if (m_clients.empty()) m_input.reset();
}

bool ImGuiLayer::hasClient(const Client* client) const {
    return std::find(m_clients.begin(), m_clients.end(), client) != m_clients.end();
}

void ImGuiLayer::post(std::function<void()> task) {
    if (task) m_tasks.push_back(std::move(task));
}

// setDisplay keeps the scale above zero, so a font scale of 0 never matches it and ensureFonts
// must rebuild.
void ImGuiLayer::setFontBuilder(FontBuilder builder) {
    m_fontBuilder = std::move(builder);
    // Built anew at the next frame.
    m_fontScale = 0;
}

void ImGuiLayer::setDisplay(float widthPoints, float heightPoints, float pixelsPerPoint) {
    m_width = std::max(widthPoints, 0.0f);
    m_height = std::max(heightPoints, 0.0f);
    m_pixelsPerPoint = pixelsPerPoint > 0 ? pixelsPerPoint : 1.0f;
}

void ImGuiLayer::ensureFonts() {
    ImGuiIO& io = ImGui::GetIO();
    if (m_fontScale == m_pixelsPerPoint && io.Fonts->IsBuilt()) return;
    // The renderer's texture holds the old atlas.
    m_renderer.reset();
    io.Fonts->Clear();
    if (m_fontBuilder) m_fontBuilder(*io.Fonts, m_pixelsPerPoint);
    // A builder may add nothing; ImGui's own font then fills the gap.
    if (io.Fonts->Fonts.empty()) {
        ImFontConfig config;
        config.SizePixels = kFontPoints * m_pixelsPerPoint;
        io.Fonts->AddFontDefault(&config);
    }
    io.Fonts->Build();
    // At scale 2 the default font is rasterised at 26 pixels and drawn at half size, which gives
    // 13 points again.
    io.FontGlobalScale = 1.0f / m_pixelsPerPoint;
    m_fontScale = m_pixelsPerPoint;
}

const ImDrawData* ImGuiLayer::buildFrame() {
    if (m_clients.empty()) return nullptr;
    ImGuiContextScope scope(m_context);
    ensureFonts();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(m_width, m_height);
    io.DisplayFramebufferScale = ImVec2(m_pixelsPerPoint, m_pixelsPerPoint);
    const double now = m_clock();
    // The first frame counts as 1/60 second. Later a gap of 3 seconds becomes 0.25, and two frames
    // at the same instant are 0.001 apart.
    io.DeltaTime =
        static_cast<float>(m_lastTime < 0 ? 1.0 / 60 : std::clamp(now - m_lastTime, kMinFrameTime, kMaxFrameTime));
    m_lastTime = now;
    ImGui::NewFrame();
    m_input.frameStarted();
    m_calling.assign(m_clients.begin(), m_clients.end());
    for (size_t i = 0; i < m_calling.size(); ++i)
        if (Client* client = m_calling[i]) client->drawImGui(*this);
    ImGui::Render();
    return ImGui::GetDrawData();
}

void ImGuiLayer::drawFrame(int pixelWidth, int pixelHeight, float pixelsPerPoint) {
    if (m_clients.empty()) {
        // The last client may have posted a task and then left, so tasks run here too.
        runTasks();
        return;
    }
    const float scale = pixelsPerPoint > 0 ? pixelsPerPoint : 1.0f;
    setDisplay(static_cast<float>(pixelWidth) / scale, static_cast<float>(pixelHeight) / scale, scale);
    {
        // The atlas's texture before the frame: its draw commands name the texture.
        ImGuiContextScope scope(m_context);
        // buildFrame calls this again, but then finds the scale unchanged and keeps the renderer
        // made below.
        ensureFonts();
        if (!m_renderer) m_renderer = ImGuiRenderer::create(*ImGui::GetIO().Fonts);
    }
    if (const ImDrawData* data = buildFrame()) {
        ImGuiContextScope scope(m_context);
        m_renderer->render(*data);
    }
    if (m_rendererSource)
        if (engine::renderer::Renderer* renderer = m_rendererSource()) renderer->forgetGLState();
    engine::OpenGLTexture::invalidateParameterCaches();
    ++m_framesDrawn;
    endFrame();
}

void ImGuiLayer::endFrame() {
    // Copied anew, so clients added during the drawing hear of this frame as well.
    m_calling.assign(m_clients.begin(), m_clients.end());
    for (size_t i = 0; i < m_calling.size(); ++i)
        if (Client* client = m_calling[i]) client->frameDrawn(*this);
    runTasks();
}

void ImGuiLayer::runTasks() {
    // A task may post another, which runs in the next round of this loop; a task must therefore
    // not repost itself without end.
    while (!m_tasks.empty()) {
        std::vector<std::function<void()>> tasks;
        tasks.swap(m_tasks);
        for (auto& task : tasks) task();
    }
}

void ImGuiLayer::draw(platform::GLView& view) {
    const float scale = view.pointWidth() > 0 ? static_cast<float>(view.pixelWidth()) / view.pointWidth() : 1.0f;
    drawFrame(view.pixelWidth(), view.pixelHeight(), scale);
}

bool ImGuiLayer::handleEvent(const SDL_Event& event) {
    if (m_clients.empty()) return false;
    return m_input.handleEvent(event, m_width, m_height, m_pixelsPerPoint);
}

}  // namespace fw::ui
