/*
 * Draws one image over the view, from a texture made on the first frame rather than when the
 * screen appears. viewWillAppear pushes the delegate and starts the animation, and
 * viewWillDisappear undoes both and drops the GL objects. m_showing pairs the two, so a repeated
 * call does nothing.
 */
#include "app/launch_screen.h"

#include <cstring>

#include "app/screenshot.h"
#include "engine/opengl/gl_api.h"
#include "engine/opengl/raw_quad.h"
#include "platform/os/system_log.h"

namespace app {

std::string launchImageName(bool tablet, int displayHeight) {
    // A phone of height 568 gets the tall image; exactly 480 still gets the default.
    return !tablet && displayHeight > 480 ? "Default-568h.png" : "Default.png";
}

LaunchScreen::LaunchScreen(platform::GLView& view, std::string imagePath)
    : m_view(view), m_imagePath(std::move(imagePath)) {}

LaunchScreen::~LaunchScreen() {
    if (m_showing) viewWillDisappear();
    release();
}

void LaunchScreen::viewWillAppear() {
    if (m_showing) return;
    m_showing = true;
    m_view.pushDelegate(this);
    m_view.startAnimation();
}

void LaunchScreen::viewWillDisappear() {
    if (!m_showing) return;
    m_showing = false;
    m_view.stopAnimation();
    // Another delegate may be on top by now, and a pop would remove that one instead.
    if (m_view.currentDelegate() == this) m_view.popDelegate();
    release();
}

void LaunchScreen::load() {
    // Set before the read, so a failed load is not tried again on each frame.
    m_loaded = true;
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    std::string error;
    if (!readPng(m_imagePath, width, height, rgba, error)) {
        platform::systemLog(("LaunchScreen: no launch image (" + error + ")").c_str());
        return;
    }
    // GL's first row is the bottom one.
    const size_t row = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> bottomUp(rgba.size());
    // With height 3, y = 0 takes source row 2 and y = 2 takes row 0.
    for (int y = 0; y < height; ++y) std::memcpy(bottomUp.data() + row * y, rgba.data() + row * (height - 1 - y), row);
    GLuint texture = 0;
    ENGINE_GL(glGenTextures, 1, &texture);
    ENGINE_GL(glBindTexture, GL_TEXTURE_2D, texture);
    ENGINE_GL(glPixelStorei, GL_UNPACK_ALIGNMENT, 1);
    ENGINE_GL(glTexImage2D, GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    m_texture = texture;
    m_quad = std::make_unique<engine::gl::RawQuad>();
}

void LaunchScreen::release() {
    m_quad.reset();
    engine::gl::deleteObject(engine::gl::ObjectKind::Texture, m_texture);
    m_texture = 0;
    // The next appearance loads the image again.
    m_loaded = false;
}

void LaunchScreen::renderFrame(platform::GLView& view, double) {
    if (!m_loaded) load();
    ENGINE_GL(glViewport, 0, 0, view.pixelWidth(), view.pixelHeight());
    if (m_quad && m_texture) {
        m_quad->drawTexture(m_texture);
    } else {
        ENGINE_GL(glClearColor, 0.0f, 0.0f, 0.0f, 1.0f);
        ENGINE_GL(glClear, GL_COLOR_BUFFER_BIT);
    }
    ++m_framesDrawn;
}

}  // namespace app
