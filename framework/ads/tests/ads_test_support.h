#pragma once
// What the ads' tests run on: a test clock whose calendar can be set back, the
// run loop, the notifications and an application controller.
#include <memory>
#include <string>

#include "framework/ads/ad_runtime.h"
#include "framework/application_controller.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/runtime/user_defaults.h"

namespace ads_test {

class SkewableClock final : public fw::VirtualShellClock {
public:
    SkewableClock() : VirtualShellClock(fw::ApplicationController::kReferenceDate + 100000) {}
    // The calendar moves back; the steady reading does not.
    void setWallBack(double seconds) { m_wallStart -= seconds; }
};

struct AdsRig {
    SkewableClock clock;
    fw::RunLoop loop{clock};
    fw::NotificationCenter notifications;
    fw::UserDefaults defaults{""};
    fw::Runtime runtime{clock, loop, notifications, defaults};
    fw::BaseApplicationController controller{runtime};
    fw::ads::AdRuntime ads{clock, loop, notifications, &controller};

    // Moves time on and fires what is due.
    void advance(double seconds) {
        clock.advance(seconds);
        loop.runDueTimers();
    }
    // A stay in the background of `seconds`.
    void stayInBackground(double seconds) {
        controller.applicationDidEnterBackground();
        controller.waitForBackgroundWork();
        clock.advance(seconds);
        controller.applicationWillEnterForeground();
    }
};

}  // namespace ads_test
