#pragma once
// An application add-on: a feature of the services framework that plugs into the
// application controller and hears the application's events. Every operation is
// optional: each has an empty body here, and an add-on overrides the ones it
// needs. The controller calls them on every registered add-on, in registration
// order (see application_controller.h).

#include "platform/launch_options.h"

namespace fw {

class Screen;
class ScreenStack;

class ApplicationControllerAddon {
public:
    ApplicationControllerAddon() = default;
    virtual ~ApplicationControllerAddon() = default;
    ApplicationControllerAddon(const ApplicationControllerAddon&) = delete;
    ApplicationControllerAddon& operator=(const ApplicationControllerAddon&) = delete;

    // Once at launch, after registerApplicationAddons. An add-on overrides one of
    // the two forms: the plain one hands the call to the one with the options.
    virtual void applicationDidFinishLaunching(const platform::LaunchOptions& options) {
        applicationDidFinishLaunchingWithOptions(options);
    }
    virtual void applicationDidFinishLaunchingWithOptions(const platform::LaunchOptions&) {}

    virtual void applicationDidBecomeActive() {}
    virtual void applicationWillResignActive() {}
    virtual void applicationWillTerminate() {}
    virtual void applicationWillEnterForeground() {}
    virtual void applicationDidEnterBackground() {}
    // From the controller's doHeavyInitialization, at the point of the start-up
    // where heavy work belongs.
    virtual void heavyInitialization() {}

    // The window's screen stack has shown, or is about to show, a screen.
    virtual void screenDidShow(ScreenStack&, Screen&) {}
    virtual void screenWillShow(ScreenStack&, Screen&) {}
};

}  // namespace fw
