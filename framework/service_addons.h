#pragma once
// The add-ons of the services that need no namespace of their own: push
// notifications, crash reporting (crash_report_addon.h) and the view's forced
// redraw on a screen change. Made by the factory with the start-up's settings;
// nothing of them is called by the start-up.

#include <string>

#include "framework/application_controller_addon.h"
#include "framework/crash_report_addon.h"

namespace fw {

// The push service's application keys.
struct PushKeys {
    std::string devKey;
    std::string devSecret;
    std::string prodKey;
    std::string prodSecret;
    bool operator==(const PushKeys&) const = default;
};

class PushAddon : public ApplicationControllerAddon {};

// Draws one frame of the view when a screen that shows it is about to appear, so
// the screen does not show a stale frame while the frames are still stopped.
class GLViewForceRenderAddon : public ApplicationControllerAddon {
public:
    // A screen whose glView() is set: that view's drawView; any other: nothing.
    void screenWillShow(ScreenStack& stack, Screen& screen) override;
};

}  // namespace fw
