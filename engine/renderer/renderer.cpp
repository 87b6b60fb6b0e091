/*
 * Keeps one factory for each of two kinds of GL pipeline and picks one by the major version in the
 * device information. Registration and creation turn a version into a slot through the same
 * function, so both agree on where a factory lives. Registration has to come first, or creation
 * logs and answers null.
 */
#include "engine/renderer/renderer.h"

#include "engine/foundation/device_info.h"
#include "engine/foundation/log.h"
#include "engine/renderer/render_batch.h"

ENGINE_CLASS_IMPL(engine::renderer::Renderer, engine::class_base)
ENGINE_CLASS_IMPL(engine::renderer::Renderable, engine::class_base)

namespace engine::renderer {

namespace {

// Index 0: fixed function (major version 1 or none), 1: ES 2.0 (above 1).
RendererFactory* factories() {
    static RendererFactory table[2] = {nullptr, nullptr};
    return table;
}

int slotFor(int majorVersion) { return majorVersion > 1 ? 1 : 0; }

}  // namespace

RendererFactory registerRenderer(int majorVersion, RendererFactory factory) {
    RendererFactory& slot = factories()[slotFor(majorVersion)];
    RendererFactory old = slot;
    slot = factory;
    return old;
}

std::unique_ptr<Renderer> createRenderer() {
    // A device that reports no version counts as 1 and gets slot 0; a reported 3 shares slot 1
    // with 2.
    const int major = DeviceInfo::instance().getInt("opengl.version.major").value_or(1);
    RendererFactory factory = factories()[slotFor(major)];
    if (!factory) {
        dbg::print("createRenderer - ERROR - no renderer registered for OpenGL ES major version %d", major);
        return nullptr;
    }
    return factory();
}

}  // namespace engine::renderer
