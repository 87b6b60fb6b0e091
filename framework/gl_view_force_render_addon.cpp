/*
 * Has a screen's GL view draw itself just before the screen shows; screens without one are
 * skipped.
 */
#include "framework/gl_view_force_render_addon.h"

#include "framework/runtime/screen_stack.h"
#include "platform/view/gl_view.h"

namespace fw {

void GLViewForceRenderAddon::screenWillShow(ScreenStack&, Screen& screen) {
    if (platform::GLView* view = screen.glView()) view->drawView();
}

}  // namespace fw
