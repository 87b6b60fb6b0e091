// The GL view's present thread: one GLThreadLock signal/wait round trip between
// two threads beside a bare condition-variable ping-pong; and the frame time of
// an empty delegate whose after-present work sleeps 1 ms, on the present thread
// beside inline. The frames run on a headless pbuffer (swap interval 0) and,
// where a display is reachable (run under xvfb-run), in a window at swap
// interval 1; without one the window rows are skipped.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/foundation/log.h"
#include "platform/view/gl_view.h"
#include "platform/view/gl_view_context.h"

namespace {

// The main thread signals `ping` and waits on `pong`; the partner answers each
// ping with a pong, until told to stop.
void BM_GLThreadLockRoundTrip(benchmark::State& state) {
    platform::GLThreadLock ping, pong;
    bool stop = false;
    std::thread partner([&] {
        for (;;) {
            ping.wait();
            if (stop) break;
            pong.signal();
        }
    });
    for (auto _ : state) {
        ping.signal();
        pong.wait();
    }
    // `stop` is read after the wait that this signal releases.
    stop = true;
    ping.signal();
    partner.join();
}
BENCHMARK(BM_GLThreadLockRoundTrip)->UseRealTime();

// The same exchange with one mutex, one condition variable and a turn flag.
void BM_ConditionVariablePingPong(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable changed;
    int turn = 0;  // 0: main's, 1: the partner's, 2: stop
    std::thread partner([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return turn != 0; });
            if (turn == 2) break;
            turn = 0;
            changed.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock lock(mutex);
        turn = 1;
        changed.notify_all();
        changed.wait(lock, [&] { return turn == 0; });
    }
    {
        std::lock_guard lock(mutex);
        turn = 2;
    }
    changed.notify_all();
    partner.join();
}
BENCHMARK(BM_ConditionVariablePingPong)->UseRealTime();

// Draws nothing; its after-present work sleeps 1 ms, as a collector step might take.
struct SleepyDelegate : platform::GLViewDelegate {
    void renderFrame(platform::GLView&, double) override {}
    bool implementsOnPresentRenderbuffer() const override { return true; }
    void onPresentRenderbuffer() override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
};

// Arguments: 0 headless at swap interval 0, 1 a window at swap interval 1; then
// 0 the present thread, 1 inline.
void BM_ViewFrame(benchmark::State& state) {
    dbg::setEchoToStderr(false);
    const bool window = state.range(0) != 0;
    platform::LaunchOptions options;
    options.headless = !window;
    options.vsync = window;
    options.displayWidth = 320;
    options.displayHeight = 480;
    platform::GLViewSetup setup;
    setup.inlinePresent = state.range(1) != 0;
    platform::GLView view;
    if (!view.open(options, setup)) return state.SkipWithError(view.error().c_str());
    if (window && view.isHeadless())
        return state.SkipWithError(("no window (run under xvfb-run for these rows): " + view.error()).c_str());
    SleepyDelegate delegate;
    view.pushDelegate(&delegate);
    for (auto _ : state) view.drawView();
    view.popDelegate();
    state.SetLabel(std::string(window ? "window, interval 1" : "pbuffer, interval 0") +
                   (setup.inlinePresent ? ", inline" : ", present thread"));
}
BENCHMARK(BM_ViewFrame)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"window", "inline"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
