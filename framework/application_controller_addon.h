#pragma once
// An application add-on: a feature of the services framework that plugs into the
// application controller and hears the application's events. Every operation is
// optional: each has an empty body here (answering NO where it answers), and an
// add-on overrides the ones it needs. The controller calls them on every
// registered add-on, in registration order (see application_controller.h).
//
// The launch is the one event where the controller acts on whether an add-on
// implements a call: it sends the plain launch call to an add-on that implements
// it, else the one with the options to an add-on that implements that. An add-on
// that overrides a launch call says so by overriding its implements...() query.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/plist/plist.h"
#include "framework/runtime/error.h"
#include "platform/device/launch_options.h"

namespace fw {

class Screen;
class ScreenStack;

// A notification the application scheduled itself, delivered while it runs.
struct LocalNotification {
    std::string alertBody;
    // What the application attached when it scheduled it (a dictionary).
    engine::plist::Value userInfo;
};

class ApplicationControllerAddon {
public:
    ApplicationControllerAddon() = default;
    virtual ~ApplicationControllerAddon() = default;
    ApplicationControllerAddon(const ApplicationControllerAddon&) = delete;
    ApplicationControllerAddon& operator=(const ApplicationControllerAddon&) = delete;

    // Once at launch, after registerApplicationAddons: the plain call when
    // implementsDidFinishLaunching(), else the options form when
    // implementsDidFinishLaunchingWithOptions().
    virtual bool implementsDidFinishLaunching() const { return false; }
    virtual bool implementsDidFinishLaunchingWithOptions() const { return false; }
    virtual void applicationDidFinishLaunching() {}
    virtual void applicationDidFinishLaunchingWithOptions(const platform::LaunchOptions&) {}

    virtual void applicationDidBecomeActive() {}
    virtual void applicationWillResignActive() {}
    // After the controller's operation queue was cancelled and its background
    // work ended.
    virtual void applicationWillTerminate() {}
    virtual void applicationWillEnterForeground() {}
    virtual void applicationDidEnterBackground() {}
    // From the controller's doHeavyInitialization, at the point of the start-up
    // where heavy work belongs.
    virtual void heavyInitialization() {}

    // Asked on entry into the background, and again on the background thread just
    // before backgroundProcessing. Both run on that thread beside the main thread:
    // an add-on that answers yes makes its background work safe for that.
    virtual bool needsToRunInBackground() { return false; }
    virtual void backgroundProcessing() {}

    // The application is asked to open `url`; the controller answers YES when any
    // add-on does.
    virtual bool handleOpenURL(const std::string& url) { return false; }
    virtual void didReceiveLocalNotification(const LocalNotification&) {}
    // The push service's payload (a dictionary).
    virtual void didReceiveRemoteNotification(const engine::plist::Value&) {}
    virtual void didRegisterForRemoteNotificationsWithDeviceToken(const std::vector<uint8_t>& token) {}
    virtual void didFailToRegisterForRemoteNotificationsWithError(const Error&) {}

    // The window's screen stack has shown, or is about to show, a screen.
    virtual void screenDidShow(ScreenStack&, Screen&) {}
    virtual void screenWillShow(ScreenStack&, Screen&) {}
};

}  // namespace fw
