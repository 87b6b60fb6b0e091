// The application shell's frame: one turn of the view (statistics calls, the
// game view controller, the engine's update, the present, the after-present
// step) on the sample scene headless at 320x480, beside the same engine calls
// made directly, without and with frame statistics; and the time from process
// start to the first game frame, less the launch screen's one second, beside the
// start-up that the smoke program runs directly.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/frame_statistics.h"
#include "app/game_application_controller.h"
#include "app/game_view_controller.h"
#include "app/lifecycle_driver.h"
#include "bench/quick_pass.h"
#include "bench/sample_shell.h"
#include "bench/scratch_dir.h"
#include "engine/foundation/log.h"
#include "engine/opengl/gl_api.h"
#include "engine/scene/engine.h"
#include "framework/factory/addon_factory.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/runtime/user_defaults.h"
#include "game/kirvolt_engine.h"
#include "platform/device/launch_options.h"
#include "platform/os/directories.h"
#include "platform/view/gl_view.h"

namespace {

// The sample scene started once, its game screen up, for every frame benchmark.
struct Shell : SampleShell {
    Shell() : SampleShell("bench_shell", {}) {}
    static Shell& get() {
        static Shell* shell = new Shell;
        return *shell;
    }
};

void BM_ShellFrame(benchmark::State& state) {
    Shell& shell = Shell::get();
    if (!shell.ok) return state.SkipWithError("no headless view");
    const bool statistics = state.range(0) != 0;
    app::GameViewController& game = *shell.controller->gameViewController();
    app::GLView2Statistics stats(kt::KirvoltEngine::get());
    if (statistics) {
        game.setStatistics(&stats);
        stats.start();
    }
    for (auto _ : state) shell.frame();
    game.setStatistics(nullptr);
}
BENCHMARK(BM_ShellFrame)->Arg(0)->Arg(1)->ArgName("stats")->Unit(benchmark::kMicrosecond);

// The same engine calls made directly: update, present, idle step.
void BM_DirectEngineFrame(benchmark::State& state) {
    Shell& shell = Shell::get();
    if (!shell.ok) return state.SkipWithError("no headless view");
    engine::Engine& engine = kt::KirvoltEngine::get();
    for (auto _ : state) {
        shell.clock.turn();
        engine.update();
        shell.view.present();
        engine.idleStep();
    }
}
BENCHMARK(BM_DirectEngineFrame)->Unit(benchmark::kMicrosecond);

// Runs `command`; answers its standard output and error.
std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

// The application's own reading of its first game frame, less the launch
// screen's one second of real time.
void BM_StartUpToFirstGameFrame(benchmark::State& state) {
    ScratchDir home("/tmp", "bench_shell_start");
    for (auto _ : state) {
        const std::string output = run("env -u DISPLAY -u WAYLAND_DISPLAY ENGINE_AUDIO_OUTPUT=loopback '" KIRVOLT_EXE
                                       "' --headless --no-vsync --frames=1 --home-dir='" +
                                       home.path() + "'");
        const size_t at = output.find("first frame presented ");
        if (at == std::string::npos) return state.SkipWithError("no first frame");
        const double ms = std::atof(output.c_str() + at + 22);
        state.SetIterationTime((ms - 1000.0) / 1000.0);
    }
}
BENCHMARK(BM_StartUpToFirstGameFrame)
    ->UseManualTime()
    ->Iterations(bench::iterationsFor(5))
    ->Unit(benchmark::kMillisecond);

// The start-up the smoke program runs directly (no launch screen, no frame),
// process start to exit.
void BM_DirectStartUpProcess(benchmark::State& state) {
    ScratchDir home("/tmp", "bench_shell_smoke");
    for (auto _ : state) {
        const auto begun = std::chrono::steady_clock::now();
        run("ENGINE_AUDIO_OUTPUT=loopback '" STARTUP_SMOKE_EXE "' --bundle-dir=" ENGINE_SAMPLE_BUNDLE_DIR
            " --home-dir='" +
            home.path() + "'");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
    }
}
BENCHMARK(BM_DirectStartUpProcess)->UseManualTime()->Iterations(bench::iterationsFor(5))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
