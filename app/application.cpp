#include "app/application.h"

#include <GLES2/gl2.h>
#include <SDL.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "app/input_replay.h"
#include "app/kirvolt_engine.h"
#include "app/screenshot.h"
#include "app/startup.h"
#include "engine/audio/audio.h"
#include "engine/foundation/clock.h"
#include "engine/foundation/log.h"
#include "engine/opengl/gl_api.h"
#include "engine/scene/touch_mapper.h"
#include "platform/directories.h"
#include "platform/gl_view.h"

namespace app {
namespace {

using Clock = std::chrono::steady_clock;

// The product whose word the script module "engine" is bound with.
constexpr char kProduct[] = "classic";

// The sample bundle of this build, from the directory of the executable.
std::string ownBundleDirectory() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return (exe.parent_path() / KIRVOLT_BUNDLE_FROM_EXE).lexically_normal().string();
}

bool bundleDirectoryGiven(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with("--bundle-dir=")) return true;
    return std::getenv("ENGINE_BUNDLE_DIR") != nullptr;
}

// Feeds the view's touches to the mapper and its lifecycle to the engine.
class ViewInput : public platform::GLViewListener {
public:
    ViewInput(KirvoltEngine& engine, engine::TouchMapper& mapper) : engine(engine), mapper(mapper) {}
    void touchBegan(TouchId touch, float x, float y) override { mapper.begin(touch, {x, y}); }
    void touchMoved(TouchId touch, float x, float y) override { mapper.move(touch, {x, y}); }
    void touchEnded(TouchId touch, float x, float y, int32_t taps) override { mapper.end(touch, {x, y}, taps); }
    void touchCancelled(TouchId touch, float x, float y) override { mapper.cancel(touch, {x, y}); }
    void minimized() override { engine.suspend(); }
    void restored() override { engine.resume(); }

private:
    KirvoltEngine& engine;
    engine::TouchMapper& mapper;
};

// Per-frame times after the first frame: update (input, ticks, phases up to the
// render), draw (the render) and the whole frame with present and idle step. The
// marks are frame callbacks that run last before the render and first after it.
class FrameTimes {
public:
    void watch(KirvoltEngine& engine) {
        engine.addFrameCallback(3, this, [this](engine::Engine&, float) { updated = Clock::now(); },
                                std::numeric_limits<int32_t>::max());
        engine.addFrameCallback(4, this, [this](engine::Engine&, float) { drawn = Clock::now(); },
                                std::numeric_limits<int32_t>::min());
    }
    void beginFrame() { begun = updated = drawn = Clock::now(); }
    void endFrame(bool counted) {
        if (!counted) return;
        const Clock::time_point ended = Clock::now();
        update += updated - begun;
        draw += drawn - updated;
        total += ended - begun;
        ++frames;
    }
    void print() const {
        if (frames == 0) return;
        auto ms = [this](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count() / frames; };
        std::printf("kirvolt: per frame over %llu frames: update %.3f ms, draw %.3f ms, total %.3f ms\n",
                    static_cast<unsigned long long>(frames), ms(update), ms(draw), ms(total));
    }

private:
    Clock::time_point begun, updated, drawn;
    Clock::duration update{}, draw{}, total{};
    uint64_t frames = 0;
};

// Set by SIGINT and SIGTERM: the frame in progress is the last one.
volatile std::sig_atomic_t s_interrupted = 0;

void interrupted(int) { s_interrupted = 1; }

// Installed before SDL starts, which then leaves both signals to us instead of
// turning them into a quit event that would end the run without its screenshot.
void catchInterrupts() {
    struct sigaction action {};
    action.sa_handler = interrupted;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void replay(const ReplayEvent& e, platform::GLViewListener& input) {
    switch (e.kind) {
    case ReplayEvent::Begin: input.touchBegan(e.touch, e.x, e.y); break;
    case ReplayEvent::Move: input.touchMoved(e.touch, e.x, e.y); break;
    case ReplayEvent::End: input.touchEnded(e.touch, e.x, e.y, 1); break;
    case ReplayEvent::Cancel: input.touchCancelled(e.touch, e.x, e.y); break;
    }
}

}  // namespace

int runApplication(int argc, char** argv) {
    const Clock::time_point start = Clock::now();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool bundleGiven = bundleDirectoryGiven(argc, argv);
    platform::LaunchOptions options;
    if (!parseCommandLine(argc, argv, "kirvolt", options)) return options.help ? 0 : 2;
    if (!bundleGiven) platform::setBundleDirectory(ownBundleDirectory());
    if (!checkBundleDirectory("kirvolt")) return 1;

    std::vector<ReplayEvent> events;
    std::string error;
    if (!options.inputReplayPath.empty() && !loadInputReplay(options.inputReplayPath, events, error)) {
        std::fprintf(stderr, "kirvolt: %s\n", error.c_str());
        return 1;
    }

    catchInterrupts();
    // The view stays to the end of the process: closing the EGL display unloads the
    // driver, whose own allocations would then read as leaks in sanitizer builds.
    static platform::GLView& view = *new platform::GLView;
    if (!view.open(options)) {
        std::fprintf(stderr, "kirvolt: %s\n", view.error().c_str());
        return 1;
    }
    std::printf("kirvolt: video driver '%s', %dx%d pixels, OpenGL ES %d\n", view.videoDriver().c_str(),
                view.pixelWidth(), view.pixelHeight(), options.glesVersion);
    if (view.isHeadless() && options.frames == 0)
        std::printf("kirvolt: headless without --frames: running until interrupted (SIGINT or SIGTERM ends the run "
                    "after the frame in progress)\n");
    engine::gl::Functions functions;
    engine::gl::loadFunctions(functions);
    engine::gl::setFunctions(&functions);

    // With a fixed step the engine clock counts frames, so that runs with the same
    // flags draw the same frames whatever the machine's speed.
    double fixedClock = 0;
    if (options.fixedStep > 0)
        engine::setClockSource([](void* seconds) { return *static_cast<double*>(seconds); }, &fixedClock);

    int status = 0;
    {
        // Outlives the engine, whose frame callbacks hold it.
        FrameTimes times;
        KirvoltEngine engine(kProduct);
        if (!startEngine(engine, options)) {
            std::fprintf(stderr, "kirvolt: the start-up failed (see the log above)\n");
            status = 1;
        } else if (!engine.scriptError().empty()) {
            std::fprintf(stderr, "kirvolt: %s\n", engine.scriptError().c_str());
            status = 1;
        } else {
            times.watch(engine);
            engine::TouchMapper mapper(engine, {static_cast<float>(options.displayWidth),
                                                static_cast<float>(options.displayHeight)});
            ViewInput input(engine, mapper);
            std::vector<uint8_t> lastFrame;
            size_t nextEvent = 0;
            uint32_t frame = 0;
            Clock::time_point firstFrame{};
            while (view.pollEvents(input)) {
                if (engine.isSuspended()) {
                    // Minimised: nothing is drawn until the window comes back.
                    if (view.isHeadless() || s_interrupted) break;
                    SDL_WaitEventTimeout(nullptr, 50);
                    continue;
                }
                ++frame;
                for (; nextEvent < events.size() && events[nextEvent].frame <= frame; ++nextEvent)
                    replay(events[nextEvent], input);
                if (options.fixedStep > 0) fixedClock = frame * options.fixedStep;
                if (!engine.getRenderer()) {
                    // Without a renderer nothing else clears: the frame shows the clear colour.
                    const engine::Color<float>& c = engine.getClearColor();
                    glClearColor(c.r, c.g, c.b, c.a);
                    glClear(GL_COLOR_BUFFER_BIT);
                }
                times.beginFrame();
                engine.update();
                const bool interrupt = s_interrupted;
                if (interrupt) std::printf("kirvolt: interrupted; frame %u is the last\n", frame);
                const bool last = interrupt || (options.frames > 0 && frame >= static_cast<uint32_t>(options.frames));
                if (last && !options.screenshotPath.empty() && !view.readPixels(lastFrame))
                    std::fprintf(stderr, "kirvolt: the last frame could not be read back\n");
                view.present();
                if (frame == 1) {
                    firstFrame = Clock::now();
                    std::printf("kirvolt: first frame presented %.1f ms after start\n",
                                std::chrono::duration<double, std::milli>(firstFrame - start).count());
                }
                engine.idleStep();
                times.endFrame(frame > 1);
                if (last) break;
            }
            if (frame > 1) {
                const double seconds = std::chrono::duration<double>(Clock::now() - firstFrame).count();
                std::printf("kirvolt: presented %llu frames, %.1f frames per second after the first\n",
                            static_cast<unsigned long long>(view.presentedFrames()), (frame - 1) / seconds);
                times.print();
            }
            std::printf("kirvolt: suspended %d, resumed %d\n", engine.suspendCount(), engine.resumeCount());
            if (!options.screenshotPath.empty()) {
                if (lastFrame.empty()) {
                    std::fprintf(stderr, "kirvolt: no frame to write to %s (give --frames=N)\n",
                                 options.screenshotPath.c_str());
                    status = 1;
                } else if (!writePng(options.screenshotPath, view.pixelWidth(), view.pixelHeight(), lastFrame,
                                     error)) {
                    std::fprintf(stderr, "kirvolt: %s\n", error.c_str());
                    status = 1;
                } else {
                    std::printf("kirvolt: wrote %s\n", options.screenshotPath.c_str());
                }
            }
        }
        engine.destroy();
    }
    engine::setClockSource(nullptr);
    engine::gl::setFunctions(&engine::gl::nullFunctions());
    return status;
}

}  // namespace app
