// The debug-variables screen's cost: one frame of the sample scene headless (the
// view's turn: the engine's update and draw, the overlay, the present) with the
// screen open, three sections of twenty rows made from ActionVar and ValueVar
// records, beside the same frame with the screen closed; and the screen's own
// ImGui frame without GL, whose heap allocations per frame are counted (none once
// it is open). The program runs at 320x480 and then, in a second process of
// itself, at 640x960 (a view is one size for the life of a process).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/debug_vars/debug_vars.h"
#include "app/debug_vars/debug_vars_presenter.h"
#include "app/debug_vars/debug_vars_screen.h"
#include "app/game_application_controller.h"
#include "app/game_view_controller.h"
#include "app/lifecycle_driver.h"
#include "bench/allocation_counter.h"
#include "bench/sample_shell.h"
#include "engine/foundation/log.h"
#include "engine/opengl/gl_api.h"
#include "framework/factory/addon_factory.h"
#include "framework/imgui/imgui_layer.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/runtime/user_defaults.h"
#include "game/kirvolt_engine.h"
#include "platform/device/launch_options.h"
#include "platform/os/directories.h"
#include "platform/view/gl_view.h"

namespace {

// Pixels per point of this process: 1 (320x480) or 2 (640x960).
int s_scale = 1;

// Twenty rows of every kind, on values kept here.
struct Variables {
    bool flags[4] = {};
    int32_t counts[4] = {};
    float speeds[4] = {};
    int actions = 0;

    void fill(app::DebugVarsSection& section) {
        for (int i = 0; i < 8; ++i)
            section.addRow(std::make_shared<app::ActionVarRow>(
                app::ActionVar("Action " + std::to_string(i), [this] { ++actions; })));
        for (int i = 0; i < 4; ++i) {
            section.addRow(std::make_shared<app::ValueVarRow>(app::ValueVar(
                "Flag " + std::to_string(i), [this, i] { return app::DebugVarsValue{flags[i]}; },
                [this, i](const app::DebugVarsValue& v) { flags[i] = std::get<bool>(v); })));
            section.addRow(std::make_shared<app::ValueVarRow>(app::ValueVar(
                "Count " + std::to_string(i), [this, i] { return app::DebugVarsValue{counts[i]}; },
                [this, i](const app::DebugVarsValue& v) { counts[i] = std::get<int32_t>(v); })));
            section.addRow(std::make_shared<app::ValueVarRow>(app::ValueVar(
                "Speed " + std::to_string(i), [this, i] { return app::DebugVarsValue{speeds[i]}; },
                [this, i](const app::DebugVarsValue& v) { speeds[i] = std::get<float>(v); })));
        }
    }
};

// The sample scene started once, its game screen up, and a third provider so the
// screen has three sections.
struct Shell : SampleShell {
    engine::DebugVarsProvider third;
    Variables variables;

    Shell() : SampleShell("bench_debug_vars", options()) {
        kt::KirvoltEngine::get().addDebugVarsProvider(&third);
        ok = ok && kt::KirvoltEngine::get().getDebugVarsProviders().size() == 3;
    }
    static platform::LaunchOptions options() {
        platform::LaunchOptions options;
        options.displayScale = static_cast<float>(s_scale);
        options.debugVars = true;
        return options;
    }

    // Opens the screen and fills its three sections.
    app::DebugVarsViewController* open() {
        controller->gameViewController()->triggerDebugVarsView();
        app::DebugVarsViewController* screen = controller->debugVarsPresenter()->viewController();
        if (!screen || screen->dataSource()->numberOfSections() != 3) return nullptr;
        for (const auto& section : screen->dataSource()->sections()) variables.fill(*section);
        return screen;
    }
    void close() { controller->gameViewController()->closeDebugVarsView(); }

    static Shell& get() {
        static Shell* shell = new Shell;
        return *shell;
    }
};

std::string sizeLabel() { return std::to_string(320 * s_scale) + "x" + std::to_string(480 * s_scale); }

void BM_SampleSceneFrame(benchmark::State& state) {
    Shell& shell = Shell::get();
    if (!shell.ok) return state.SkipWithError("no headless view");
    const bool open = state.range(0) != 0;
    if (open && !shell.open()) return state.SkipWithError("the screen did not open with three sections");
    for (int i = 0; i < 3; ++i) shell.frame();
    const long allocations = bench::allocationCount();
    for (auto _ : state) shell.frame();
    state.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(bench::allocationCount() - allocations) / state.iterations());
    state.SetLabel(sizeLabel() + (open ? " screen open" : " screen closed"));
    if (open) shell.close();
    shell.frame();
}
BENCHMARK(BM_SampleSceneFrame)->Arg(0)->Arg(1)->ArgName("screen")->Unit(benchmark::kMicrosecond);

// The screen's ImGui frame alone (the model drawn into ImGui, no GL): nothing is
// allocated per frame once it shows.
void BM_ScreenImGuiFrame(benchmark::State& state) {
    engine::Engine engine;
    engine::DebugVarsProvider providers[3];
    for (auto& p : providers) engine.addDebugVarsProvider(&p);
    double time = 0;
    fw::ui::ImGuiLayer layer({}, [&time] { return time += 1.0 / 60; });
    layer.setDisplay(320, 480, static_cast<float>(s_scale));
    app::DebugVarsViewController controller(engine, [] {});
    app::DebugVarsScreen screen(controller);
    controller.viewWillAppear();
    Variables variables;
    for (const auto& section : controller.dataSource()->sections()) variables.fill(*section);
    layer.addClient(&screen);
    for (int i = 0; i < 3; ++i) {
        layer.buildFrame();
        layer.endFrame();
    }
    const long allocations = bench::allocationCount();
    for (auto _ : state) {
        benchmark::DoNotOptimize(layer.buildFrame());
        layer.endFrame();
    }
    state.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(bench::allocationCount() - allocations) / state.iterations());
    state.SetLabel(sizeLabel() + " 3 sections x 20 rows");
    layer.removeClient(&screen);
    controller.viewWillDisappear();
}
BENCHMARK(BM_ScreenImGuiFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

// "--bench-scale=2" runs the 640x960 half; without it the 320x480 half runs here
// and the 640x960 half in a second process with the same arguments.
int main(int argc, char** argv) {
    std::vector<char*> args;
    bool child = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--bench-scale=", 14) == 0) {
            s_scale = std::atoi(argv[i] + 14) == 2 ? 2 : 1;
            child = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    // The second process gets the arguments as given (Initialize takes its own out).
    const std::vector<std::string> given(args.begin() + 1, args.end());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (child) return 0;
    std::fflush(nullptr);
    std::error_code ec;
    std::string command = "'" + std::filesystem::read_symlink("/proc/self/exe", ec).string() + "' --bench-scale=2";
    for (const std::string& arg : given) command += " '" + arg + "'";
    return std::system(command.c_str()) == 0 ? 0 : 1;
}
