// Skeletons in a world: playback and its messages, text events across steps and
// loops, freeing of controls, scratch poses, attachments and the script behaviour
// (SkeletonSystem); poses, boxes, visibility and palettes of skeleton rendering
// without GL (SkeletonRender).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "bench/allocation_counter.h"
#include "engine/files/files.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/resources/resources.h"
#include "engine/world/core/game_object.h"
#include "engine/world/skeleton/skeleton_component.h"
#include "engine/world/skeleton/skeleton_render.h"
#include "engine/world/skeleton/skeleton_resource.h"
#include "engine/world/tests/render_fixture.h"

namespace engine::hydra::testing {
namespace {

using namespace anim::kit;

// Journals the three animation messages its object gets, then runs its action.
class AnimationWatcher : public Component {
    ENGINE_CLASS(AnimationWatcher)
public:
    // An object may carry several watchers, since the class is not limited to one per object.
    static constexpr bool kUniqueComponent = false;
    static void registerMessageHandlers(MessageHandlerList& records) {
        addMessageHandler<&AnimationWatcher::onStarted>(records);
        addMessageHandler<&AnimationWatcher::onStopped>(records);
        addMessageHandler<&AnimationWatcher::onEvent>(records);
    }
    void onStarted(const SkeletonComponent_onAnimationStarted& m) { seen("started " + m.animationName); }
    void onStopped(const SkeletonComponent_onAnimationStopped& m) { seen("stopped " + m.animationName); }
    void onEvent(const SkeletonComponent_onAnimationEvent& m) { seen("event " + m.animationName + " " + m.text); }
    // The line is journaled before the action runs, because the action may destroy the object that
    // owns this watcher. Nothing here touches a member after the action returns; keep it that way.
    void seen(const std::string& line) {
        record(line);
        if (action) action(*this);
    }
    // Empty by default, in which case the watcher only journals. A test sets it after the watcher
    // has been added, and it then runs on each message received, not just the first.
    std::function<void(AnimationWatcher&)> action;
};

}  // namespace
}  // namespace engine::hydra::testing

// The macro is used at global scope with full names, which is why both namespaces are closed above
// and reopened below. The unnamed namespace does not hide the class here, as this is the same
// translation unit.
WORLD_CLASS_IMPL(engine::hydra::testing::AnimationWatcher, engine::hydra::Component)

namespace engine::hydra::testing {
namespace {

constexpr float kPi = 3.14159265f;

// One fixture serves the four suites of this document; each suite is an alias of it, so that the
// tests are grouped by name but share the same world setup and helpers.
class SkeletonWorld : public RenderWorldTest {
protected:
    void SetUp() override {
        RenderWorldTest::SetUp();
        // The script scheme of the Lua fixture, and the generated skeleton files.
        Files::Manifest manifest;
        manifest.addScheme({"lua", scripts.path(), "rw", false, {}});
        manifest.addScheme({"skel", std::string(ENGINE_SKELETON_FIXTURES), "rw", false, {}});
        Files::instance().applyManifest(manifest);
        // The watcher type is registered with the default system first, since skeleton() adds a
        // watcher to each object it makes.
        world->getComponentSystem<DefaultComponentSystem>()->addComponentType(AnimationWatcher::s_classInfo);
        skeletons =
            static_cast<SkeletonComponentSystem*>(world->addComponentSystem(SkeletonComponentSystem::s_classInfo));
        ASSERT_NE(skeletons, nullptr);
    }
    void TearDown() override {
        // The world comes down before the resources do, so components that refer to a skeleton
        // resource are torn down while the resource system still exists.
        RenderWorldTest::TearDown();
        Resources::shutdown();
    }

    static std::shared_ptr<SkeletonResource> loadSkeleton(const std::string& name) {
        // The log is captured during the load only to be printed with the failure, so that a
        // missing or broken file shows its reason in the test output.
        engine::testing::LogCapture log;
        auto resource = SkeletonResource::fastCastShared(Resources::get().load(URI("skel://" + name), nullptr, true));
        EXPECT_TRUE(resource) << log.joined();
        return resource;
    }
    // An object with a skeleton of the file and a watcher.
    SkeletonComponent* skeleton(const std::string& label, const std::string& file = "arm.gr2") {
        GameObject* object = makeObject(label);
        auto resource = loadSkeleton(file);
        EXPECT_TRUE(resource) << file;
        // The component receives a raw pointer as its initial data; the local shared pointer keeps
        // the resource alive for the duration of the call.
        auto* component = object->addComponent<SkeletonComponent>(resource.get());
        object->addComponent<AnimationWatcher>();
        return component;
    }
    // Stage 50 with `dt`, then 55: the clocks, then the messages.
    void stepSkeletons(float dt) {
        // Messages raised while the clocks move at stage 50 wait until stage 55, so a test that
        // wants to see them in the journal needs both calls, in this order.
        skeletons->fixedTick(50, dt);
        skeletons->fixedTick(55, dt);
    }
    // Counts by walking the model instance's own list. A completed control that has not been freed
    // yet may still be in it, which is why tests run stage 150 before they compare the count.
    static int controlCount(const SkeletonComponent& component) {
        int n = 0;
        KitModelInstance* model = component.getInstance()->getModelInstance();
        for (auto* b = kitModelControlsBegin(model); b != kitModelControlsEnd(model); b = kitModelControlsNext(b)) ++n;
        return n;
    }

    SkeletonComponentSystem* skeletons = nullptr;
};

using SkeletonSystem = SkeletonWorld;

// Each row sets the clock to `from`, settles, then advances by `to - from`. From 0.6 to 1.2 passes
// "end" at 0.9 and then "start" at 1.1, the 0.1 entry of the second loop, so the journal must hold
// them in that order.
TEST_P(SkeletonSystem, TextEventsFireOnceBetweenStepsAndAgainAfterALoop) {
    // The swing's entries: "start" 0.1, "peak" 0.5, "end" 0.9; it lasts 1 s.
    const struct {
        const char* name;
        float from, to;
        std::vector<std::string> events;
    } rows[] = {
        {"within a loop", 0.4f, 0.6f, {"event swing peak"}},
        {"across the wrap", 0.6f, 1.2f, {"event swing end", "event swing start"}},
        {"nothing left before the wrap", 0.95f, 1.2f, {"event swing start"}},
        {"an entry on the step fires once", 0.5f, 0.5f, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SkeletonComponent* arm = skeleton(row.name);
        ASSERT_TRUE(arm->play("swing"));
        arm->getInstance()->setClock(row.from);
        // A step of zero length delivers the started message and the events that the jump of the
        // clock passed over. Clearing the journal afterwards leaves only what the measured step
        // produces.
        stepSkeletons(0);
        journal().clear();
        // In the last row this step is also zero long, with the clock resting on "peak" at 0.5.
        // The entry belongs to the step before, so nothing may be added.
        stepSkeletons(row.to - row.from);
        EXPECT_EQ(journal(), row.events);
        arm->getOwner()->destroy();
        skeletons->fixedTick(150, 0);
    }
}

// Follows one control from play() to its release: one started message, one stopped message after
// its single loop, then an empty control list and nothing left waiting to be freed.
TEST_P(SkeletonSystem, PlayStartsOnceAndACompletedControlStopsOnce) {
    SkeletonComponent* arm = skeleton("arm");
    ASSERT_TRUE(arm->play("idle", 1));
    EXPECT_TRUE(arm->isPlaying("idle"));
    EXPECT_FALSE(arm->isPlaying("swing"));
    stepSkeletons(0.25f);
    EXPECT_EQ(journal(), (std::vector<std::string>{"started idle"}));
    // Ten more quarter seconds make 2.75 s in all, enough for the single loop of "idle" to end
    // with steps to spare. The spare steps show that the stopped message is not repeated.
    for (int i = 0; i < 10; ++i) {
        stepSkeletons(0.25f);
        skeletons->fixedTick(150, 0.25f);
    }
    EXPECT_EQ(journal(), (std::vector<std::string>{"started idle", "stopped idle"}));
    EXPECT_FALSE(arm->isPlaying("idle"));
    EXPECT_EQ(controlCount(*arm), 0);
    // Completed controls are released at stage 150; a count above zero would mean that some state
    // is still queued there.
    EXPECT_EQ(skeletons->getFreeCount(), 0u);
}

// An unknown name, a speed that is NaN or negative and a weight that is NaN are refused. A speed
// of zero and a negative loop count are accepted, so the six rows leave two controls.
TEST_P(SkeletonSystem, PlayRefusesWhatItCannotPlay) {
    SkeletonComponent* arm = skeleton("arm");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        int loops;
        float speed, weight;
        bool played;
    } rows[] = {
        {"nope", 0, 1, 1, false},    {"swing", 0, nan, 1, false}, {"swing", 0, -1, 1, false},
        {"swing", 0, 1, nan, false}, {"swing", 0, 0, 1, true},    {"swing", -5, 1, 1, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " loops " + std::to_string(row.loops) + " speed " +
                     std::to_string(row.speed) + " weight " + std::to_string(row.weight));
        // The result alone is not enough: the count after the loop also shows that a refused call
        // leaves no control behind.
        EXPECT_EQ(arm->play(row.name, row.loops, row.speed, row.weight), row.played);
    }
    EXPECT_EQ(controlCount(*arm), 2);
    // A loop count below 0 plays once: only that control completes.
    for (int i = 0; i < 6; ++i) {
        // Six steps of 0.25 s make 1.5 s, past the 1 s length of "swing". The control with speed 0
        // never advances, so it is the one that remains.
        stepSkeletons(0.25f);
        skeletons->fixedTick(150, 0.25f);
    }
    EXPECT_EQ(controlCount(*arm), 1);
    // A component without a skeleton plays nothing.
    GameObject* bare = makeObject("bare");
    // Without initial data the component has no skeleton, and play() has to report failure rather
    // than reach for an instance.
    EXPECT_FALSE(bare->addComponent<SkeletonComponent>()->play("swing"));
}

// Stopping goes by animation name and reaches each control that plays it. Two controls of "swing"
// give two stopped messages, while "idle" plays on until stopAll().
TEST_P(SkeletonSystem, StopCompletesEveryControlOfTheAnimationOnce) {
    SkeletonComponent* arm = skeleton("arm");
    ASSERT_TRUE(arm->play("swing"));
    ASSERT_TRUE(arm->play("swing"));
    ASSERT_TRUE(arm->play("idle"));
    // Delivers the three started messages, so that the journal compared at the end holds stopped
    // messages only.
    stepSkeletons(0);
    journal().clear();
    arm->stop("swing");
    // The second call finds both controls already completed and must add no further messages. The
    // two "stopped swing" lines come from the two controls, not from the two calls.
    arm->stop("swing");
    EXPECT_FALSE(arm->isPlaying("swing"));
    EXPECT_TRUE(arm->isPlaying("idle"));
    stepSkeletons(0.1f);
    skeletons->fixedTick(150, 0);
    // Only "idle" is still playing here, so this adds one message and does not report "swing"
    // again.
    arm->stopAll();
    stepSkeletons(0.1f);
    skeletons->fixedTick(150, 0);
    EXPECT_EQ(journal(), (std::vector<std::string>{"stopped swing", "stopped swing", "stopped idle"}));
    EXPECT_EQ(controlCount(*arm), 0);
}

TEST_P(SkeletonSystem, ControlsOfADestroyedComponentAreFreedAndItsMessagesDropped) {
    SkeletonComponent* arm = skeleton("arm");
    // Names alternate and the loop count runs through 0, 1 and 2, so endless and finite controls
    // of both animations are waiting when the object goes. No step runs in between, which keeps
    // the started messages undelivered.
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(arm->play(i % 2 ? "swing" : "idle", i % 3));
    // Ten thousand started messages wait; the component goes first.
    arm->getOwner()->destroy();
    // The states wait for the stage 150 after the flush that destroyed the component.
    world->tick(world->getDt());
    world->tick(world->getDt());
    // The watcher sits on the same destroyed object; an entry here would mean a message was
    // delivered after its sender and receiver were due to go.
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(skeletons->getFreeCount(), 0u);
    EXPECT_EQ(skeletons->getSkeletonCount(), 0u);
    EXPECT_TRUE(skeletons->getPending().empty());
}

// The action runs in the middle of message delivery, with a second started message still queued
// behind the first. The delivery loop must therefore cope with the component, its object or its
// controls changing under it.
TEST_P(SkeletonSystem, HandlersThatDestroyOrStopInsideACallbackAreSafe) {
    const struct {
        const char* name;
        std::function<void(AnimationWatcher&)> action;
    } rows[] = {
        {"destroy the object", [](AnimationWatcher& w) { w.getOwner()->destroy(); }},
        {"remove the skeleton",
         [](AnimationWatcher& w) {
             // The lookup is checked because the action runs for each message the watcher gets,
             // and an earlier run may already have removed the component.
             if (auto* s = w.getOwner()->getComponent<SkeletonComponent>()) s->destroy();
         }},
        {"stop everything",
         [](AnimationWatcher& w) {
             if (auto* s = w.getOwner()->getComponent<SkeletonComponent>()) s->stopAll();
         }},
        {"remove the render component",
         [](AnimationWatcher& w) {
             // This row keeps the skeleton playing, so later messages arrive after the render
             // component is gone and the lookup then finds nothing.
             if (auto* r = w.getOwner()->getComponent<SkeletonRenderComponent>()) r->destroy();
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        journal().clear();
        SkeletonComponent* arm = skeleton(row.name);
        // The render component is there for the last row, but the other rows carry it too, so
        // destroying the object or its skeleton also happens with a drawn skeleton.
        arm->getOwner()->addComponent<SkeletonRenderComponent>();
        arm->getOwner()->getComponent<AnimationWatcher>()->action = row.action;
        ASSERT_TRUE(arm->play("swing"));
        ASSERT_TRUE(arm->play("idle"));
        // Just short of the end of the 1 s loop, so that the ticks below carry "swing" over its
        // wrap while the actions run.
        arm->getInstance()->setClock(0.95f);
        // Two started messages and an event each step: the first handler acts.
        for (int i = 0; i < 40; ++i) world->tick(world->getDt());
        ASSERT_FALSE(journal().empty());
        EXPECT_EQ(journal().front(), "started swing");
        const std::string name = row.name;
        // Once the sender is gone, the second started message and the later events must be
        // dropped, which leaves exactly the one line that triggered the action. The other two rows
        // may journal more.
        if (name == "destroy the object" || name == "remove the skeleton") {
            EXPECT_EQ(journal().size(), 1u);
        }
    }
    world->tick(world->getDt());
    EXPECT_EQ(skeletons->getFreeCount(), 0u);
}

// The scratch poses are shared by the system's skeletons, so their capacity follows the largest
// bone count seen: 20, then 35, and still 35 after the large one is destroyed and a small one is
// added.
TEST_P(SkeletonSystem, ScratchPosesGrowToTheLargestSkeletonAndNeverShrink) {
    skeleton("small", "chain20.gr2");
    // The capacity is already there after the component is added, before any step has run.
    EXPECT_EQ(skeletons->getScratchCapacity(), 20);
    SkeletonComponent* large = skeleton("large", "chain35.gr2");
    EXPECT_EQ(skeletons->getScratchCapacity(), 35);
    large->getOwner()->destroy();
    world->tick(world->getDt());
    EXPECT_EQ(skeletons->getScratchCapacity(), 35);
    skeleton("again", "chain20.gr2");
    EXPECT_EQ(skeletons->getScratchCapacity(), 35);
}

// Two hundred chains of 256 bones are stepped and posed with the allocation counter unchanged,
// which holds only if all of them work in the shared scratch.
TEST_P(SkeletonSystem, TwoHundredLargeSkeletonsStepWithoutAllocating) {
    for (int i = 0; i < 200; ++i) {
        SkeletonComponent* chain = skeleton("chain" + std::to_string(i), "chain256.gr2");
        chain->getOwner()->addComponent<SkeletonRenderComponent>();
        ASSERT_TRUE(chain->play("wave"));
    }
    EXPECT_EQ(skeletons->getScratchCapacity(), 256);
    // Two full ticks come first, so that the started messages are delivered and buffers reach
    // their size before the counter is read.
    world->tick(world->getDt());
    world->tick(world->getDt());
    const long before = bench::allocationCount();
    for (int i = 0; i < 3; ++i) {
        // The stages are called on the skeleton system directly rather than through world->tick(),
        // so allocations by other systems do not enter the count.
        skeletons->fixedTick(50, world->getDt());
        skeletons->fixedTick(55, world->getDt());
        skeletons->fixedTick(150, world->getDt());
        skeletons->variableTick(241, world->getDt(), 0.5f);
    }
    EXPECT_EQ(bench::allocationCount(), before);
    EXPECT_EQ(skeletons->getScratchCapacity(), 256);
}

TEST_P(SkeletonSystem, AnAttachmentFollowsItsBoneAndOutlivesItsTarget) {
    // "wave" turns Bone1 of the chain by 6 degrees at 0.5 s; Bone2 sits 0.5 along it.
    SkeletonComponent* chain = skeleton("chain", "chain20.gr2");
    ASSERT_TRUE(chain->play("wave"));
    GameObject* follower = makeObject("follower");
    follower->getTransform()->local.position = {7, 7, 7};
    auto* attachment = follower->addComponent<SkeletonAttachmentComponent>();

    // Unset (a bone the skeleton lacks): the transform stays.
    EXPECT_TRUE(attachment->setTarget(chain->getGameObject(), "Hand", {0, 0, 0}));
    EXPECT_FALSE(attachment->bone);
    world->tick(world->getDt());
    EXPECT_EQ(follower->getTransform()->local.position, (Vector3<float>{7, 7, 7}));

    ASSERT_TRUE(attachment->setTarget(chain->getGameObject(), "Bone2", {1, 0, 0}));
    EXPECT_EQ(attachment->bone, 2);
    chain->getInstance()->setClock(0.5f);
    // A zero step places the follower for exactly 0.5 s; a longer one would move the clock past
    // the time that the expected values are worked out for.
    skeletons->fixedTick(50, 0);
    const float a = 6 * kPi / 180;
    // With a of 6 degrees, 0.5 sin a is 0.0523 and 0.5 cos a is 0.4973, which gives (0.9477,
    // 0.9973, 0). The offset of 1 along x is added unturned; turned with the bone it would add
    // only 0.9945.
    const Vector3<float> expected{-0.5f * std::sin(a) + 1, 0.5f + 0.5f * std::cos(a), 0};
    const Vector3<float> p = follower->getTransform()->local.position;
    EXPECT_NEAR(p.x, expected.x, 1e-4f);
    EXPECT_NEAR(p.y, expected.y, 1e-4f);
    EXPECT_NEAR(p.z, expected.z, 1e-4f);
    const Vector3<float> bone = chain->getBoneWorldPosition(2);
    // The same position through the other route: the bone's world position plus the offset must
    // agree with the follower, to a tighter tolerance than the computed value.
    EXPECT_NEAR(bone.x + 1, p.x, 1e-5f);

    // The target goes: the attachment keeps the instance (its controls freed) and
    // follows its rest pose.
    chain->getOwner()->destroy();
    for (int i = 0; i < 3; ++i) world->tick(world->getDt());
    // In the rest pose Bone2 stands straight above the root at (0, 1, 0); with the offset the
    // follower comes to (1, 1, 0).
    EXPECT_NEAR(follower->getTransform()->local.position.x, 1, 1e-4f);
    EXPECT_NEAR(follower->getTransform()->local.position.y, 1, 1e-4f);
    follower->destroy();
    world->tick(world->getDt());
    // The attachment outlived its target but not its own object; a count above zero would mean
    // that it is still registered and keeps the instance alive.
    EXPECT_EQ(skeletons->getAttachmentCount(), 0u);
}

TEST_P(SkeletonSystem, TheScriptBehaviourGetsTheThreeCallbacksWithoutAnAttachedFunction) {
    SkeletonComponent* arm = skeleton("arm");
    qvlb::Table script = luaTable(R"({
        onAnimationStarted = function(self, m) record("started") end,
        onAnimationStopped = function(self, m) record("stopped") end,
        onAnimationEvent = function(self, m) record("event") end,
    })");
    LuaTableInitialData data(script);
    ASSERT_TRUE(arm->getOwner()->addComponent<SkeletonLuaBehavior>(&data));
    ASSERT_TRUE(arm->play("swing", 1));
    // The step from 0.45 to 0.55 crosses only "peak" at 0.5. The second event expected below is
    // "start" at 0.1, which this jump of the clock passed over.
    arm->getInstance()->setClock(0.45f);
    stepSkeletons(0.1f);
    // The stop is reported by the next step, at a clock of 0.65 at most, before "end" at 0.9, so
    // no third event joins the list.
    arm->stop("swing");
    stepSkeletons(0.1f);
    std::vector<std::string> lua;
    // The script's lines are single words; the watcher's name the animation.
    for (const std::string& line : journal())
        if (line.find(' ') == std::string::npos) lua.push_back(line);
    EXPECT_EQ(lua, (std::vector<std::string>{"started", "event", "event", "stopped"}));
}

TEST_P(SkeletonSystem, TheLuaTableFormLoadsAndPlays) {
    GameObject* object = makeObject("data");
    object->addComponent<AnimationWatcher>();
    LuaTableInitialData data(luaTable(R"({skeleton = "skel://arm.gr2", play = {name = "swing", loop = 0}})"));
    // Adding by class info returns the base type, hence the cast. The instance is checked as well,
    // because a component without a skeleton is a valid result too.
    auto* arm = static_cast<SkeletonComponent*>(object->addComponent(SkeletonComponent::s_classInfo, &data));
    ASSERT_TRUE(arm && arm->getInstance());
    // The `play` entry of the table takes effect while the component is being added; no step has
    // run yet.
    EXPECT_TRUE(arm->isPlaying("swing"));
    EXPECT_EQ(arm->getBoneCount(), 3);
    EXPECT_EQ(arm->getBoneIndex("Lower"), 2);
    EXPECT_EQ(arm->getBoneIndex("nope"), -1);
}

WORLD_INSTANTIATE_POOL_MODES(SkeletonSystem);

// --- Rendering ------------------------------------------------------------------------

using SkeletonRender = SkeletonWorld;

// Call this only on a finished skeleton component: a render component that is added before its
// skeleton stays undrawable.
SkeletonRenderComponent* drawn(SkeletonComponent* skeleton) {
    return skeleton->getOwner()->addComponent<SkeletonRenderComponent>();
}

// The pose a render component's instance has now, sampled here with the node's
// matrix as offset.
struct PoseOf {
    PoseOf(SkeletonRenderComponent& render, int bones) : local(kitNewLocalPose(bones)), world(kitNewWorldPose(bones)) {
        float offset[16];
        // With the node's matrix as the root offset, the composites come out in world space and
        // can be compared with the draw records directly.
        kitMatrixFromEngine(RenderComponentSystem::nodeOf(render)->matrix, offset);
        kitSampleAndBuildWorldPose(render.getInstance()->getModelInstance(), bones, offset, local, world);
    }
    ~PoseOf() {
        kitFreeLocalPose(local);
        kitFreeWorldPose(world);
    }
    // The destructor frees both poses, so a copy would free them twice.
    PoseOf(const PoseOf&) = delete;
    PoseOf& operator=(const PoseOf&) = delete;
    // Composites lie one after another, 16 floats per bone; bone 2 starts at float 32.
    const float* composite(int bone) const { return kitGetWorldPoseComposite4x4Array(world) + 16 * bone; }

    KitLocalPose* local;
    KitWorldPose* world;
};

TEST_P(SkeletonRender, AlphaZeroDrawsThePoseOneFixedStepEarlier) {
    SkeletonComponent* arm = skeleton("arm");
    SkeletonRenderComponent* render = drawn(arm);
    ASSERT_TRUE(render->isRenderable());
    ASSERT_TRUE(arm->play("swing"));
    // The ticks bring the clock into the part where the hand is moving, so that two poses one step
    // apart differ.
    for (int i = 0; i < 9; ++i) world->tick(world->getDt());
    ASSERT_EQ(render->rigidDraws.size(), 1u);
    ASSERT_EQ(render->deformableDraws.size(), 2u);
    auto* sub = skeletons->getRenderSubSystem();
    // Returns a copy of the 16 floats, because updatePoses() writes the next pose into the same
    // storage.
    auto hand = [&] { return std::vector<float>(render->rigidDraws[0].matrices, render->rigidDraws[0].matrices + 16); };
    sub->updatePoses(0);
    const auto atZero = hand();
    sub->updatePoses(1);
    const auto atOne = hand();
    // Without this check the comparison below would also pass if the pose never changed.
    EXPECT_NE(atZero, atOne);
    const float clock = arm->getInstance()->getClock();
    // The drawn time is the clock less (1 - alpha) steps. A clock set back by one step and drawn
    // at alpha 1 is therefore the same moment as alpha 0 at the original clock.
    arm->getInstance()->setClock(clock - world->getDt());
    sub->updatePoses(1);
    const auto earlier = hand();
    arm->getInstance()->setClock(clock);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(atZero[size_t(i)], earlier[size_t(i)], 1e-5f) << i;
}

// An instance with a pose of its own (a ragdoll writes it) is drawn in that pose,
// not in its controls' one: the hand's matrix is its bone's composite under the
// object's transform.
TEST_P(SkeletonRender, AnInstanceWithItsOwnPoseIsDrawnInIt) {
    SkeletonComponent* arm = skeleton("arm");
    arm->getOwner()->getTransform()->local.position = {3, 0, 0};
    SkeletonRenderComponent* render = drawn(arm);
    ASSERT_TRUE(arm->play("swing"));
    for (int i = 0; i < 9; ++i) world->tick(world->getDt());
    SkeletonResourceInstance& instance = *arm->getInstance();
    KitWorldPose* own = instance.ownWorldPose();
    // The forearm's bone moved by (0.5, -0.25) in the skeleton's space.
    float* lower = kitGetWorldPose4x4Array(own) + 16 * 2;
    lower[12] += 0.5f;
    lower[13] -= 0.25f;
    // The composites are derived from the world matrices. Without this call they would still
    // describe the pose from before the two edits.
    instance.rebuildComposites();
    ASSERT_EQ(render->rigidDraws.size(), 1u);
    ASSERT_EQ(render->rigidDraws[0].subMesh->firstBone(), 2);
    skeletons->getRenderSubSystem()->updatePoses(0.5f);
    const float* composite = kitGetWorldPoseComposite4x4Array(own) + 16 * 2;
    const float* hand = render->rigidDraws[0].matrices;
    // The object is only moved, not turned or scaled, so the first twelve floats equal the
    // composite's and just the x translation differs, by 3.
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(hand[i], composite[i], 1e-5f) << i;
    EXPECT_NEAR(hand[12], composite[12] + 3, 1e-5f);
    EXPECT_NEAR(hand[13], composite[13], 1e-5f);
    // Further steps move the clock, not what is drawn.
    world->tick(world->getDt());
    skeletons->getRenderSubSystem()->updatePoses(1);
    // A tick has advanced the controls and alpha has changed, yet the matrix must stay the same,
    // since neither plays a part once the instance has its own pose.
    EXPECT_NEAR(render->rigidDraws[0].matrices[12], composite[12] + 3, 1e-5f);
}

TEST_P(SkeletonRender, ThePaletteIsTheKitsCompositesOfTheSubMeshBones) {
    SkeletonComponent* arm = skeleton("arm");
    arm->getOwner()->getTransform()->local.position = {3, 0, 0};
    SkeletonRenderComponent* render = drawn(arm);
    ASSERT_TRUE(arm->play("swing"));
    for (int i = 0; i < 12; ++i) world->tick(world->getDt());
    // Alpha 1 draws the clock itself, which is also the time at which PoseOf samples; another
    // fraction would compare two different moments.
    skeletons->getRenderSubSystem()->updatePoses(1);
    const auto items = collect(camera(), 1);

    // The same pose made here, with the object's matrix as offset.
    SkeletonResourceInstance& instance = *arm->getInstance();
    const PoseOf pose(*render, 3);
    // The lower tube is bound to bones 1 and 2. The palette follows the order of the binding, so
    // the order in this array matters.
    const int32_t lowerBones[2] = {1, 2};
    // Two palette entries of 12 floats each: a matrix is stored as three rows of four, without its
    // constant last part.
    float expected[24];
    kitBuildIndexedCompositeBuffer(instance.getSkeleton(), pose.world, lowerBones, 2, expected);

    ASSERT_EQ(render->deformableDraws.size(), 2u);
    const SkeletonDrawRecord& lower = render->deformableDraws[1];
    ASSERT_EQ(lower.paletteSize, 2);
    for (int i = 0; i < 24; ++i) EXPECT_NEAR(lower.matrices[i], expected[i], 1e-5f) << i;
    // Each deformable sub-mesh draws through its own binding with its palette.
    const auto& mirrors = render->getMaterials().getMirrors();
    // One mirror binding for each of the two tubes; a single shared binding would let the second
    // palette overwrite the first.
    ASSERT_EQ(mirrors.size(), 2u);
    int withPalette = 0;
    for (RenderItem* item : items) {
        if (item->binding == mirrors[0].get() || item->binding == mirrors[1].get()) {
            auto* binding = static_cast<renderer::testing::RecordingMaterialBinding*>(item->binding);
            for (const std::string& line : binding->constants)
                if (line.rfind("bone_matrices", 0) == 0) ++withPalette;
        }
    }
    EXPECT_GE(withPalette, 2);
}

TEST_P(SkeletonRender, RigidOnlySkeletonsSetNoPalette) {
    SkeletonComponent* chain = skeleton("rigid", "rigid_chain.gr2");
    SkeletonRenderComponent* render = drawn(chain);
    world->tick(world->getDt());
    const auto items = collect(camera(), 1);
    EXPECT_EQ(render->rigidDraws.size(), 1u);
    EXPECT_TRUE(render->deformableDraws.empty());
    // A skeleton without deformable sub-meshes needs no binding of its own per sub-mesh and draws
    // through the primary one, which is examined next.
    EXPECT_TRUE(render->getMaterials().getMirrors().empty());
    auto* binding =
        static_cast<renderer::testing::RecordingMaterialBinding*>(render->getMaterials().getPrimary().get());
    for (const std::string& line : binding->constants) EXPECT_NE(line.rfind("bone_matrices", 0), 0u) << line;
}

// One step of an 8-bit alpha is 1/255, about 0.0039. Weight 0.997 leaves a visibility of 0.003,
// below that step, and the hand is dropped; weight 0.996 leaves 0.004 and the hand is drawn.
TEST_P(SkeletonRender, AVisibilityBelowOneStepOfAlphaIsNotDrawn) {
    // Past 0.8 s the swing hides Lower, which holds the hand: visibility 1 − weight.
    const struct {
        float weight;
        bool drawn;
    } rows[] = {{0.997f, false}, {0.996f, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.weight);
        SkeletonComponent* arm = skeleton("arm");
        SkeletonRenderComponent* render = drawn(arm);
        ASSERT_TRUE(arm->play("swing", 0, 1, row.weight));
        arm->getInstance()->setClock(0.85f);
        world->tick(world->getDt());
        const auto items = collect(camera(), 1);
        bool handDrawn = false;
        // Looks for the hand's own item, as the tubes may be collected whether or not the hand is
        // visible.
        for (RenderItem* item : items) handDrawn |= item == render->rigidDraws[0].item;
        EXPECT_EQ(handDrawn, row.drawn);
        arm->getOwner()->destroy();
        world->tick(world->getDt());
    }
}

// Nodes are removed by swapping: the list 0, 1, 2 becomes 2, 1. Order is not kept, and the moved
// node must learn its new index, or a later removal would take out the wrong entry.
TEST_P(SkeletonRender, RemovingTheFirstOfThreeMovesTheLastIntoItsPlace) {
    SkeletonRenderComponent* renders[3];
    for (int i = 0; i < 3; ++i) renders[i] = drawn(skeleton("arm" + std::to_string(i)));
    auto* sub = skeletons->getRenderSubSystem();
    ASSERT_EQ(sub->getNodes().size(), 3u);
    renders[0]->destroy();
    // The size is checked without a tick in between: destroying a render component takes its node
    // out at once.
    ASSERT_EQ(sub->getNodes().size(), 2u);
    EXPECT_EQ(sub->getNodes()[0], RenderComponentSystem::nodeOf(*renders[2]));
    EXPECT_EQ(RenderComponentSystem::nodeOf(*renders[2])->subSystemIndex, 0);
    EXPECT_EQ(sub->getNodes()[1], RenderComponentSystem::nodeOf(*renders[1]));
}

TEST_P(SkeletonRender, ARenderComponentBeforeItsSkeletonStaysUndrawable) {
    GameObject* object = makeObject("early");
    auto* render = object->addComponent<SkeletonRenderComponent>();
    auto resource = loadSkeleton("arm.gr2");
    object->addComponent<SkeletonComponent>(resource.get());
    EXPECT_FALSE(render->isDrawable());
    world->tick(world->getDt());
    EXPECT_TRUE(collect(camera(), 1).empty());
    // The skeleton component first: drawable, with a box around the arm.
    SkeletonRenderComponent* later = drawn(skeleton("later"));
    EXPECT_TRUE(later->isDrawable());
    AABB<float> box;
    later->getLocalBounds(box);
    // The tolerance accepts a top between 2.9 and 4.1 arm units, so the box may be somewhat larger
    // than the mesh; an empty or unbounded box would fail.
    EXPECT_NEAR(box.max.y, 3.5f, 0.6f);
    EXPECT_LT(box.min.y, 0.01f);
}

TEST_P(SkeletonRender, SubMeshesOfAFileThatBecameUnreadableAreSkipped) {
    // A copy of the arm whose geometry goes after the first upload; the file is then
    // removed, so a second layout finds nothing to read.
    std::filesystem::copy_file(std::string(ENGINE_SKELETON_FIXTURES) + "/arm.gr2", scripts.path() + "/gone.gr2");
    auto resource = SkeletonResource::fastCastShared(Resources::get().load(URI("lua://gone.gr2"), nullptr, true));
    ASSERT_TRUE(resource);
    GameObject* first = makeObject("first");
    first->addComponent<SkeletonComponent>(resource.get());
    auto* drawnFirst = first->addComponent<SkeletonRenderComponent>();
    // One rigid hand and two tubes; the first component has all three while the file can still be
    // read.
    EXPECT_EQ(drawnFirst->rigidDraws.size() + drawnFirst->deformableDraws.size(), 3u);
    std::filesystem::remove(scripts.path() + "/gone.gr2");

    engine::testing::LogCapture log;
    GameObject* second = makeObject("second");
    second->addComponent<SkeletonComponent>(resource.get());
    auto* render = second->addComponent<SkeletonRenderComponent>();
    // Another layout: its source must read the file again.
    render->setHidden(true);
    render->vertexLayout = std::make_unique<VertexDescription>(
        VertexDescription::fromString("vertex<f32,3>|bone_weights<u16,2>|bone_indices<u16,2>"));
    render->setHidden(false);
    EXPECT_TRUE(render->rigidDraws.empty());
    EXPECT_TRUE(render->deformableDraws.empty());
    world->tick(world->getDt());
    skeletons->getRenderSubSystem()->updatePoses(1);
    const auto items = collect(camera(), 1);
    // All three items belong to the first component, whose geometry was uploaded before the file
    // went; the second adds none.
    EXPECT_EQ(items.size(), 3u);
}

WORLD_INSTANTIATE_POOL_MODES(SkeletonRender);

// --- Poses through the fast path ------------------------------------------------------

using PoseBuildFastRender = SkeletonWorld;

// The pose of an instance the plain way: sampled bone by bone at `time`, matrices
// chained with kitMultiply4x4 from the node's matrix.
std::vector<float> plainComposites(SkeletonResourceInstance& instance, float time, const Matrix4& node) {
    const KitSkeleton& skeleton = *instance.getSkeleton();
    const int bones = instance.getBoneCount();
    KitLocalPose* local = kitNewLocalPose(bones);
    std::vector<int32_t> all(static_cast<size_t>(bones));
    for (int b = 0; b < bones; ++b) all[size_t(b)] = b;
    // The clock is moved only for the sample and then put back. The caller compares several
    // fractions of one step, so a clock left behind would shift the times that follow.
    const float clock = instance.getClock();
    instance.setClock(time);
    kitSampleModelAnimationsSparse(instance.getModelInstance(), all.data(), bones, local);
    instance.setClock(clock);
    float offset[16];
    kitMatrixFromEngine(node, offset);
    std::vector<float> worlds(size_t(bones) * 16), composites(size_t(bones) * 16);
    // Bones are handled in index order, which requires a parent to come before its children: the
    // parent's world matrix is read from `worlds` below.
    for (int b = 0; b < bones; ++b) {
        const KitBone& bone = skeleton.bones[size_t(b)];
        float* m = &worlds[size_t(b) * 16];
        kitTransformToMatrix(*kitGetLocalPoseTransform(local, b), m);
        // The product is written over its own left operand, here and in the next line, so the
        // multiplication has to allow that its output is also an input.
        if (bone.hasParentFrame) kitMultiply4x4(m, m, bone.parentFrame4x4);
        // A root bone has a negative parent index and is chained to the node's matrix instead,
        // which puts the entire skeleton in world space.
        kitMultiply4x4(m, m, bone.parentIndex >= 0 ? &worlds[size_t(bone.parentIndex) * 16] : offset);
        // The inverse rest matrix comes first: it takes a vertex from the rest pose into the
        // bone's space, and the bone's current world matrix then carries it to its place.
        kitMultiply4x4(&composites[size_t(b) * 16], bone.inverseWorld4x4, m);
    }
    kitFreeLocalPose(local);
    return composites;
}

// The box rule: per axis, the translation plus the smaller (larger) of the two
// products with the box's ends, united over the sub-meshes' bones.
void uniteMoved(AABB<float>& out, bool& any, const AABB<float>& box, const float* m) {
    const float lo[3] = {box.min.x, box.min.y, box.min.z}, hi[3] = {box.max.x, box.max.y, box.max.z};
    float moved[2][3];
    for (int j = 0; j < 3; ++j) {
        moved[0][j] = moved[1][j] = m[12 + j];
        for (int i = 0; i < 3; ++i) {
            // A negative factor swaps the ends: with -2 and a box from 1 to 3 the products are -2
            // and -6, so the minimum comes from the upper end. Hence both products are formed for
            // the smaller and the larger sum.
            moved[0][j] += std::min(m[4 * i + j] * lo[i], m[4 * i + j] * hi[i]);
            moved[1][j] += std::max(m[4 * i + j] * lo[i], m[4 * i + j] * hi[i]);
        }
    }
    // The first box replaces `out`, so that a default box at the origin is not united with the
    // result. The two lines after it then change nothing for that call.
    if (!any)
        out = AABB<float>::fromMinMax({moved[0][0], moved[0][1], moved[0][2]}, {moved[1][0], moved[1][1], moved[1][2]});
    out.min = {std::min(out.min.x, moved[0][0]), std::min(out.min.y, moved[0][1]), std::min(out.min.z, moved[0][2])};
    out.max = {std::max(out.max.x, moved[1][0]), std::max(out.max.y, moved[1][1]), std::max(out.max.z, moved[1][2])};
    any = true;
}

// Rigid matrices, palettes and world boxes of the render poses equal those of the
// plain pose, to the bit: skeletons of every kind, moved, turned and scaled, at
// interpolation fractions from a step before to the clock itself, across a loop.
TEST_P(PoseBuildFastRender, MatricesPalettesAndBoxesMatchThePlainPose) {
    // A null animation leaves the skeleton in its rest pose with no control playing, a case that
    // the render path has to match as well.
    const struct {
        const char* file;
        const char* animation;
        float start;
    } rows[] = {
        {"arm.gr2", "swing", 0.95f},     {"arm.gr2", "idle", 0.4f},       {"chain64.gr2", "wave", 0.2f},
        {"five_joints.gr2", nullptr, 0}, {"rigid_chain.gr2", nullptr, 0}, {"visibility.gr2", "swing", 0.7f},
    };
    std::vector<std::pair<SkeletonComponent*, SkeletonRenderComponent*>> drawnSkeletons;
    for (size_t i = 0; i < std::size(rows); ++i) {
        SkeletonComponent* component = skeleton("pose" + std::to_string(i), rows[i].file);
        ASSERT_NE(component, nullptr);
        Transform& local = component->getOwner()->getTransform()->local;
        // Position, rotation and scale differ from row to row, so a matrix taken from the wrong
        // node would show. The last row, for example, stands at (6, 2.5, -1) with a scale of 2.25
        // along x.
        local.position = {float(i) * 2 - 4, 0.5f * float(i), -1};
        local.setEulerOrientation({0.1f * float(i), 0.3f, -0.2f * float(i)});
        local.setScale({1 + 0.25f * float(i), 1, 0.5f + 0.1f * float(i)});
        SkeletonRenderComponent* render = drawn(component);
        ASSERT_TRUE(render->isRenderable()) << rows[i].file;
        if (rows[i].animation) {
            ASSERT_TRUE(component->play(rows[i].animation)) << rows[i].file;
        }
        component->getInstance()->setClock(rows[i].start);
        drawnSkeletons.emplace_back(component, render);
    }
    auto* sub = skeletons->getRenderSubSystem();
    for (int step = 0; step < 4; ++step) {
        world->tick(world->getDt());
        for (const float alpha : {0.0f, 0.35f, 1.0f}) {
            sub->updatePoses(alpha);
            for (size_t i = 0; i < drawnSkeletons.size(); ++i) {
                SCOPED_TRACE(::testing::Message() << rows[i].file << " step " << step << " alpha " << alpha);
                auto [component, render] = drawnSkeletons[i];
                SkeletonResourceInstance& instance = *component->getInstance();
                const RenderComponentNode* node = RenderComponentSystem::nodeOf(*render);
                // The moment that is drawn: alpha 0 is a full step before the clock, 0.35 is 0.65
                // of a step before it, and 1 is the clock itself.
                const float time = instance.getClock() - (1.0f - alpha) * world->getDt();
                const std::vector<float> composites = plainComposites(instance, time, node->matrix);
                AABB<float> box{};
                bool any = false;
                for (const SkeletonDrawRecord& record : render->rigidDraws) {
                    const float* expected = &composites[size_t(record.subMesh->firstBone()) * 16];
                    // The comparison is exact, so the order of the multiplications in
                    // plainComposites() matters: an equivalent formula that rounds differently
                    // would fail here.
                    for (int k = 0; k < 16; ++k) EXPECT_EQ(record.matrices[k], expected[k]) << "rigid " << k;
                    uniteMoved(box, any, record.bounds, expected);
                }
                for (const SkeletonDrawRecord& record : render->deformableDraws) {
                    ASSERT_EQ(int(record.paletteBones.size()), record.paletteSize);
                    const int32_t* bound = kitGetMeshBindingToBoneIndices(record.subMesh->binding);
                    const int boundCount = kitGetMeshBindingBoneCount(record.subMesh->binding);
                    for (int p = 0; p < record.paletteSize; ++p) {
                        // Palette entries past the bones that the mesh is bound to are expected to
                        // hold the matrix of bone 0.
                        const int bone = p < boundCount ? bound[p] : 0;
                        const float* c = &composites[size_t(bone) * 16];
                        // The palette stores each matrix transposed and without its last column.
                        // The translation in floats 12, 13 and 14 of the composite therefore lands
                        // in floats 3, 7 and 11 of the entry.
                        for (int r = 0; r < 3; ++r)
                            for (int k = 0; k < 4; ++k)
                                EXPECT_EQ(record.matrices[12 * p + 4 * r + k], c[4 * k + r]) << "palette " << p;
                    }
                    for (int b = 0; b < record.influences && b < 4; ++b) {
                        const int bone = record.subMesh->bones[b];
                        // Unused influence slots hold the marker, and an index beyond the
                        // instance's bones has no composite. Either would read outside the array
                        // and is left out of the box.
                        if (bone == SkeletonSubMesh::kNoBone || bone >= instance.getBoneCount()) continue;
                        uniteMoved(box, any, record.bounds, &composites[size_t(bone) * 16]);
                    }
                }
                ASSERT_TRUE(any);
                EXPECT_EQ(node->worldBox.min, box.min);
                EXPECT_EQ(node->worldBox.max, box.max);
            }
        }
    }
}

// Blends of many controls (more than a small fixed buffer holds) make their render
// poses and their attachments' bone positions without a single allocation once
// the first frame has sized the scratch.
TEST_P(PoseBuildFastRender, BlendsOfTenControlsPoseWithoutAllocating) {
    for (int i = 0; i < 20; ++i) {
        SkeletonComponent* chain = skeleton("blend" + std::to_string(i), "chain64.gr2");
        drawn(chain);
        // Ten controls of one animation with speeds from 1.0 to 1.9 and weights from 1 to 10: the
        // clocks drift apart, so the blend has ten different samples to mix.
        for (int c = 0; c < 10; ++c) ASSERT_TRUE(chain->play("wave", 0, 1 + 0.1f * float(c), 1 + float(c)));
        chain->getInstance()->setClock(0.07f * float(i));
        auto* follower = makeObject("follower" + std::to_string(i))->addComponent<SkeletonAttachmentComponent>();
        // The targets are spread along the chain up to Bone57 of 64, so that bone positions are
        // needed near the root as well as far down.
        ASSERT_TRUE(follower->setTarget(chain->getGameObject(), "Bone" + std::to_string(3 * i), {0, 1, 0}));
    }
    world->tick(world->getDt());
    // The render stage is run once before the counter is read, because it too sizes its scratch on
    // first use.
    skeletons->variableTick(241, world->getDt(), 0.5f);
    const long before = bench::allocationCount();
    for (int frame = 0; frame < 3; ++frame) {
        skeletons->fixedTick(50, world->getDt());
        skeletons->fixedTick(55, world->getDt());
        skeletons->fixedTick(150, world->getDt());
        skeletons->variableTick(241, world->getDt(), 0.25f * float(frame));
    }
    EXPECT_EQ(bench::allocationCount() - before, 0);
}

WORLD_INSTANTIATE_POOL_MODES(PoseBuildFastRender);

using LastBoneMarker = SkeletonWorld;

// A 256-bone chain with a rigid box under bone 255: the box records bone 255 (not the
// "no bone" marker) and is drawn, bounded and shown at that bone, wherever the wave
// has bent the chain.
TEST_P(LastBoneMarker, AMeshOnTheLastOf256BonesIsDrawnAtThatBone) {
    SkeletonComponent* chain = skeleton("chain", "chain256_tip.gr2");
    chain->getOwner()->getTransform()->local.position = {3, 0, 0};
    SkeletonRenderComponent* render = drawn(chain);
    ASSERT_TRUE(chain->play("wave"));
    // The wave needs some time to bend the chain; at the start the tip would still be close to the
    // line through bone 0.
    for (int i = 0; i < 6; ++i) world->tick(world->getDt());
    skeletons->getRenderSubSystem()->updatePoses(1);

    ASSERT_EQ(render->rigidDraws.size(), 1u);
    const SkeletonSubMesh& tip = *render->rigidDraws[0].subMesh;
    // 255 is the largest value that fits in a byte, so the marker for "no bone" has to be a
    // different value or the last bone of a full skeleton would vanish.
    EXPECT_EQ(tip.bones[0], 255);
    EXPECT_EQ(tip.bones[1], SkeletonSubMesh::kNoBone);
    EXPECT_EQ(tip.firstBone(), 255);

    const PoseOf pose(*render, 256);
    const float* last = pose.composite(255);
    const float* first = pose.composite(0);
    // In a straight chain the composites of the first and last bone could nearly agree, and a box
    // drawn at bone 0 by mistake would pass the comparison below.
    ASSERT_GT(std::fabs(last[12] - first[12]), 1.0f) << "the wave bends the chain away from bone 0";
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(render->rigidDraws[0].matrices[i], last[i], 1e-3f) << i;
    // The world box holds the tip: the box of side 0.2 sits at bone 255's rest place,
    // y = 127.5, which the composite moves to where the bone is now.
    const float moved[2] = {127.5f * last[4] + last[12], 127.5f * last[5] + last[13]};
    const AABB<float>& box = RenderComponentSystem::nodeOf(*render)->worldBox;
    EXPECT_LE(box.min.x, moved[0]);
    EXPECT_GE(box.max.x, moved[0]);
    EXPECT_LE(box.min.y, moved[1]);
    EXPECT_GE(box.max.y, moved[1]);
}

WORLD_INSTANTIATE_POOL_MODES(LastBoneMarker);

}  // namespace
}  // namespace engine::hydra::testing
