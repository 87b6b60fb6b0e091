#include "framework/gl_view_support.h"

#include "framework/service_addons.h"
#include "framework/runtime/screen_stack.h"
#include "framework/runtime/shell_clock.h"

namespace fw {

double RunLoopGLViewScheduler::now() const {
    return m_loop.clock().steady();
}

void GLViewForceRenderAddon::screenWillShow(ScreenStack&, Screen& screen) {
    if (platform::GLView* view = screen.glView()) view->drawView();
}

}  // namespace fw
