#pragma once
// Scenes whose scripts work on a clock of their own: each call of the global
// "work()" counts a twentieth of a second on the deadline watchdog's clock
// (lua::testing::ScriptWorkClock), and nothing else moves it, so which call a
// deadline stops and where a frame's budget runs out follow from the scripts alone,
// whatever the load of the machine. The script timeout is the shipped 10 s; the
// global "frame" numbers the frames run.

#include <optional>
#include <string>
#include <vector>

#include "engine/bindings/tests/lua_scene_fixture.h"
#include "engine/lua/lua_private.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/testing/script_work_clock.h"

namespace engine::testing {

class ScriptWorkScene : public LuaSceneTest {
protected:
    static constexpr double kWork = 0.05;

    void SetUp() override {
        LuaSceneTest::SetUp();
        workClock.emplace(L, kWork, kWork);
        lua::LuaState::setScriptTimeout(10);
        run(R"lua(
            frame = 0
            function workFor(seconds) for i = 1, math.floor(seconds / 0.05 + 0.5) do work() end end
        )lua");
    }
    void TearDown() override {
        workClock.reset();
        lua::LuaState::setScriptTimeout(10);
        lua::LuaState::setMemoryLimit(size_t(256) << 20);
        LuaSceneTest::TearDown();
    }
    // Reports of script failures and frame budgets: every line the scripts' reports
    // begin with (their tracebacks left out).
    std::vector<std::string> reports() const {
        std::vector<std::string> found;
        for (const std::string& line : log.lines())
            if (line.rfind("test:", 0) == 0 || line.rfind("the frame's script work", 0) == 0)
                found.push_back(line.substr(0, line.find('\n')));
        return found;
    }
    // Runs `count` frames, each numbered in "frame" first; answers the longest
    // frame's time on the work clock, in seconds.
    double timedFrames(int count) {
        double longest = 0;
        for (int i = 0; i < count; ++i) {
            run("frame = frame + 1");
            const uint64_t before = lua::detail::watchdogNanoseconds();
            frames(1);
            longest = std::max(longest, static_cast<double>(lua::detail::watchdogNanoseconds() - before) / 1e9);
        }
        return longest;
    }

    std::optional<lua::testing::ScriptWorkClock> workClock;
};

}  // namespace engine::testing
