// Script callbacks of a large scene, in one run: 20,000 actors each running a
// LoopAction of one LuaAction(1/60), 20,000 actors each with a Lua "tick", and
// 20,000 running a LoopAction of a native SleepAction(1/60), ticked as the engine
// ticks its tree, one frame of each in turn (the order turning every frame), so that
// the load of the machine falls on all three alike. Prints the median frame of each
// and what a Lua action's callback costs against a Lua tick call
// ("callback_per_tick"): a callback should cost what a tick call does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/idle_engine.h"
#include "bench/quick_pass.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/lua/lua_state.h"
#include "engine/scene/actor.h"
#include "engine/scene/engine.h"
#include "engine/scene/game.h"
#include "engine/scene/script_call_private.h"

namespace {

using engine::ActorBase;

constexpr float kStep = 1.0f / 60;

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

double global(lua_State* L, const char* name) {
    lua_getglobal(L, name);
    const double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
}

void BM_LuaActionCallbackAgainstTick(benchmark::State& state) {
    bench::setUpIdleEngineProcess();
    engine::lua::LuaState& lua = engine::lua::LuaState::instance();
    // The bindings: the idle engine starts the state without them.
    lua.shutdown();
    lua.initialize(true);
    lua_State* L = lua.state;
    const int count = static_cast<int>(state.range(0));
    {
        engine::Engine engine;
        engine.initialize();
        engine.setScreenSize({320, 480});
        engine.created();
        // Three subtrees, each ticked on its own as the engine ticks its root.
        ActorBase* parts[3];
        const char* names[3] = {"withActions", "withTicks", "withSleeps"};
        for (int i = 0; i < 3; ++i) {
            parts[i] = new ActorBase;
            ActorBase::spawn(engine.getRoot(), parts[i]);
            qvlb::pushBound(L, parts[i], false);
            lua_setglobal(L, names[i]);
        }
        lua_pushinteger(L, count);
        lua_setglobal(L, "count");
        lua.runString(R"lua(
            calls, ticks = 0, 0
            -- Groups of a thousand, as a game lays out a crowd.
            local function build(parent, make)
                for g = 1, math.ceil(count / 1000) do
                    local group = parent:spawn(ActorBase())
                    for i = 1, math.min(1000, count - (g - 1) * 1000) do make(group:spawn(ActorBase())) end
                end
            end
            local function f(actor) calls = calls + 1 end
            build(withActions, function(a)
                local loop = LoopAction()
                loop:addAction(LuaAction(1 / 60, f))
                a:addAction(loop)
            end)
            local script = {tick = function(self, actor, dt) ticks = ticks + 1 end}
            build(withTicks, function(a) a.lua = script end)
            build(withSleeps, function(a)
                local loop = LoopAction()
                loop:addAction(SleepAction(1 / 60))
                a:addAction(loop)
            end)
        )lua");
        auto frame = [L](ActorBase* part) {
            const auto began = std::chrono::steady_clock::now();
            {
                engine::ScriptTickWalk walk(L);
                engine::tickTree(part, kStep);
            }
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        };
        // Settled: the first frames record the walks.
        for (int i = 0; i < 5; ++i)
            for (ActorBase* part : parts) frame(part);
        std::vector<double> times[3];
        const double callsBefore = global(L, "calls");
        const double ticksBefore = global(L, "ticks");
        int turn = 0;
        for (auto _ : state) {
            for (int k = 0; k < 3; ++k) {
                const int which = (turn + k) % 3;
                times[which].push_back(frame(parts[which]));
            }
            turn = (turn + 1) % 3;
            lua.stepGarbageCollector(1);
        }
        const double frames = static_cast<double>(state.iterations());
        const double callsPerFrame = (global(L, "calls") - callsBefore) / frames;
        const double ticksPerFrame = (global(L, "ticks") - ticksBefore) / frames;
        const double actionMs = median(times[0]);
        const double tickMs = median(times[1]);
        state.counters["action_ms"] = actionMs;
        state.counters["tick_ms"] = tickMs;
        state.counters["sleep_ms"] = median(times[2]);
        state.counters["callbacks"] = callsPerFrame;
        state.counters["ticks"] = ticksPerFrame;
        state.counters["callback_per_tick"] =
            callsPerFrame > 0 && ticksPerFrame > 0 ? (actionMs / callsPerFrame) / (tickMs / ticksPerFrame) : 0;
        engine.destroy();
    }
    lua.shutdown();
    lua.initialize(false);
}

}  // namespace

BENCHMARK(BM_LuaActionCallbackAgainstTick)
    ->Arg(bench::quickPass() ? 1000 : 20000)
    ->Iterations(bench::iterationsFor(200))
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
