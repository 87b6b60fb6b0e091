#pragma once
// The application shell on the sample bundle, started once in a benchmark program:
// a headless view (kept to the end of the process, as in the other GL benchmarks),
// a fixed-step clock, the launch sequence run until the game's screen is up. The
// program defines ENGINE_SAMPLE_BUNDLE_DIR.

#include <memory>

#include "app/game_application_controller.h"
#include "app/lifecycle_driver.h"
#include "bench/scratch_dir.h"
#include "engine/foundation/log.h"
#include "engine/opengl/gl_api.h"
#include "framework/factory/addon_factory.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/runtime/user_defaults.h"
#include "platform/device/launch_options.h"
#include "platform/os/directories.h"
#include "platform/view/gl_view.h"

struct SampleShell {
    ScratchDir home;
    platform::GLView& view = *new platform::GLView;
    engine::gl::Functions functions;
    fw::FixedStepShellClock clock{1.0 / 60};
    fw::RunLoop loop{clock};
    fw::NotificationCenter notifications;
    std::unique_ptr<fw::UserDefaults> defaults;
    std::unique_ptr<fw::Runtime> runtime;
    fw::AddonFactory factory;
    std::unique_ptr<app::GameApplicationController> controller;
    std::unique_ptr<app::LifecycleDriver> lifecycle;
    // Whether the game's screen is up and drawing.
    bool ok = false;

    // `options` beyond the headless, unpaced, fixed-step run every benchmark wants.
    SampleShell(const char* name, platform::LaunchOptions options) : home("/tmp", name) {
        dbg::setEchoToStderr(false);
        platform::setBundleDirectory(ENGINE_SAMPLE_BUNDLE_DIR);
        platform::setHomeDirectory(home.path());
        options.headless = true;
        options.vsync = false;
        options.fixedStep = clock.step();
        platform::setLaunchOptions(options);
        if (!view.open(options)) return;
        engine::gl::loadFunctions(functions);
        engine::gl::setFunctions(&functions);
        fw::driveEngineClock(&clock);
        defaults = std::make_unique<fw::UserDefaults>(fw::UserDefaults::standardPath());
        runtime = std::make_unique<fw::Runtime>(fw::Runtime{clock, loop, notifications, *defaults});
        controller = std::make_unique<app::GameApplicationController>(*runtime, factory, view);
        lifecycle = std::make_unique<app::LifecycleDriver>(*controller);
        controller->applicationDidFinishLaunching(options);
        lifecycle->becomeActive();
        while (!controller->rootViewControllerInstalled()) frame();
        ok = view.isAnimationStarted();
    }

    // One turn of the main loop: the clock, a frame, the timers due.
    void frame() {
        clock.turn();
        view.drawViewIfAnimating();
        loop.runDueTimers();
    }
};
