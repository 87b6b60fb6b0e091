// A test build of kirvolt: the shell with one add-on of the test's own, registered
// before the launch, that prints each call it hears (so that a test reads their
// order from the output) and answers YES to an address. With
// KIRVOLT_PROBE_CLEAR_ON_RESIGN set it clears the view when the application resigns
// active while the view's frames are stopped (as the quit does): a present after
// whatever a covering screen drew last. With KIRVOLT_PROBE_MINIMIZE_ON_INTERRUPT set,
// the first interrupt, as it is taken, queues the window's minimising (which
// suspends the engine once the main loop takes it): an event that comes with the
// interrupt. With KIRVOLT_PROBE_WAKE_EVERY_MS=N a timer wakes the main loop every N
// milliseconds: passes that come far more often than the display's refresh. With
// KIRVOLT_PROBE_STOP_IN_STARTUP=TERM (or INT, HUP) the process sends itself that
// signal from a static constructor, before main: a stop that comes during the
// start-up. With KIRVOLT_PROBE_STALL_SAVES=interrupt (or picture), every save from
// the first interrupt on (or from the run's picture on) stalls before its sync, as
// on a disk that stopped answering, until the process ends. With
// KIRVOLT_PROBE_NATIVE_STALL=frame (or quit) the frame after the first one drawn
// (or the quit) stalls in native code, no script running and nothing waited on,
// until the process ends.

#include <SDL.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/application.h"
#include "app/game_application_controller.h"
#include "app/game_view_controller.h"
#include "engine/storage/file_io.h"
#include "framework/runtime/run_loop.h"
#include "game/kirvolt_engine.h"
#include "platform/view/gl_view.h"

namespace {

[[noreturn]] void stallInNativeCode(const char* where) {
    std::fprintf(stderr, "probe: %s stalls in native code\n", where);
    for (;;) ::sleep(1);
}

class ProbeAddon : public fw::ApplicationControllerAddon {
public:
    explicit ProbeAddon(const app::GameApplicationController& controller) : m_controller(controller) {}
    bool implementsDidFinishLaunching() const override { return true; }
    void applicationDidFinishLaunching() override { std::printf("probe: launch\n"); }
    void applicationWillTerminate() override {
        if (const char* stall = std::getenv("KIRVOLT_PROBE_NATIVE_STALL"); stall && std::string(stall) == "quit")
            stallInNativeCode("the quit");
    }
    void applicationWillResignActive() override {
        if (!std::getenv("KIRVOLT_PROBE_CLEAR_ON_RESIGN")) return;
        const app::GameViewController* game = m_controller.gameViewController();
        platform::GLView* view = game ? game->glView() : nullptr;
        if (!view || view->isAnimationStarted()) return;
        view->clearView();
        std::printf("probe: cleared the stopped view, present %llu\n",
                    static_cast<unsigned long long>(view->presentedFrames()));
    }
    bool handleOpenURL(const std::string& url) override {
        std::printf("probe: open-url '%s' after the launch: %s\n", url.c_str(),
                    m_controller.isLaunched() ? "YES" : "NO");
        return true;
    }

private:
    const app::GameApplicationController& m_controller;
};

// Taken by the next poll of the window's events: SDL ends a poll at the marker its
// wait queued, and an event behind it would wait for the poll after.
void minimizeWindow() {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_MINIMIZED;
    SDL_FlushEvent(SDL_POLLSENTINEL);
    if (SDL_PushEvent(&event) == 1) std::fprintf(stderr, "probe: a minimise queued with the interrupt\n");
}

std::atomic<bool> s_savesStall{false};

void stallSaves() { s_savesStall.store(true); }

int stallingSave(engine::storage::testing::SavePoint point) {
    if (point != engine::storage::testing::SavePoint::Sync || !s_savesStall.load()) return 0;
    std::fprintf(stderr, "probe: a save stalls before its sync\n");
    for (;;) ::sleep(1);
}

void onInterrupt() {
    if (std::getenv("KIRVOLT_PROBE_MINIMIZE_ON_INTERRUPT")) minimizeWindow();
    if (const char* stall = std::getenv("KIRVOLT_PROBE_STALL_SAVES"); stall && std::string(stall) == "interrupt")
        stallSaves();
}

[[maybe_unused]] const bool s_stoppedInStartup = [] {
    const char* name = std::getenv("KIRVOLT_PROBE_STOP_IN_STARTUP");
    if (!name) return false;
    const std::string signal = name;
    ::kill(::getpid(), signal == "INT" ? SIGINT : signal == "HUP" ? SIGHUP : SIGTERM);
    return true;
}();

}  // namespace

int main(int argc, char** argv) {
    app::setInterruptTakenHook(&onInterrupt);
    if (const char* stall = std::getenv("KIRVOLT_PROBE_STALL_SAVES")) {
        engine::storage::testing::setSaveHook(&stallingSave);
        if (std::string(stall) == "picture") app::setPictureDoneHook(&stallSaves);
    }
    return app::runApplication(argc, argv, [](app::GameApplicationController& controller) {
        controller.registerAddon(std::make_shared<ProbeAddon>(controller));
        if (const char* every = std::getenv("KIRVOLT_PROBE_WAKE_EVERY_MS"))
            controller.runtime().runLoop.every(std::atof(every) / 1000, [] {});
        // After the frame's scripts and its drawing.
        static int s_frames = 0;
        if (const char* stall = std::getenv("KIRVOLT_PROBE_NATIVE_STALL"); stall && std::string(stall) == "frame")
            kt::KirvoltEngine::get().addFrameCallback(
                4, &s_frames,
                [](engine::Engine&, float) {
                    if (++s_frames == 2) stallInNativeCode("the frame");
                },
                0);
    });
}
