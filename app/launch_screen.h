#pragma once
// The launch screen: the bundle's launch image drawn over the whole view until the
// game's screen replaces it. While it shows it is the view's top delegate and
// keeps the frames running; it draws with plain GL (ES 1.1 client arrays, or a
// small shader pair on ES 2.0) into its own texture and shares no state with the
// engine's renderer, which does not exist yet. A launch image that cannot be read
// is logged once and the screen shows black.

#include <cstdint>
#include <memory>
#include <string>

#include "framework/runtime/screen_stack.h"
#include "platform/view/gl_view.h"

namespace engine::gl {
class RawQuad;
}

namespace app {

// "Default-568h.png" on a phone taller than 480 points, else "Default.png".
std::string launchImageName(bool tablet, int displayHeight);

class LaunchScreen : public fw::Screen, public platform::GLViewDelegate {
public:
    // `imagePath`: the launch image's file.
    LaunchScreen(platform::GLView& view, std::string imagePath);
    ~LaunchScreen() override;

    void viewWillAppear() override;
    void viewWillDisappear() override;
    void renderFrame(platform::GLView& view, double timeStep) override;

    uint64_t framesDrawn() const { return m_framesDrawn; }
    bool isShowing() const { return m_showing; }

private:
    void load();
    void release();

    platform::GLView& m_view;
    std::string m_imagePath;
    std::unique_ptr<engine::gl::RawQuad> m_quad;
    unsigned m_texture = 0;
    bool m_loaded = false;
    bool m_showing = false;
    uint64_t m_framesDrawn = 0;
};

}  // namespace app
