#pragma once
// What the ads run on: the shell's clock, timers and notifications, the
// application's controller (its background stay, its game pause and its add-ons)
// and the one application-wide date of the last interstitial shown. One object,
// owned by the ad add-on and shared with its wrappers and rules, so that the date
// is one per application and a test can start it afresh.
#include "framework/application_controller.h"

namespace fw {
class NotificationCenter;
class RunLoop;
class ShellClock;
}  // namespace fw

namespace fw::ads {

class AdRuntime {
public:
    // `controller` may be null (no application controller: the background rule
    // never holds); it must outlive the runtime's use of it.
    AdRuntime(const ShellClock& clock, RunLoop& runLoop, NotificationCenter& notifications,
              BaseApplicationController* controller = nullptr)
        : clock(clock), runLoop(runLoop), notifications(notifications), controller(controller) {}

    // Calendar seconds of the last interstitial shown anywhere in the application;
    // the reference date (2001-01-01) until the first.
    double lastInterstitialShown() const { return m_lastInterstitialShown; }
    void interstitialAdShown();
    // As at start-up: no interstitial shown yet.
    void reset() { m_lastInterstitialShown = ApplicationController::kReferenceDate; }

    const ShellClock& clock;
    RunLoop& runLoop;
    NotificationCenter& notifications;
    BaseApplicationController* controller;

private:
    double m_lastInterstitialShown = ApplicationController::kReferenceDate;
};

}  // namespace fw::ads
