// Effect playback: the instance's clock, seeking, spawning and the effect actor.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/effects/tests/effects_fixture.h"

namespace engine::effects::testing {
namespace {

using V3 = Vector3<float>;

// One object moving x from 0 (frame 0) to 10 (frame 10) at 10 fps: 1 s long.
DocumentSpec moveDocument() {
    DocumentSpec spec;
    spec.objects.push_back(
        {"mover",
         0,
         true,
         "",
         {locationKey(0, V3{0, 0, 0}), locationKey(10, V3{10, 0, 0}), colorKey(10, Color<float>{3, 0.5f, 0.5f, 1})},
         {}});
    return spec;
}

class EffectPlayback : public EffectsTest {
protected:
    void TearDown() override {
        root.reset();
        EffectsTest::TearDown();
    }
    // A fresh spawned instance of the moving document.
    std::shared_ptr<qFXEffectResource> spawned() {
        auto e = loadDocument("move.qfx", moveDocument());
        EXPECT_TRUE(e);
        EXPECT_TRUE(e->spawn(root.get()));
        return e;
    }
    ActorBase* mover(const qFXEffectResource& e) { return e.getActor(e.getSharedData()->objects[0].get()); }

    std::unique_ptr<ActorBase> root = std::make_unique<ActorBase>();
};

TEST_F(EffectPlayback, FreshInstanceShowsTimeZeroUntilPlay) {
    auto e = spawned();
    mover(*e)->setLocation({5, 5, 5});
    e->advance(0.5f);
    EXPECT_EQ(e->getTime(), 0.0f);
    EXPECT_EQ(e->getDuration(), 1.0f);
    e->evaluate();
    EXPECT_EQ(mover(*e)->getLocation(), (V3{0, 0, 0}));
}

// The clock: the end is reached once, loops wrap once per step.
TEST_F(EffectPlayback, ClockTable) {
    struct Row {
        bool loops;
        float start;
        float dt;
        float time;
        bool playing;
        int ended;
    } rows[] = {
        {false, 0.9f, 0.25f, 1.0f, false, 1},
        {true, 0.9f, 0.25f, 0.15f, true, 0},
        {true, 0.0f, 2.5f, 1.5f, true, 0},
        {false, 0.2f, 0.3f, 0.5f, true, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "loops " << r.loops << " start " << r.start << " dt " << r.dt);
        root = std::make_unique<ActorBase>();
        auto e = spawned();
        int ended = 0;
        e->onEnded.connect([&](qFXEffectResource* which) {
            EXPECT_EQ(which, e.get());
            ++ended;
        });
        e->setLoops(r.loops);
        e->seek(r.start);
        e->play();
        e->advance(r.dt);
        EXPECT_NEAR(e->getTime(), r.time, 1e-6f);
        EXPECT_EQ(e->isPlaying(), r.playing);
        EXPECT_EQ(ended, r.ended);
        // The actors show the values of the new time (clamped to the last key).
        EXPECT_NEAR(mover(*e)->getLocation().x, std::min(r.time, 1.0f) * 10, 1e-4f);
    }
}

TEST_F(EffectPlayback, PlayingAnEndedEffectEndsItAgain) {
    auto e = spawned();
    int ended = 0;
    e->onEnded.connect([&](qFXEffectResource*) { ++ended; });
    e->play();
    e->advance(2.0f);
    e->play();
    e->advance(0.1f);
    EXPECT_EQ(ended, 2);
}

TEST_F(EffectPlayback, SeekBeyondEitherEndHoldsTheEndKeys) {
    auto e = spawned();
    struct Row {
        float t;
        float x;
    } rows[] = {{-3.0f, 0.0f}, {0.5f, 5.0f}, {7.0f, 10.0f}, {NAN, 0.0f}};
    for (const Row& r : rows) {
        e->seek(r.t);
        EXPECT_FLOAT_EQ(mover(*e)->getLocation().x, r.x) << r.t;
        EXPECT_FALSE(e->isPlaying());
    }
    // Colour keys above 1 sample as 1.
    e->seek(1.0f);
    EXPECT_EQ(mover(*e)->getColor().r, 1.0f);
}

TEST_F(EffectPlayback, StopRewindsAtOnce) {
    auto e = spawned();
    e->play();
    e->advance(0.5f);
    EXPECT_FLOAT_EQ(mover(*e)->getLocation().x, 5.0f);
    e->stop();
    EXPECT_FALSE(e->isPlaying());
    EXPECT_EQ(e->getTime(), 0.0f);
    EXPECT_EQ(mover(*e)->getLocation(), (V3{0, 0, 0}));
}

TEST_F(EffectPlayback, SecondSpawnIsRefused) {
    auto e = spawned();
    const size_t children = root->getChildren().size();
    EXPECT_EQ(e->spawn(root.get()), nullptr);
    EXPECT_TRUE(log.contains("qFXEffectResource::spawn - This resource cannot spawn more than one effect."));
    EXPECT_EQ(root->getChildren().size(), children);
}

// A disabled sprite becomes a plain actor whose children still spawn; an enabled
// one without its image is a sprite without texture.
TEST_F(EffectPlayback, SpawnMirrorsTheObjectTree) {
    put("effect/img/a.tex", "x");
    DocumentSpec spec;
    ObjectSpec grandchild{"g", 0, true, "", {}, {}};
    spec.objects.push_back({"disabled", 1, false, "a.tex", {}, {grandchild}});
    spec.objects.push_back({"sprite", 1, true, "a.tex", {}, {}});
    spec.objects.push_back({"missing", 1, true, "none.tex", {}, {}});
    auto e = loadDocument("tree.qfx", spec);
    ASSERT_TRUE(e);
    ActorBase* effectRoot = e->spawn(root.get());
    ASSERT_TRUE(qFXRootActor::exactCast(effectRoot));
    const auto& objects = e->getSharedData()->objects;
    ActorBase* disabled = e->getActor(objects[0].get());
    EXPECT_TRUE(disabled && ActorBase::exactCast(disabled));
    ASSERT_EQ(disabled->getChildren().size(), 1u);
    EXPECT_EQ(e->getActor(objects[0]->children[0].get()), disabled->getChildren()[0]);
    auto* sprite = SpriteActor::exactCast(e->getActor(objects[1].get()));
    ASSERT_TRUE(sprite);
    EXPECT_EQ(sprite->getSize(), (Vector2<float>{16, 8}));
    auto* missing = SpriteActor::exactCast(e->getActor(objects[2].get()));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->getSize(), (Vector2<float>{0, 0}));
    EXPECT_TRUE(log.contains("qFXEffectResource::spawnChild - Child texture was not loaded!"));
}

TEST_F(EffectPlayback, RootActorKeepsItsEffectAndAdvancesIt) {
    std::weak_ptr<qFXEffectResource> weak;
    ActorBase* effectRoot = nullptr;
    {
        auto e = spawned();
        weak = e;
        effectRoot = root->getChildren().back();
        e->play();
    }
    ASSERT_FALSE(weak.expired());
    effectRoot->tick(0.25f);
    EXPECT_FLOAT_EQ(weak.lock()->getTime(), 0.25f);
    root.reset();
    EXPECT_TRUE(weak.expired());
}

// Actors destroyed on their own are skipped, not written.
TEST_F(EffectPlayback, DeletedSpawnedActorsAreSkipped) {
    auto e = spawned();
    ActorBase* effectRoot = root->getChildren().back();
    ActorBase* actor = mover(*e);
    actor->destroy();
    purgeDestroyed(effectRoot);
    EXPECT_EQ(mover(*e), nullptr);
    e->seek(0.5f);
    e->play();
    e->advance(0.1f);
}

TEST_F(EffectPlayback, EffectActorForwardsAndReportsTheEnd) {
    put("move.qfx", writeEffectDocument(moveDocument()));
    auto* actor = new EffectActor();
    ASSERT_TRUE(ActorBase::spawn(root.get(), actor));
    actor->setEffectByURI(URI("data://absent.qfx"));
    EXPECT_FALSE(actor->getEffect());
    actor->setEffectByURI(URI("data://move.qfx"));
    ASSERT_TRUE(actor->getEffect());
    std::vector<EffectActor*> ends;
    actor->setOnEffectEnd([&](EffectActor* a) { ends.push_back(a); });
    actor->setLooping(true);
    EXPECT_TRUE(actor->isLooping());
    actor->setLooping(false);
    actor->play();
    actor->seek(0.5f);
    EXPECT_FLOAT_EQ(actor->getEffect()->getTime(), 0.5f);
    actor->getEffect()->advance(0.6f);
    EXPECT_EQ(ends, std::vector<EffectActor*>{actor});
    // A second effect leaves the first one's actors; both report here.
    auto first = actor->getEffect();
    actor->setEffectByURI(URI("data://move.qfx"));
    EXPECT_NE(actor->getEffect(), first);
    EXPECT_EQ(actor->getChildren().size(), 2u);
    first->play();
    first->advance(0.1f);
    EXPECT_EQ(ends.size(), 2u);
}

// An effect that outlives its effect actor (a script holds it) ends without
// calling the deleted actor.
TEST_F(EffectPlayback, DeletedEffectActorIsNotCalled) {
    put("move.qfx", writeEffectDocument(moveDocument()));
    auto other = load("data://move.qfx");
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->spawn(root.get()));
    int calls = 0;
    {
        auto* actor = new EffectActor();
        ASSERT_TRUE(ActorBase::spawn(root.get(), actor));
        actor->setOnEffectEnd([&](EffectActor*) { ++calls; });
        // Already spawned elsewhere: the refusal is logged, the hook is made.
        actor->setEffect(other);
        EXPECT_TRUE(log.contains("cannot spawn more than one effect"));
        EXPECT_TRUE(other->onEnded.connected());
        actor->destroy();
        purgeDestroyed(root.get());
    }
    EXPECT_FALSE(other->onEnded.connected());
    other->play();
    other->advance(5.0f);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(other->isPlaying());
}

// The end callback may drop the last reference to the instance it came from.
TEST_F(EffectPlayback, EndCallbackMayReleaseTheInstance) {
    auto holder = std::make_shared<std::shared_ptr<qFXEffectResource>>();
    put("move.qfx", writeEffectDocument(moveDocument()));
    *holder = load("data://move.qfx");
    ASSERT_TRUE(*holder);
    qFXEffectResource* raw = holder->get();
    raw->onEnded.connect([holder](qFXEffectResource*) { holder->reset(); });
    raw->play();
    raw->advance(2.0f);
    EXPECT_FALSE(*holder);
}

// An effect of n frames played in steps of its own frame (or of a whole fraction of
// it) ends on the n-th frame's last step; a float clock ran some a step longer (7
// frames at 24 a second took 8). Looping, the next pass begins where the last
// ended, so the ends keep their spacing.
class TimedActionStepsOfEffects : public EffectPlayback {};

TEST_F(TimedActionStepsOfEffects, AWholeNumberOfFramesEndsOnItsLastStep) {
    struct Row {
        int fps;
        int frames;
        int stepsPerSecond;
        int steps;
    };
    const Row rows[] = {{24, 7, 24, 7}, {24, 20, 60, 50}, {30, 15, 30, 15}, {25, 9, 50, 18}, {10, 10, 60, 60}};
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << row.frames << " frames at " << row.fps << ", " << row.stepsPerSecond << " steps a second");
        DocumentSpec spec = moveDocument();
        spec.fps = row.fps;
        spec.frameCount = row.frames;
        for (bool loops : {false, true}) {
            root = std::make_unique<ActorBase>();
            auto e = loadDocument("steps" + std::to_string(n++) + ".qfx", spec);
            ASSERT_TRUE(e && e->spawn(root.get()));
            std::vector<int> ends;
            int step = 0;
            e->onEnded.connect([&](qFXEffectResource*) { ends.push_back(step); });
            e->setLoops(loops);
            e->play();
            const float dt = 1.0f / static_cast<float>(row.stepsPerSecond);
            for (step = 1; step <= 3 * row.steps; ++step) {
                const float before = e->getTime();
                e->advance(dt);
                // A loop's pass ends where the time wraps.
                if (loops && e->getTime() < before) ends.push_back(step);
            }
            const std::vector<int> expected =
                loops ? std::vector<int>{row.steps, 2 * row.steps, 3 * row.steps} : std::vector<int>{row.steps};
            EXPECT_EQ(ends, expected) << (loops ? "looping" : "once");
        }
    }
}

}  // namespace
}  // namespace engine::effects::testing
