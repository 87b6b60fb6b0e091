#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/foundation/events.h"
#include "engine/lua/lua_state.h"
#include "engine/renderer/render_batch.h"
#include "engine/resources/resources.h"
#include "engine/scene/tests/scene_fixture.h"

namespace engine::scene_test {
namespace {

using renderer::testing::RecordingRenderer;
using ::testing::ElementsAre;

class EngineFrame : public SceneTest {
protected:
    // Journals "phase N" from every phase; with `frames`, also how many batches the
    // renderer has executed by then.
    void journalPhases(Engine& engine, bool frames) {
        for (int phase = 0; phase < Engine::kPhaseCount; ++phase)
            engine.addFrameCallback(
                phase, this,
                [this, phase, frames](Engine&, float) {
                    std::string line = "phase " + std::to_string(phase);
                    if (frames)
                        line += " (executed " + std::to_string(RecordingRenderer::current()->frames.size()) + ")";
                    journal->push_back(line);
                },
                0);
    }

    // The step each update hands to phase 0.
    std::vector<float> steps;
    void recordSteps(Engine& engine, int phase = 0) {
        engine.addFrameCallback(
            phase, &steps, [this](Engine&, float dt) { steps.push_back(dt); }, 0);
    }
};

TEST_F(EngineFrame, OneUpdateAndIdleStepRunInTheirOrder) {
    Engine engine;
    start(engine);
    journalPhases(engine, true);

    auto* game = spawnGameWithPass(engine);
    auto* ticking = new JournalActor(journal, "actor");
    ActorBase::spawn(game, ticking);
    auto* doomed = new JournalActor(journal, "doomed");
    ActorBase::spawn(game, doomed);
    // Destroyed between the tick and the render: deleted only after phase 4.
    engine.addFrameCallback(
        2, this, [doomed](Engine&, float) { doomed->destroy(); }, -1);
    auto* touch = new input::TouchEvent;
    touch->type = input::TouchEvent::TouchStart;
    ASSERT_TRUE(engine.addInputEvent(touch));
    Resources::get().defer([this] { journal->push_back("deferred deletions"); });

    clock.advance(0.016);
    engine.update();
    EXPECT_THAT(*journal,
                ElementsAre("deferred deletions", "phase 0 (executed 0)", "input game", "phase 1 (executed 0)",
                            "tick actor", "tick doomed", "phase 2 (executed 0)", "phase 3 (executed 0)", "render pass",
                            "phase 4 (executed 1)", "delete doomed", "phase 5 (executed 1)"));
    EXPECT_EQ(engine.getFrameCount(), 1u);

    journal->clear();
    clock.advance(0.001);
    engine.idleStep();
    EXPECT_THAT(*journal, ElementsAre("phase 6 (executed 1)"));
    engine.destroy();
}

TEST_F(EngineFrame, StepIsClampedAndKeepsItsPrecision) {
    Engine engine;
    clock.set(86400.0);  // a day of uptime
    start(engine);
    recordSteps(engine);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* what;
        double clockAt;  // absolute reading, or NaN
        float expected;
    };
    const Row rows[] = {
        {"a normal frame", 86400.016, 0.016f},
        {"one millisecond after a day", 86400.017, 0.001f},
        {"a stall of one second", 86401.017, 0.04f},
        {"the clock going backwards", 86400.5, 0.0f},
        {"a reading that is not a number", nan, 0.0f},
        {"the next good reading, from the last good one", 86400.52, 0.02f},
        {"no time at all", 86400.52, 0.0f},
    };
    for (const Row& row : rows) {
        clock.set(row.clockAt);
        steps.clear();
        engine.update();
        ASSERT_EQ(steps.size(), 1u) << row.what;
        EXPECT_NEAR(steps[0], row.expected, 1e-6) << row.what;
    }
    engine.destroy();
}

TEST_F(EngineFrame, IdleStepStepsTheCollectorAtItsRate) {
    Engine engine;
    start(engine);
    EXPECT_FALSE(engine.isManualGarbageCollection());

    // 50 steps a second, idle steps of 0.04 s: two per step.
    for (int i = 0; i < 3; ++i) {
        clock.advance(0.04);
        engine.idleStep();
    }
    EXPECT_EQ(engine.getGarbageCollectionSteps(), 6u);
    EXPECT_TRUE(engine.isManualGarbageCollection());

    // Steps of 0.01 s: one collector step every other idle step.
    std::vector<uint64_t> counts;
    for (int i = 0; i < 4; ++i) {
        clock.advance(0.01);
        engine.idleStep();
        counts.push_back(engine.getGarbageCollectionSteps());
    }
    EXPECT_THAT(counts, ElementsAre(6u, 7u, 7u, 8u));

    // Below one cycle a second the automatic collector takes over; back at 50 it stops again.
    engine.setLuaGcCyclesPerSecond(0);
    clock.advance(0.04);
    engine.idleStep();
    EXPECT_FALSE(engine.isManualGarbageCollection());
    EXPECT_EQ(engine.getGarbageCollectionSteps(), 8u);
    engine.setLuaGcCyclesPerSecond(50);
    clock.advance(0.04);
    engine.idleStep();
    EXPECT_TRUE(engine.isManualGarbageCollection());

    // A rate far beyond any frame rate still ends the idle step.
    engine.setLuaGcCyclesPerSecond(1000000000);
    const uint64_t before = engine.getGarbageCollectionSteps();
    clock.advance(0.04);
    engine.idleStep();
    EXPECT_GT(engine.getGarbageCollectionSteps(), before);
    EXPECT_LE(engine.getGarbageCollectionSteps() - before, 1000u);
    engine.destroy();
}

// A script that makes garbage with finalizers every frame (as a value type made
// per sprite per frame does): the hand-stepped collector keeps the heap bounded
// instead of letting it grow until the state's memory limit fails the script.
TEST_F(EngineFrame, IdleStepsKeepPaceWithScriptGarbage) {
    Engine engine;
    start(engine);
    lua::LuaState& state = lua::LuaState::instance();
    ASSERT_TRUE(state.runString("junk = function() for i = 1, 2000 do local p = newproxy(true) end end"));
    clock.advance(0.04);
    engine.idleStep();
    const size_t settled = lua::LuaState::getMemoryInUse();
    // 2000 proxies a frame, over a megabyte of garbage: without steps that keep
    // pace, 50 frames leave tens of megabytes behind, far past the bound below (and
    // more frames fail on the memory limit).
    for (int frame = 0; frame < 50; ++frame) {
        ASSERT_TRUE(state.runString("junk()"));
        clock.advance(0.04);
        engine.idleStep();
    }
    EXPECT_LT(lua::LuaState::getMemoryInUse(), settled + (size_t(4) << 20)) << settled;
    engine.destroy();
}

// The same garbage every frame beside a large live heap: at the automatic
// collector's pace a cycle would span many frames and hold the garbage of all of
// them, about half the live heap; the idle step's pace holds far less.
TEST_F(EngineFrame, IdleStepsCollectAFramesGarbageWithinAboutAFrame) {
    Engine engine;
    start(engine);
    lua::LuaState& state = lua::LuaState::instance();
    state.collectGarbage();
    const size_t empty = lua::LuaState::getMemoryInUse();
    ASSERT_TRUE(state.runString(R"lua(
        kept = {}
        for i = 1, 20000 do kept[i] = { x = i, y = i } end
        junk = function() for i = 1, 3000 do local t = {} end end
    )lua"));
    state.collectGarbage();
    const size_t live = lua::LuaState::getMemoryInUse();
    clock.advance(0.04);
    engine.idleStep();
    size_t peak = 0;
    for (int frame = 0; frame < 60; ++frame) {
        ASSERT_TRUE(state.runString("junk()"));
        if (frame >= 20) peak = std::max(peak, lua::LuaState::getMemoryInUse());
        clock.advance(0.04);
        engine.idleStep();
    }
    EXPECT_LT(peak - live, (live - empty) / 3) << "kept " << live - empty << ", peak " << peak - live;
    engine.destroy();
}

TEST_F(EngineFrame, PurgeRunsEverySecondAndCarriesTheRest) {
    Engine engine;
    start(engine);
    // 5/128 s, exact in binary: 26 steps pass 1.0 by 1/64 s, which carries.
    const double step = 0.0390625;
    std::vector<int> purgedAt;
    for (int i = 1; i <= 80; ++i) {
        auto expired = std::make_shared<NullResource>(&NullLoader::instance());
        Resources::get().track(expired);
        expired.reset();
        clock.advance(step);
        engine.idleStep();
        if (Resources::get().getTrackedCount() == 0) purgedAt.push_back(i);
    }
    // Without the carry the third purge would come at step 78.
    EXPECT_THAT(purgedAt, ElementsAre(26, 52, 77));
    engine.destroy();
}

TEST_F(EngineFrame, NothingMovesBeforeCreatedOrWhileSuspended) {
    Engine engine;
    engine.initialize();
    journalPhases(engine, false);
    engine.update();
    EXPECT_EQ(engine.getFrameCount(), 0u);
    EXPECT_TRUE(journal->empty());

    engine.created();
    ASSERT_NE(RecordingRenderer::current(), nullptr);
    EXPECT_TRUE(engine.getRenderBatch()->clearIfNothingDrawn);
    EXPECT_TRUE(log.contains("Engine::created - Installed renderer 'RecordingRenderer'"));
    clock.advance(0.02);
    engine.update();
    EXPECT_EQ(engine.getFrameCount(), 1u);

    engine.setLuaTable(
        luaTable("{ suspend = function(t, e) calls = (calls or '') .. 'suspend ' end,"
                 "  resume = function(t, e) calls = (calls or '') .. 'resume ' end }"));
    engine.addSuspendCallback(
        this,
        [this](Engine& e) {
            journal->push_back(std::string("suspend list, renderer ") + (e.getRenderer() ? "alive" : "gone"));
        },
        0);
    engine.addResumeCallback(
        this,
        [this](Engine& e) {
            journal->push_back(std::string("resume list, renderer ") + (e.getRenderer() ? "alive" : "gone"));
        },
        0);
    journal->clear();
    engine.suspend();
    engine.suspend();
    EXPECT_EQ(engine.getRenderer(), nullptr);
    EXPECT_EQ(engine.getRenderBatch(), nullptr);
    EXPECT_EQ(RecordingRenderer::current(), nullptr);
    engine.update();
    EXPECT_EQ(engine.getFrameCount(), 1u);

    // Ten seconds in the background: the first step after resuming starts near zero.
    clock.advance(10.0);
    engine.resume();
    engine.resume();
    ASSERT_NE(RecordingRenderer::current(), nullptr);
    EXPECT_TRUE(engine.getRenderBatch()->clearIfNothingDrawn);
    recordSteps(engine);
    clock.advance(0.005);
    engine.update();
    EXPECT_THAT(steps, ElementsAre(::testing::FloatNear(0.005f, 1e-6f)));
    // The suspend list runs before the renderer goes, the resume list before it comes back.
    EXPECT_THAT(*journal, ElementsAre("suspend list, renderer alive", "resume list, renderer gone", "phase 0",
                                      "phase 1", "phase 2", "phase 3", "phase 4", "phase 5"));
    lua_getglobal(L, "calls");
    EXPECT_STREQ(lua_tostring(L, -1), "suspend resume ");
    lua_pop(L, 1);
    engine.removeCallbacks(this);
    engine.destroy();
}

TEST_F(EngineFrame, CallbacksKeepPriorityOrderWhileTheyChange) {
    Engine engine;
    start(engine);
    int owners[6];
    auto add = [&](int tag, int32_t priority, std::function<void()> also = {}) {
        engine.addFrameCallback(
            0, &owners[tag],
            [this, tag, also](Engine&, float) {
                journal->push_back(std::to_string(tag));
                if (also) also();
            },
            priority);
    };
    add(0, 500);
    add(1, 10, [&] {
        // Removes one that has not run yet and itself; adds one before and one after.
        engine.removeCallbacks(&owners[3]);
        engine.removeCallbacks(&owners[1]);
        add(4, 5);
        add(5, 600);
    });
    add(2, 500);
    add(3, 500);
    engine.update();
    // 1 (priority 10) first; 0, 2, 3 share 500 in the order of adding; 3 was removed
    // before its turn; 4 went in before the running entry and waits for the next
    // frame; 5 went in behind and runs now.
    EXPECT_THAT(*journal, ElementsAre("1", "0", "2", "5"));
    journal->clear();
    engine.update();
    EXPECT_THAT(*journal, ElementsAre("4", "0", "2", "5"));
    engine.removeCallbacks(&owners[0]);
    journal->clear();
    engine.update();
    EXPECT_THAT(*journal, ElementsAre("4", "2", "5"));
    engine.destroy();
}

// The view waits for the frame before between the recording and the renderer's
// commands; another owner's removal leaves the hook, its own takes it away.
TEST_F(EngineFrame, TheBeforeDrawHookRunsAfterTheRecordingAndBeforeTheRenderer) {
    Engine engine;
    start(engine);
    spawnGameWithPass(engine);
    const int owner = 0, other = 0;
    engine.setBeforeDraw(&owner, [this] {
        journal->push_back("before draw (executed " + std::to_string(RecordingRenderer::current()->frames.size()) +
                           ")");
    });
    engine.update();
    EXPECT_THAT(*journal, ElementsAre("render pass", "before draw (executed 0)"));
    EXPECT_EQ(RecordingRenderer::current()->frames.size(), 1u);

    journal->clear();
    engine.removeBeforeDraw(&other);
    engine.update();
    EXPECT_THAT(*journal, ElementsAre("render pass", "before draw (executed 1)"));
    journal->clear();
    engine.removeBeforeDraw(&owner);
    engine.update();
    EXPECT_THAT(*journal, ElementsAre("render pass"));
    engine.destroy();
}

TEST_F(EngineFrame, RenderTargetsFirstThenPriorityAndCoveredScreenPassesSkipped) {
    Engine engine;
    start(engine);
    auto* game = new JournalGame(journal, "game");
    ActorBase::spawn(engine.getRoot(), game);
    JournalRenderable low(journal, "low", 1), covered(journal, "covered", 5), cover(journal, "cover", 3, true),
        after(journal, "after cover", 2), offscreen(journal, "offscreen", -10);
    auto target = std::make_shared<renderer::testing::TestRenderTarget>(7);
    offscreen.renderTarget = target;
    game->renderables = {&low, &covered, &cover, &after, &offscreen};
    engine.update();
    EXPECT_THAT(*journal, ElementsAre("render offscreen", "render cover", "render after cover", "render low"));
    EXPECT_TRUE(target->rendered);
    EXPECT_EQ(RecordingRenderer::current()->frames.size(), 1u);
    // A later screen pass that covers everything hides every one before it.
    journal->clear();
    low.covers = true;
    engine.update();
    EXPECT_THAT(*journal, ElementsAre("render offscreen", "render low"));
    engine.destroy();
}

TEST_F(EngineFrame, ScriptLifecycleCallbacksAndAFreshEngineAfterDestroy) {
    run("calls = {}\n"
        "function record(name) return function(t, e) calls[#calls + 1] = name .. ':' .. tostring(t == engineTable)"
        " .. ':' .. tostring(e ~= nil) end end\n"
        "engineTable = { initialize = record('initialize'), created = record('created'),"
        "  destroy = record('destroy'), suspend = function() error('broken suspend') end,"
        "  resume = record('resume') }");
    auto* engine = new Engine;
    lua_getglobal(L, "engineTable");
    engine->setLuaTable(qvlb::Table(L, luaL_ref(L, LUA_REGISTRYINDEX)));
    int addons = 0;
    evt::Event& addonsEvent = Engine::getOnInstallAddonsEvent();
    auto countAddons = [](void* counter, void* argument) { ++*static_cast<int*>(counter); };
    addonsEvent.connect(countAddons, &addons);
    start(*engine);
    addonsEvent.disconnect(countAddons, &addons);
    EXPECT_EQ(addons, 1);
    // A failing callback is reported and the step goes on.
    engine->suspend();
    EXPECT_TRUE(engine->isSuspended());
    engine->resume();
    run("assert(table.concat(calls, ' ') == 'initialize:true:true created:true:true resume:true:true',"
        " table.concat(calls, ' '))");
    engine->destroy();
    EXPECT_FALSE(lua::LuaState::instance());
    EXPECT_EQ(engine->getRoot(), nullptr);
    delete engine;

    // The same process starts again.
    ASSERT_TRUE(lua::LuaState::instance().initialize(true));
    L = lua::LuaState::instance().state;
    Engine second;
    start(second);
    auto* actor = new JournalActor(journal, "again");
    ActorBase::spawn(second.getRoot(), actor);
    clock.advance(0.01);
    second.update();
    EXPECT_EQ(actor->ticks, 1);
    second.destroy();
}

TEST_F(EngineFrame, FindGameWalksBreadthFirstAndSkipsDestroyedSubtrees) {
    Engine engine;
    start(engine);
    RootGame* root = engine.getRoot();
    root->setLabel("menu");
    auto* a = new JournalGame(journal, "a");
    ActorSpawnInfo info;
    info.label = "menu";
    ActorBase::spawn(root, a, info);
    auto* b = new Game;
    info.label = "b";
    ActorBase::spawn(root, b, info);
    auto* deep = new Game;
    info.label = "deep";
    ActorBase::spawn(a, deep, info);
    // A plain actor between two games: the inner one still registers with the outer.
    auto* holder = new ActorBase;
    ActorBase::spawn(b, holder);
    auto* inner = new JournalGame(journal, "inner");
    info.label = "inner";
    ActorBase::spawn(holder, inner, info);

    EXPECT_EQ(engine.findGameByLabel("menu"), root);
    EXPECT_EQ(engine.findGameByLabel("deep"), deep);
    EXPECT_EQ(engine.findGameByLabel("inner"), inner);
    EXPECT_EQ(engine.findGameByType(JournalGame::classInfo()), a);
    EXPECT_EQ(engine.findGameByAddress(inner), inner);
    EXPECT_EQ(engine.findGameByLabel("nothing"), nullptr);

    a->destroy();
    EXPECT_EQ(engine.findGameByLabel("deep"), nullptr);
    EXPECT_EQ(engine.findGameByType(JournalGame::classInfo()), inner);
    EXPECT_EQ(engine.findGameByAddress(deep), nullptr);
    engine.destroy();
}

TEST_F(EngineFrame, DebugVarsProvidersStaySortedAndLeaveTheEngine) {
    struct Viewer : DebugVarsViewer {
        void providersChanged(const std::vector<const DebugVarsProvider*>& providers) override {
            keys.clear();
            for (const DebugVarsProvider* p : providers) keys.push_back(p->sortKey);
            ++calls;
        }
        std::vector<int32_t> keys;
        int calls = 0;
    } viewer;
    auto engine = std::make_unique<Engine>();
    DebugVarsProvider first, second;
    first.sortKey = 20;
    second.sortKey = 10;
    engine->setDebugVarsViewer(&viewer);
    engine->addDebugVarsProvider(&first);
    engine->addDebugVarsProvider(&second);
    engine->addDebugVarsProvider(&first);
    EXPECT_THAT(viewer.keys, ElementsAre(10, 20));
    EXPECT_EQ(viewer.calls, 3);
    {
        DebugVarsProvider temporary;
        temporary.sortKey = 15;
        engine->addDebugVarsProvider(&temporary);
        EXPECT_THAT(viewer.keys, ElementsAre(10, 15, 20));
    }
    EXPECT_THAT(viewer.keys, ElementsAre(10, 20));
    engine->setDebugVarsViewer(nullptr);
    // Providers that outlive the engine forget it.
    engine.reset();
    EXPECT_EQ(first.engine, nullptr);
}

}  // namespace
}  // namespace engine::scene_test
