// Timed actions driven by the engine's frames: a duration that is a whole number of
// frames ends on the last of them, for an action a script adds again from its own
// function as for one a loop runs again, and on an actor whose time factor halves
// its steps.
#include <gtest/gtest.h>

#include "engine/bindings/tests/lua_scene_fixture.h"

namespace engine::testing {
namespace {

class TimedActionStepsInFrames : public LuaSceneTest {};

TEST_F(TimedActionStepsInFrames, ATenthOfASecondFiresTwentyTimesInOneHundredTwentyFramesOfASixtieth) {
    spawnScene();
    run(R"lua(
        fired = { again = 0, loop = 0, slowed = 0, longer = 0 }
        local function again(actor) fired.again = fired.again + 1; actor:addAction(LuaAction(0.1, again)) end
        scene:spawn(ActorBase()):addAction(LuaAction(0.1, again))
        local loop = LoopAction()
        loop:addAction(LuaAction(0.1, function() fired.loop = fired.loop + 1 end))
        scene:spawn(ActorBase()):addAction(loop)
        -- Half the frame's step: 0.05 s is six of them.
        local slow = scene:spawn(ActorBase(), { delta_time_factor = 0.5 })
        local function slowed(actor) fired.slowed = fired.slowed + 1; actor:addAction(LuaAction(0.05, slowed)) end
        slow:addAction(LuaAction(0.05, slowed))
        -- A microsecond more than six frames takes seven.
        local function longer(actor) fired.longer = fired.longer + 1; actor:addAction(LuaAction(0.100001, longer)) end
        scene:spawn(ActorBase()):addAction(LuaAction(0.100001, longer))
    )lua");
    frames(119);
    run("assert(fired.again == 19 and fired.loop == 19 and fired.slowed == 19, 'early')");
    frames(1);
    run(R"lua(
        for key, n in pairs{ again = 20, loop = 20, slowed = 20, longer = 17 } do
            assert(fired[key] == n, key .. " fired " .. fired[key] .. " times")
        end
    )lua");
}

}  // namespace
}  // namespace engine::testing
