// Input events and event sets from scripts: reading events, the consume pattern
// of erasing inside "all", and what a script keeps past the dispatch.
#include <gtest/gtest.h>

#include "engine/bindings/tests/lua_scene_fixture.h"
#include "engine/scene/camera.h"
#include "engine/scene/input_event.h"
#include "engine/scene/script_input.h"

namespace engine::testing {
namespace {

using ::testing::HasSubstr;

class LuaInput : public LuaSceneTest {
protected:
    // A game whose script table is the global `name`'s table, spawned under the
    // root; later games see the input first.
    void spawnScriptGame(const char* name) {
        const std::string chunk = std::string(name) + " = {} root:spawn(Game()).lua = " + name;
        run(chunk.c_str());
    }
    input::TouchEvent* touch(int32_t type, Vector2<float> at, int32_t taps = 0) {
        auto* t = new input::TouchEvent;
        t->type = type;
        t->location = t->lastLocation = at;
        t->taps = taps;
        engine.addInputEvent(t);
        return t;
    }
};

TEST_F(LuaInput, ScriptsReadTouchEventsAndTheirLocationsThroughACamera) {
    run(R"lua(
        camera = root:spawn(OrthographicCamera())
        camera.world_size = v2f(320, 480)
        camera.clipping_planes = v2f(-10, 10)
    )lua");
    spawnScriptGame("reader");
    run(R"lua(
        function reader:onInputEvents(game, events, dt)
            assert(events:size() == 1 and dt > 0)
            for e in events:all() do
                seen = {
                    text = tostring(e), id = e.id, type = e.type, taps = e.taps, x = e.location.x,
                    y = e.location.y, last = e.last_location, world = e:getLocation(camera),
                    isTouch = TouchEvent.exact_cast(e) ~= nil, isEvent = InputEvent.fast_cast(e) ~= nil,
                    duration = e.duration,
                }
            end
        end
    )lua");
    input::TouchEvent* t = touch(input::TouchEvent::TouchEnd, {0.25f, -0.5f}, 2);
    const std::string text = "TouchEvent{ id=" + std::to_string(t->id) + ", tapcount=2, type=2 }";
    frames(1);
    lua_pushstring(L, text.c_str());
    lua_setglobal(L, "expected");
    run(R"lua(
        assert(seen.text == expected, seen.text)
        assert(seen.type == TouchEvent.TouchEnd and seen.taps == 2 and seen.x == 0.25 and seen.y == -0.5)
        assert(seen.last.x == 0.25 and seen.isTouch and seen.isEvent and seen.duration == 0)
        assert(math.abs(seen.world.x - 80) < 1e-3 and math.abs(seen.world.y + 240) < 1e-3)
        assert(TouchEvent.TouchStart == 0 and TouchEvent.Touching == 1 and TouchEvent.TouchCancelled == 3
               and TouchEvent.TouchUnknown == 4)
    )lua");
}

// The events' properties are read-only, "lua" takes tables only, and a table
// attached to a touch is there again in the touch's later frames.
TEST_F(LuaInput, EventPropertiesRefuseWritesAndAttachedTablesStay) {
    spawnScriptGame("writer");
    run(R"lua(
        frame = 0
        function writer:onInputEvents(game, events)
            frame = frame + 1
            for e in events:all() do
                if frame == 1 then
                    assert(e.lua == nil)
                    local writes = {
                        function() e.location = v2f(1, 1) end, function() e.type = 2 end,
                        function() e.taps = 3 end, function() e.last_location = v2f() end,
                        function() e.id = 4 end, function() e.duration = 1 end, function() e.lua = 5 end,
                    }
                    for _, write in ipairs(writes) do
                        local ok, message = pcall(write)
                        assert(not ok)
                        errors[#errors + 1] = message
                    end
                    e.lua = { started = frame }
                else
                    seenTable = e.lua
                end
            end
        end
        errors = {}
    )lua");
    input::TouchEvent* t = touch(input::TouchEvent::TouchStart, {0.1f, 0.1f});
    frames(1);
    t->location = {0.2f, 0.2f};
    frames(1);
    run(R"lua(
        assert(frame == 2 and seenTable and seenTable.started == 1)
        local expected = {
            "attempted to modify non-writable property 'TouchEvent.location'",
            "attempted to modify non-writable property 'TouchEvent.type'",
            "attempted to modify non-writable property 'TouchEvent.taps'",
            "attempted to modify non-writable property 'TouchEvent.last_location'",
            "attempted to modify non-writable property 'TouchEvent.id'",
            "attempted to modify non-writable property 'TouchEvent.duration'",
            "bad argument 2 to '<unnamed function>' (qvlb::Table expected, got number)",
        }
        for i, text in ipairs(expected) do
            assert(errors[i]:sub(-#text) == text, errors[i])
        end
    )lua");
    EXPECT_EQ(t->type, input::TouchEvent::Touching);
    EXPECT_FLOAT_EQ(t->location.x, 0.2f);
}

// Erasing the event just returned, the one the walk is about to return, or one
// that is not in the set: the walk carries on over what is left, and a set
// emptied by the later game is never handed to the earlier one.
TEST_F(LuaInput, ConsumingInsideAllIsSafeAndStopsTheDispatch) {
    spawnScriptGame("earlier");
    spawnScriptGame("later");
    run(R"lua(
        function earlier:onInputEvents() earlierCalls = (earlierCalls or 0) + 1 end
        function later:onInputEvents(game, events)
            walked = {}
            local list = {}
            for e in events:all() do list[#list + 1] = e end
            for e in events:all() do
                walked[#walked + 1] = e.id
                events:erase(e)
                -- The next event goes as well, before the walk gets to it.
                if e.id == list[2].id then events:erase(list[3]) end
                events:erase(e)
            end
            assert(events:size() == 0 and events:all()() == nil)
            skipped = list[3].id
            first, second, fourth = list[1].id, list[2].id, list[4].id
        end
    )lua");
    for (int i = 0; i < 4; ++i) touch(input::TouchEvent::TouchStart, {0, 0});
    frames(1);
    run(R"lua(
        assert(#walked == 3 and walked[1] == first and walked[2] == second and walked[3] == fourth)
        assert(earlierCalls == nil)
    )lua");
    // Consumers erase from the dispatch's copy only.
    EXPECT_EQ(engine.getPendingInputEvents().size(), 4u);
}

TEST_F(LuaInput, WhatAScriptKeepsPastItsDispatchIsDestroyed) {
    spawnScriptGame("keeper");
    run(R"lua(
        ids = {}
        function keeper:onInputEvents(game, events)
            keptSet, keptEvent, keptIterator = events, events:all()(), events:all()
            ids[#ids + 1] = keptEvent.id
        end
    )lua");
    touch(input::TouchEvent::TouchStart, {0, 0});
    frames(1);
    ASSERT_EQ(engine.getPendingInputEvents().size(), 1u);
    for (const char* chunk : {"return keptSet:size()", "return keptEvent.id", "return keptIterator()",
                              "return tostring(keptEvent)", "keptEvent.lua = {}"})
        EXPECT_THAT(errorOf(chunk), HasSubstr("attempt to use a destroyed")) << chunk;
    // The same touch comes back in the next dispatch through a fresh handle.
    frames(1);
    run("assert(#ids == 2 and ids[1] == ids[2])");
}

TEST_F(LuaInput, ArgumentErrorsOfTheSets) {
    spawnScriptGame("checker");
    run(R"lua(
        function checker:onInputEvents(game, events)
            local ok
            ok, eraseNumber = pcall(events.erase, events, 1)
            ok, allOfNumber = pcall(events.all, 1)
            ok, locationOfNumber = pcall(events:all()().getLocation, events:all()(), 1)
        end
    )lua");
    touch(input::TouchEvent::TouchStart, {0, 0});
    frames(1);
    run(R"lua(
        assert(eraseNumber:find("bad argument 2 to '.*' %(engine::input::InputEvent%* expected, got number%)"),
               eraseNumber)
        assert(allOfNumber:find("engine::input::InputEventSet const%* expected, got number"), allOfNumber)
        assert(locationOfNumber:find("engine::Camera%* expected, got number"), locationOfNumber)
    )lua");
}

// A touch set lent from native code walks in id order, and goes stale with its
// loan like an event set.
TEST_F(LuaInput, TouchSetsWalkInIdOrder) {
    input::TouchEvent a, b;
    input::TouchEventSet touches{&b, &a};
    {
        ScriptInputLoan loan(touches);
        loan.push(L);
        lua_setglobal(L, "touches");
        run(R"lua(
            local ids = {}
            for t in touches:all() do ids[#ids + 1] = t.id end
            assert(#ids == 2 and ids[1] < ids[2] and touches:size() == 2)
        )lua");
    }
    EXPECT_THAT(errorOf("return touches:size()"), HasSubstr("attempt to use a destroyed"));
}

}  // namespace
}  // namespace engine::testing
