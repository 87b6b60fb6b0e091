#pragma once
// The view's forced redraw on a screen change. Made by the factory; nothing of it
// is called by the start-up.

#include "framework/application_controller_addon.h"

namespace fw {

// Draws one frame of the view when a screen that shows it is about to appear, so
// the screen does not show a stale frame while the frames are still stopped.
class GLViewForceRenderAddon : public ApplicationControllerAddon {
public:
    // A screen whose glView() is set: that view's drawView; any other: nothing.
    void screenWillShow(ScreenStack& stack, Screen& screen) override;
};

}  // namespace fw
