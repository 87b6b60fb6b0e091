/*
 * Drives World::tick with chosen frame times and checks which steps, stages, processing calls and
 * script callbacks ran, and in what order. Most of this is a table: a row's setup prepares a fresh
 * world, its frames are ticked, and the journal and a final check are compared. Systems, probes
 * and the Lua callbacks write to one shared journal, so their relative order is visible. The first
 * tick is special, since it runs exactly one step and fixes the update rate, so rates are set
 * before it. The later suites cover world messages and the limits on rate and steps.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/lua/ref.h"
#include "engine/world/testing/world_test_kit.h"

namespace engine::hydra::testing {
namespace {

using ::testing::ElementsAreArray;
using Stages = std::vector<ComponentSystem::UpdateStage>;

class WorldLoop : public WorldTest {};

// What a row's setup builds on: the world with its script table and, when the row
// asks, systems and probes.
struct LoopRig {
    WorldLoop& test;
    World& world;
    RecordingSystem* a = nullptr;
    RecordingSystem* b = nullptr;
    GameObject* object = nullptr;
    Probe* probe = nullptr;

    RecordingSystem* addSystem(const char* name, Stages stages) {
        // The world holds its systems by smart pointer, so the raw pointer returned here is for
        // looking at the system while that world lives.
        auto* system = new RecordingSystem(name, std::move(stages));
        world.addComponentSystem(system);
        return system;
    }
    Probe* addProbe(const char* label) {
        GameObject* o = world.createGameObject().get();
        o->setLabel(label);
        return o->addComponent<Probe>();
    }
};

struct LoopRow {
    const char* name;
    // May be null when a row needs only the world and its script table. Expectations inside a
    // setup test the state before any of the row's frames.
    std::function<void(LoopRig&)> setup;
    std::vector<float> frames;
    // The journal of the frames (what the setup wrote is dropped).
    std::vector<std::string> expected;
    // Runs after the frames, while the row's world is still alive.
    std::function<void(LoopRig&)> check = nullptr;
};

std::vector<std::string> repeat(std::vector<std::string> lines, int times) {
    std::vector<std::string> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), lines.begin(), lines.end());
    return out;
}

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The default step at 30 updates per second, kept as a float because the expected times are
// compared exactly with values that come from the same float division.
constexpr float kStep = 1.0f / 30.0f;

std::vector<LoopRow> loopRows() {
    std::vector<LoopRow> rows = {
        {"the first tick runs one step whatever the frame time, with frameDelta and alpha 0",
         [](LoopRig& r) {
             // One stage on either side of the script callbacks: 50 belongs to the fixed step, 240
             // to the variable part of the frame.
             r.a = r.addSystem("A", {{50, 0}, {240, 0}});
         },
         {0.5f},
         {"A fixed 50", "tick", "variable_tick", "A variable 240"},
         [](LoopRig& r) {
             EXPECT_EQ(r.world.getGameFrame(), 1u);
             EXPECT_EQ(r.world.getGameTime(), static_cast<double>(kStep));
             // The 0.5 s passed in shows up nowhere: the system sees a frame delta of 0, and the
             // game time is one step.
             EXPECT_EQ(r.a->lastFrameDelta, 0.0f);
             EXPECT_EQ(r.a->lastAlpha, 0.0f);
         }},
        {"a 1 s frame takes 0.2 s of it: five steps, alpha just under 1",
         nullptr,
         {0.01f, 1.0f},
         concat({{"tick", "variable_tick"}, repeat({"tick"}, 5), {"variable_tick"}}),
         [](LoopRig& r) {
             // One step from the first tick and five from the long frame. As a float, 1/30 is
             // slightly above its exact value, so six steps need a little more than 0.2 s. The
             // sixth does not fit and nearly a whole step stays in the accumulator, which is why
             // alpha ends just under 1.
             EXPECT_EQ(r.world.getGameFrame(), 6u);
             EXPECT_GT(r.world.getAlpha(), 0.999);
             EXPECT_LT(r.world.getAlpha(), 1.0);
             EXPECT_LT(r.world.getAccumulator(), static_cast<double>(kStep));
         }},
        {"setUpdatesPerSecond(60) before the first step sets the step",
         [](LoopRig& r) { r.world.setUpdatesPerSecond(60); },
         {0.5f},
         {"tick", "variable_tick"},
         [](LoopRig& r) {
             EXPECT_EQ(r.world.getDt(), 1.0f / 60.0f);
             EXPECT_EQ(r.world.getOneOverDt(), 60.0f);
             EXPECT_EQ(r.world.getGameTime(), static_cast<double>(1.0f / 60.0f));
         }},
        {"setUpdatesPerSecond after the first step, or with 0, changes nothing",
         [](LoopRig& r) { r.world.setUpdatesPerSecond(0); },
         {0.02f},
         {"tick", "variable_tick"},
         [](LoopRig& r) {
             // This call comes after the frame has run a step, so the rate stays. The 0 in the
             // setup came before it and was refused for its value.
             r.world.setUpdatesPerSecond(60);
             EXPECT_EQ(r.world.getDt(), kStep);
             EXPECT_EQ(r.world.getOneOverDt(), 30.0f);
         }},
        {"processing runs between 94 and 95, the script's tick between 119 and 120, variable_tick between 204 "
         "and 205",
         [](LoopRig& r) {
             // The stages are listed out of order on purpose: the expected journal is sorted by
             // stage number, so the order of this list must not matter.
             r.a = r.addSystem("A", {{120, 0}, {95, 0}, {94, 0}, {119, 0}, {205, 0}, {204, 0}});
             r.probe = r.addProbe("p");
             r.probe->requestProcessing(0);
         },
         {0.02f},
         {"A fixed 94", "p process", "A fixed 95", "A fixed 119", "tick", "A fixed 120", "A variable 204",
          "variable_tick", "A variable 205"}},
        {"processing asked for with delay 0 inside process runs once in each following step",
         [](LoopRig& r) {
             r.a = r.addSystem("A", {{1, 0}});
             r.probe = r.addProbe("p");
             // The new request is due at once but waits for the next step, otherwise this handler
             // would keep a single step busy for ever. Each 0.034 s frame holds one step of 0.0333
             // s and carries about 0.0007 s over, so three frames give three calls.
             r.probe->onProcessAction = [](Probe& p) { p.requestProcessing(0); };
             r.probe->requestProcessing(0);
         },
         {0.02f, 0.034f, 0.034f},
         repeat({"A fixed 1", "p process", "tick", "variable_tick"}, 3)},
        {"two requests before the component is due leave one entry, at the later request's time",
         [](LoopRig& r) {
             r.probe = r.addProbe("p");
             r.probe->requestProcessing(0);
             // The second request replaces the first, so nothing runs in the first step, which
             // ends at 0.0333 s. The second step ends at 0.0667 s, past the 0.05 s asked for, and
             // makes the only call.
             r.probe->requestProcessing(0.05f);
             EXPECT_EQ(r.world.getPendingProcessingCount(), 1u);
         },
         {0.02f, 0.034f, 0.034f},
         {"tick", "variable_tick", "p process", "tick", "variable_tick", "tick", "variable_tick"}},
        {"a component removed by an earlier process call of the same step is not processed",
         [](LoopRig& r) {
             Probe* first = r.addProbe("a");
             Probe* second = r.addProbe("b");
             first->requestProcessing(0);
             second->requestProcessing(0);
             // Both components are due in this step when the first one runs. The second must be
             // passed over even though its turn had already come.
             first->onProcessAction = [second](Probe&) { second->destroy(); };
         },
         {0.02f},
         {"a process", "tick", "variable_tick"}},
        {"a component removed, or whose object was destroyed, before its time is not processed",
         [](LoopRig& r) {
             r.a = r.addSystem("A", {{94, 0}});
             Probe* removed = r.addProbe("removed");
             Probe* orphaned = r.addProbe("orphaned");
             removed->requestProcessing(0);
             orphaned->requestProcessing(0);
             // Stage 94 is the last one before processing, so both requests are still waiting and
             // due when their components go. One loses the component itself, the other its object.
             r.a->onFixedTick = [removed, orphaned](uint32_t) {
                 removed->destroy();
                 orphaned->getOwner()->destroy();
             };
         },
         {0.02f},
         {"A fixed 94", "tick", "variable_tick"},
         [](LoopRig& r) {
             // Neither request may linger after its component is gone, and the flush at the end of
             // the tick has dealt with the removals.
             EXPECT_EQ(r.world.getPendingProcessingCount(), 0u);
             EXPECT_EQ(r.world.getPendingRemovalCount(), 0u);
         }},
        {"a system added from the script's tick takes part from the next step",
         [](LoopRig& r) {
             r.a = r.addSystem("A", {{50, 0}});
             // The hook is called with each recorded line, so the system is added from inside the
             // script's tick. The flag lives in the lambda, hence mutable, and keeps the second
             // step's tick from adding another B.
             WorldTest::s_onRecord = [&world = r.world, added = false](const std::string& line) mutable {
                 if (line != "tick" || added) return;
                 added = true;
                 // Stage 150 comes after the script's tick, yet B does not run it in the step that
                 // added it. Its variable stage 220 does run in that same frame, and from the next
                 // step on B has all three.
                 world.addComponentSystem(new RecordingSystem("B", {{50, 0}, {150, 0}, {220, 0}}));
             };
         },
         {0.02f, 0.034f},
         {"A fixed 50", "tick", "variable_tick", "B variable 220", "A fixed 50", "B fixed 50", "tick", "B fixed 150",
          "variable_tick", "B variable 220"},
         [](LoopRig& r) {
             // With two systems of the same class, the lookup gives the one added first. Asking
             // for the base class gives the front of the list.
             EXPECT_EQ(r.world.getComponentSystem<RecordingSystem>(), r.a);
             EXPECT_EQ(r.world.getComponentSystem(ComponentSystem::s_classInfo),
                       r.world.getComponentSystems().front().get());
         }},
        {"stages run by stage, then order byte, then the order the systems were added",
         [](LoopRig& r) {
             // The second number of a pair is the order byte. At stage 240, B with 0 runs before A
             // with 1 although A was added first. At stage 50 both have 0, so the order of adding
             // decides.
             r.a = r.addSystem("A", {{150, 0}, {50, 0}, {240, 1}});
             r.b = r.addSystem("B", {{50, 0}, {240, 0}});
         },
         {0.02f},
         {"A fixed 50", "B fixed 50", "tick", "A fixed 150", "variable_tick", "B variable 240", "A variable 240"}},
    };
    // Frame times that are not positive finite numbers run nothing but the flush.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // NaN needs its own row because comparisons with it are false, so a plain check for zero or
    // below would let it through. Positive infinity passes such a check too.
    for (const float bad : {0.0f, -1.0f, -0.0f, nan, inf, -inf}) {
        rows.push_back({"a frame time that is not a positive finite number only flushes",
                        [](LoopRig& r) {
                            r.a = r.addSystem("A", {{50, 0}, {240, 0}});
                            // The first step is spent here, so the bad frame meets a running world
                            // and the frame count must still be 1 afterwards.
                            r.world.tick(0.02f);
                            r.probe = r.addProbe("p");
                            r.probe->requestProcessing(0);
                            r.probe->destroy();
                            r.object = r.world.createGameObject().get();
                            r.object->destroy();
                            // Makes sure there is something to flush: one removed component, whose
                            // object lives on, and one destroyed object. Without this the zero
                            // counts in the check would prove nothing.
                            EXPECT_EQ(r.world.getPendingRemovalCount(), 1u);
                            EXPECT_EQ(r.world.getObjectManager()->getPendingDestructionCount(), 1u);
                        },
                        {bad},
                        {},
                        [bad](LoopRig& r) {
                            // These rows share one name, so the value is added to the trace. It is
                            // captured by value because the row outlives the loop that built it.
                            SCOPED_TRACE(bad);
                            EXPECT_EQ(r.world.getGameFrame(), 1u);
                            EXPECT_EQ(r.world.getPendingRemovalCount(), 0u);
                            EXPECT_EQ(r.world.getObjectManager()->getPendingDestructionCount(), 0u);
                        }});
    }
    return rows;
}

TEST_P(WorldLoop, FixedStepsStagesProcessingAndScriptCallbacks) {
    for (const LoopRow& row : loopRows()) {
        SCOPED_TRACE(row.name);
        // Each row needs its own world, since the first tick behaves differently from later ones
        // and a rate can only be set before it.
        std::unique_ptr<World> w = makeWorld();
        w->setLuaTable(
            luaTable("{ tick = function(self, world, dt) record('tick') end,"
                     "  variable_tick = function(self, world, frameDelta, alpha) record('variable_tick') end }"));
        LoopRig rig{*this, *w};
        if (row.setup) row.setup(rig);
        // Has to come after the setup, which may tick the world and so write lines of its own.
        journal().clear();
        for (float frame : row.frames) w->tick(frame);
        EXPECT_THAT(journal(), ElementsAreArray(row.expected));
        if (row.check) row.check(rig);
        // The hook is static and may hold a reference to this row's world, so it must be gone
        // before the next row records anything.
        s_onRecord = nullptr;
    }
}

TEST_P(WorldLoop, FailingScriptCallbacksAreReportedAndTheStepGoesOn) {
    std::vector<std::string> reports;
    // The report function is a plain function pointer, so its lambda cannot capture. It reaches
    // the local vector through this static pointer instead.
    static std::vector<std::string>* s_reports = nullptr;
    s_reports = &reports;
    const qvlb::ReportFunction old =
        qvlb::setCallErrorReportFunction([](const char* text) { s_reports->push_back(text); });
    // Stages 120 and 205 come right after the script's tick and variable_tick. Their lines in the
    // journal show that a failing callback did not cut the step or the frame short.
    world->addComponentSystem(new RecordingSystem("A", {{120, 0}, {205, 0}}));
    world->setLuaTable(
        luaTable("{ tick = function(self, world, dt) error('tick failed') end,"
                 "  variable_tick = function(self, world, frameDelta, alpha) error('variable_tick failed') end,"
                 "  receiveMessage = function(self, world, message) error('receiveMessage failed') end }"));
    world->tick(0.02f);
    DynamicMessage message(luaTable("{}"));
    world->sendMessage(&message);
    // Put back before the vector goes out of scope, because the lambda writes to it.
    qvlb::setCallErrorReportFunction(old);
    EXPECT_THAT(journal(), ElementsAreArray({"A fixed 120", "A variable 205", "A world message"}));
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_THAT(reports[0], ::testing::HasSubstr("tick failed"));
    EXPECT_THAT(reports[1], ::testing::HasSubstr("variable_tick failed"));
    EXPECT_THAT(reports[2], ::testing::HasSubstr("receiveMessage failed"));
}

TEST_P(WorldLoop, ScriptCallbacksGetTheWorldAndTheirValues) {
    world->setLuaTable(luaTable(
        "{ tick = function(self, world, dt) record(string.format('tick %s %.4f', tostring(world ~= nil), dt)) end,"
        "  variable_tick = function(self, world, frameDelta, alpha)"
        "    record(string.format('variable_tick %.4f %.4f', frameDelta, alpha)) end,"
        "  receiveMessage = function(self, world, message) record('message ' .. message.text) end }"));
    world->tick(0.5f);
    // The frame of 0.05 s runs one step of 0.0333 s and leaves 0.0167 s, half a step, so alpha is
    // 0.5. The frame delta is the whole 0.05 s. In the first tick both were 0.
    world->tick(0.05f);
    DynamicMessage message(luaTable("{ text = 'hello' }"));
    world->sendMessage(&message);
    EXPECT_THAT(journal(), ElementsAreArray({"tick true 0.0333", "variable_tick 0.0000 0.0000", "tick true 0.0333",
                                             "variable_tick 0.0500 0.5000", "message hello"}));
}

TEST_P(WorldLoop, WorldMessagesReachTheScriptThenTheSystemsUntilOneConsumes) {
    world->setLuaTable(luaTable("{ receiveMessage = function(self, world, message) record('script') end }"));
    // No stages are needed to hear world messages. The systems are asked in the order they were
    // added, so B's answer keeps the message from C.
    auto* a = new RecordingSystem("A", {});
    auto* b = new RecordingSystem("B", {});
    auto* c = new RecordingSystem("C", {});
    b->consumesWorldMessages = true;
    for (RecordingSystem* s : {a, b, c}) world->addComponentSystem(s);
    Ping ping;
    world->sendMessage(&ping);
    EXPECT_THAT(journal(), ElementsAreArray({"script", "A world message", "B world message"}));
}

WORLD_INSTANTIATE_POOL_MODES(WorldLoop);

// The rate has a ceiling and one frame a number of steps it may run: a slow frame at
// a high rate drops what it owes past the cap, as a frame longer than 0.2 s does.
class UpdateRateBound : public WorldTest {};

TEST_P(UpdateRateBound, RatesAboveTheLimitAreRefused) {
    for (const int refused : {World::kMaxUpdatesPerSecond + 1, 300000, 2147483647}) {
        world->setUpdatesPerSecond(refused);
        EXPECT_EQ(world->getOneOverDt(), 30.0f) << refused;
    }
    // The limit itself is accepted. The refused calls before it leave the world open to a valid
    // rate, as no step has run yet.
    world->setUpdatesPerSecond(World::kMaxUpdatesPerSecond);
    EXPECT_EQ(world->getOneOverDt(), static_cast<float>(World::kMaxUpdatesPerSecond));
}

TEST_P(UpdateRateBound, OneFrameRunsAtMostTheCapOfSteps) {
    struct Row {
        int rate;
        uint32_t stepsOfALongFrame;
    };
    // The 0.2 s taken of a long frame: 200 steps at 1000 a second, 100 at 500, 20 at
    // 100, which the cap leaves alone.
    const Row rows[] = {
        {World::kMaxUpdatesPerSecond, World::kMaxStepsPerFrame}, {500, World::kMaxStepsPerFrame}, {100, 20}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rate);
        world = makeWorld();
        // Must precede the first tick, which fixes the rate.
        world->setUpdatesPerSecond(row.rate);
        // Spends the first tick, which runs one step whatever its length, so that the long frames
        // below are measured by the ordinary rule.
        world->tick(0.001f);
        ASSERT_EQ(world->getGameFrame(), 1u);
        // Repeated because steps owed past the cap, if they were kept, would show up in the second
        // and third frame.
        for (int frame = 0; frame < 3; ++frame) {
            const uint32_t before = world->getGameFrame();
            world->tick(1.0f);
            EXPECT_EQ(world->getGameFrame() - before, row.stepsOfALongFrame) << "frame " << frame;
            // Nothing carried over: less than one step is owed after the frame.
            EXPECT_LT(world->getAccumulator(), static_cast<double>(world->getDt()));
        }
    }
}

WORLD_INSTANTIATE_POOL_MODES(UpdateRateBound);

// Every rate the world does not take leaves one line naming the call: one of 0 or
// below, as one above the limit, and any rate once the first step has run.
class UpdateRateRefusal : public WorldTest {};

TEST_P(UpdateRateRefusal, EachRefusedRateLogsOneLine) {
    // The lowest int is written as a subtraction because 2147483648 does not fit an int literal.
    // The last row gives 0 after the first step and expects the message about the value, so the
    // value is checked before the question whether a step has run.
    const struct {
        int rate;
        bool afterFirstStep;
        const char* line;
    } rows[] = {
        {0, false, "World::setUpdatesPerSecond - 0 updates per second refused: the rate must be above 0"},
        {-1, false, "World::setUpdatesPerSecond - -1 updates per second refused: the rate must be above 0"},
        {-2147483647 - 1, false,
         "World::setUpdatesPerSecond - -2147483648 updates per second refused: the rate must be above 0"},
        {1001, false, "World::setUpdatesPerSecond - 1001 updates per second refused: the limit is 1000"},
        {60, true,
         "World::setUpdatesPerSecond - 60 updates per second ignored: the rate is fixed once the first step has "
         "run (it stays 30)"},
        {0, true, "World::setUpdatesPerSecond - 0 updates per second refused: the rate must be above 0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        world = makeWorld();
        if (row.afterFirstStep) {
            world->tick(0.04f);
            ASSERT_EQ(world->getGameFrame(), 1u);
        }
        // Cleared after the world was made and ticked, so that only the lines of the call below
        // are counted.
        log.clear();
        world->setUpdatesPerSecond(row.rate);
        EXPECT_EQ(log.count(row.line), 1u) << log.joined();
        // The count of the bare name catches a second line with other wording, which the full text
        // above would not match.
        EXPECT_EQ(log.count("setUpdatesPerSecond"), 1u) << log.joined();
        EXPECT_EQ(world->getOneOverDt(), 30.0f);
        EXPECT_EQ(world->getDt(), 1.0f / 30.0f);
    }
    // A rate taken says nothing.
    world = makeWorld();
    log.clear();
    world->setUpdatesPerSecond(60);
    EXPECT_FALSE(log.contains("setUpdatesPerSecond")) << log.joined();
    EXPECT_EQ(world->getOneOverDt(), 60.0f);
}

WORLD_INSTANTIATE_POOL_MODES(UpdateRateRefusal);

}  // namespace
}  // namespace engine::hydra::testing
