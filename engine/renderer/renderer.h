#pragma once
// The renderer is the only component that talks to GL while a frame is drawn: the
// engine asks it for a RenderBatch, lets every Renderable write its pass into the
// batch, then hands the batch back to be executed. Which renderer the engine gets
// depends on the GL version the device reports ("opengl.version.major": above 1
// the ES 2.0 renderer, else the fixed-function one); each renderer's library
// registers its constructor from a static initializer, so the front end never
// names a back end.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/class_info.h"
#include "engine/foundation/math.h"

class RenderBatch;

namespace engine {
class Engine;
class RenderTarget;
}  // namespace engine

namespace engine::renderer {

class Renderer : public class_base {
    ENGINE_CLASS(Renderer)
public:
    ~Renderer() override = default;

    // "FixedFunctionOpenGLRenderer", "OpenGLShaderRenderer" or "OpenGLES20Renderer".
    virtual std::string getName() const = 0;
    // The colour an execution that drew nothing clears to.
    virtual void setClearColor(const Color<float>& color) = 0;
    virtual std::unique_ptr<RenderBatch> createRenderBatch() = 0;
    // Executes the batch's commands.
    virtual void render(RenderBatch& batch) = 0;
    // Something else drew with GL since the last batch (an overlay over the frame):
    // whatever the renderer remembers of GL's state is unknown, and its next batch
    // sets everything again. A renderer that remembers nothing has nothing to do.
    virtual void forgetGLState() {}
};

// Something the engine asks for a pass each frame (a camera, a world's camera strategy).
class Renderable : public class_base {
    ENGINE_CLASS(Renderable)
public:
    ~Renderable() override = default;

    // True when this pass paints every pixel, so on-screen passes before it are skipped.
    virtual bool coversWholeScreen() const = 0;
    virtual void render(Engine& engine, RenderBatch& batch) = 0;

    // Empty: the default framebuffer.
    std::shared_ptr<RenderTarget> renderTarget;
    int32_t renderPriority = 0;
};

using RendererFactory = std::unique_ptr<Renderer> (*)();

// Registers the constructor of the renderer for GL major version 1 (fixed function)
// or 2 (ES 2.0); answers the one it replaces (null when none). Called from static
// initializers, so the registry is built on first use.
RendererFactory registerRenderer(int majorVersion, RendererFactory factory);

// A new renderer for the current GL context, owned by the caller; null, with a log
// line, when no renderer for that version is registered.
std::unique_ptr<Renderer> createRenderer();

}  // namespace engine::renderer
