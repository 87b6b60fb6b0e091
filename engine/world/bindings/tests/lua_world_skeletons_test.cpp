// Skeletons from scripts: playback, the animation callbacks with messages that
// expire after the call, attachments by bone name, and refusals.
#include <gtest/gtest.h>

#include <string>

#include "engine/files/files.h"
#include "engine/world/bindings/tests/world_lua_fixture.h"

namespace engine::hydra::testing {
namespace {

// Drives skeletons from Lua and checks the results from Lua or C++. SetUp builds a world holding
// one object with a skeleton, and each test then runs a script to set up playback or an
// attachment, advances the world with steps(), and runs or reads a second check. The scripts share
// state through Lua globals such as arm and skeleton, so a name needed after the steps must not be
// declared local. The steps have to come between the two halves, because animation events and
// bone-driven positions are produced while the world advances.
class LuaWorldSkeletons : public WorldLuaTest {
protected:
    void SetUp() override {
        WorldLuaTest::SetUp();
        mountSkeletonFiles();
        // A fatal failure here leaves SetUp, and gtest then skips the test body, so no script runs
        // without a world.
        ASSERT_NE(spawnWorld(), nullptr);
        run(R"lua(
            world:addComponentSystem(SkeletonComponentSystem.class_info())
            arm = world:createGameObject()
            skeleton = arm:addComponent(SkeletonComponent.class_info(), {skeleton = "skel://arm.gr2"})
        )lua");
    }
};

TEST_F(LuaWorldSkeletons, PlayFromAScriptCallsBackWithMessagesThatExpire) {
    // The handler keeps its latest message in the global kept, so that the later script can try to
    // read it once the callback has returned.
    run(R"lua(
        seen = {}
        arm:addComponent(SkeletonLuaBehavior.class_info(), {
            onAnimationStarted = function(self, m) seen[#seen + 1] = "started " .. m.animation_name end,
            onAnimationEvent = function(self, m)
                seen[#seen + 1] = m.animation_name .. " " .. m.text
                kept = m
            end,
        })
        assert(skeleton.bone_count == 3)
        assert(skeleton:getBoneIndex("Lower") == 2)
        assert(skeleton:play("nope") == false)
        assert(skeleton:play("swing"))
        assert(skeleton:isPlaying("swing"))
    )lua");
    // At 30 steps a second this is about 0.67 s, just enough for the clock check above 0.6.
    steps(20);
    run(R"lua(
        assert(seen[1] == "started swing", tostring(seen[1]))
        assert(seen[2] == "swing start", tostring(seen[2]))
        assert(seen[3] == "swing peak", tostring(seen[3]))
        assert(skeleton.clock > 0.6)
        local ok = pcall(function() return kept.text end)
        assert(not ok, "a message outlived its callback")
    )lua");
    // front() is evaluated only when the expectation fails, so it is never called on an empty
    // list.
    EXPECT_TRUE(callErrors().empty()) << callErrors().front();
}

TEST_F(LuaWorldSkeletons, AnAttachmentTakesItsBoneByName) {
    // An unknown bone name still returns true but leaves bone at -1, while a target without a
    // skeleton returns false. The last call restores a valid target for the steps that follow.
    run(R"lua(
        follower = world:createGameObject()
        attachment = follower:addComponent(SkeletonAttachmentComponent.class_info())
        assert(attachment.bone == -1)
        assert(attachment:setTarget(arm, "Lower", v3f(1, 0, 0)))
        assert(attachment.bone == 2)
        assert(attachment:setTarget(arm, "Hand", v3f(0, 0, 0)))
        assert(attachment.bone == -1)
        assert(attachment:setTarget(arm, 1, v3f(0, 0, 0)))
        assert(attachment.bone == 1)
        assert(attachment:setTarget(follower, "Lower", v3f(0, 0, 0)) == false)
        attachment:setTarget(arm, "Lower", v3f(1, 0, 0))
    )lua");
    steps(2);
    // The x of 1 comes from the offset given to setTarget, and the y of 2 from the bone.
    run(R"lua(
        local p = follower:getComponent(TransformComponent.class_info()).position
        assert(math.abs(p.x - 1) < 1e-4 and math.abs(p.y - 2) < 1e-4, p.x .. " " .. p.y)
    )lua");
}

TEST_F(LuaWorldSkeletons, CallbacksThatDestroyTheSkeletonAreSafe) {
    run(R"lua(
        count = 0
        arm:addComponent(SkeletonLuaBehavior.class_info(), {
            onAnimationEvent = function(self, m)
                count = count + 1
                arm:destroy()
            end,
            onAnimationStopped = function(self, m) count = count + 100 end,
        })
        skeleton:play("swing")
        skeleton:play("swing")
    )lua");
    steps(30);
    // One number checks both handlers: a second event would give 2, and a stop callback would add
    // 100.
    EXPECT_EQ(number("count"), 1);
}

// A loop count is checked as the script gave it: a fraction is cut with one line,
// since 0.5 loops is 0, which plays for ever, and a number below 0, however small,
// plays once as -1 does (-0.5 was cut to 0 and played for ever).
class SkeletonRateMessages : public LuaWorldSkeletons {};

TEST_F(SkeletonRateMessages, LoopCountsAreCheckedAndNamedAsGiven) {
    run(R"lua(
        function player(loops)
            local o = world:createGameObject()
            local s = o:addComponent(SkeletonComponent.class_info(), {skeleton = "skel://arm.gr2"})
            assert(s:play("idle", loops))
            return s
        end
    )lua");
    const struct {
        // Pasted into the script as source text, so Lua itself parses the number.
        const char* loops;
        bool forEver;
        const char* line;  // null: none
    } rows[] = {
        {"0.5", true, "play: 0.5 loops is cut to the whole number 0"},
        {"-0.5", false, nullptr},
        {"-1e-300", false, nullptr},
        {"1.5", false, "play: 1.5 loops is cut to the whole number 1"},
        {"0", true, nullptr},
        {"-1", false, nullptr},
        {"1", false, nullptr},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].loops);
        log.clear();
        // Row 0 becomes "p0 = player(0.5)"; the numbered globals keep every player reachable for
        // the second loop.
        run(("p" + std::to_string(i) + " = player(" + rows[i].loops + ")").c_str());
        if (rows[i].line) {
            EXPECT_EQ(log.count(rows[i].line), 1u) << log.joined();
            // Together with the count above, this rules out both a repeated line and an unrelated
            // one.
            EXPECT_EQ(log.lines().size(), 1u) << log.joined();
        } else {
            EXPECT_TRUE(log.lines().empty()) << log.joined();
        }
    }
    // "idle" lasts half a second: a count of one has ended by 2 s, one for ever has not.
    steps(60);
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].loops);
        // Row 1, for example, becomes "assert(p1:isPlaying('idle') == false)".
        run(("assert(p" + std::to_string(i) + ":isPlaying('idle') == " + (rows[i].forEver ? "true" : "false") + ")")
                .c_str());
    }
    EXPECT_TRUE(callErrors().empty()) << callErrors().front();
}

}  // namespace
}  // namespace engine::hydra::testing
