#pragma once
// A headless context of the GL benchmarks: its call table installed and the
// "opengl." device keys filled from it. `get` is the shared small ES 2.0 one, made
// on first use. Log lines are kept off stderr so they do not mix with the figures.
#include "engine/foundation/device_info.h"
#include "engine/foundation/log.h"
#include "engine/opengl/gl_api.h"
#include "platform/device/headless_gl.h"
#include "platform/device/opengl_info.h"

namespace bench {

struct HeadlessContext {
    platform::HeadlessGL gl;
    engine::gl::Functions functions;
    platform::OpenGLFacts facts;
    bool ok = false;

    HeadlessContext(int version = 2, int width = 16, int height = 16) {
        dbg::setEchoToStderr(false);
        ok = gl.create(version, width, height);
        if (!ok) return;
        engine::gl::loadFunctions(functions);
        engine::gl::setFunctions(&functions);
        facts = platform::queryOpenGLFacts();
        platform::setOpenGLKeys(engine::DeviceInfo::instance(), facts);
    }
    // Makes this context current again, with its call table and device keys.
    void use() {
        gl.makeCurrent();
        engine::gl::setFunctions(&functions);
        platform::setOpenGLKeys(engine::DeviceInfo::instance(), facts);
    }
    // Made once and kept to process end, for every benchmark of the program.
    static HeadlessContext& get() {
        static HeadlessContext* s_context = new HeadlessContext;
        return *s_context;
    }
};

}  // namespace bench
