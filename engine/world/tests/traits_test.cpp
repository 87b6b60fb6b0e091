/*
 * Checks what a world hands back when a component, system, global or message copy is asked for by
 * class, and when those objects go away. The tests judge by the returned pointers, by the journal
 * the recording systems write to, by the captured log and by the pool's counters. Where the
 * journal is compared, it is cleared after the setup, so that it holds just the step or teardown
 * under test. Removal has two phases throughout: a component counts as removed at once, but its
 * memory and its place in the object go at the flush of a world step.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/world/core/pool.h"
#include "engine/world/testing/world_test_kit.h"

namespace engine::hydra::testing {

// A world singleton for getGlobal, and one below it.
class Scoreboard : public WorldGlobal {
    ENGINE_CLASS(Scoreboard)
public:
    int score = 0;
};
// Sits below Scoreboard so that a lookup by the base class can be answered with an object of a
// derived one.
class HighScoreboard : public Scoreboard {
    ENGINE_CLASS(HighScoreboard)
};

}  // namespace engine::hydra::testing

WORLD_CLASS_IMPL(engine::hydra::testing::Scoreboard, engine::hydra::WorldGlobal)
WORLD_CLASS_IMPL(engine::hydra::testing::HighScoreboard, engine::hydra::testing::Scoreboard)

namespace engine::hydra::testing {
namespace {

using ::testing::ElementsAre;

class WorldTraits : public WorldTest {};

TEST_P(WorldTraits, AUniqueFamilyHoldsOneComponentPerObject) {
    GameObject* o = makeObject("o");
    auto* circle = o->addComponent<Circle>();
    ASSERT_NE(circle, nullptr);
    struct Case {
        const casting::class_info* cls;
        // Null means that the add is refused: the family's place is taken by a component that is
        // not of the requested class.
        Component* expected;
    };
    // The existing one answers for its class and its bases, never for a class below
    // it: that would hand out a Circle as a BigCircle.
    for (const Case& c : {Case{&Circle::s_classInfo, circle}, Case{&BigCircle::s_classInfo, nullptr},
                          Case{&Shape::s_classInfo, circle}, Case{&Square::s_classInfo, nullptr}}) {
        EXPECT_EQ(o->addComponent(*c.cls), c.expected) << c.cls->name;
    }
    // Four more adds went through the loop, and neither the answered nor the refused ones made a
    // component.
    EXPECT_EQ(o->getComponentCount(), 1u);

    // Not unique: each add makes one, kept in adding order.
    Probe* first = o->addComponent<Probe>();
    Probe* second = o->addComponent<Probe>();
    EXPECT_NE(first, second);
    std::vector<Component*> probes;
    o->getAllComponents(Probe::s_classInfo, probes);
    EXPECT_THAT(probes, ElementsAre(first, second));
    EXPECT_EQ(o->getComponent<Shape>(), circle) << "found through its base class";

    // removeComponents stops after the first for a unique class, takes all otherwise.
    o->removeComponents(Probe::s_classInfo);
    // Both flags are set without a tick in between, so the removal shows before the flush.
    EXPECT_TRUE(first->isRemoved() && second->isRemoved());
    o->removeComponents(Shape::s_classInfo);
    EXPECT_TRUE(circle->isRemoved());
    EXPECT_NE(o->addComponent<Square>(), nullptr) << "the family is free once its member is removed";
}

TEST_P(WorldTraits, AbstractAndUnhandledClassesGiveNullWithOneLogLineEach) {
    GameObject* o = makeObject("o");
    // Three rounds make six failed adds, yet each class may log one line in total, not one per
    // call.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(o->addComponent<Abstract>(), nullptr);
        EXPECT_EQ(o->addComponent<Unmapped>(), nullptr);
    }
    EXPECT_EQ(o->getComponentCount(), 0u);
    EXPECT_EQ(log.count("no component system handles engine::hydra::testing::Unmapped"), 1u) << log.joined();
    EXPECT_EQ(log.count("engine::hydra::testing::Abstract made none"), 1u) << log.joined();

    const ComponentTraits* traits = componentTraits(Abstract::s_classInfo);
    ASSERT_NE(traits, nullptr);
    EXPECT_EQ(traits->abstract, 1u);
    EXPECT_EQ(traits->create(), nullptr);
    // Real, aligned memory is passed here, so the null result comes from the class being abstract.
    // The next check turns this round: a concrete class, but no memory.
    alignas(16) char memory[sizeof(Probe)];
    EXPECT_EQ(traits->constructInPlace(memory), nullptr);
    EXPECT_EQ(componentTraits(Probe::s_classInfo)->constructInPlace(nullptr), nullptr);
    EXPECT_EQ(componentTraits(Ping::s_classInfo), nullptr) << "a message has no component traits";
}

TEST_P(WorldTraits, TheDefaultSystemKeepsItsComponentsInTheWorldPool) {
    auto* defaults = world->getComponentSystem<DefaultComponentSystem>();
    ASSERT_NE(defaults, nullptr);
    ASSERT_EQ(world->getComponentSystems().size(), 5u)
        << "the transform, camera, render, task and default slots are filled here";
    EXPECT_EQ(world->getComponentSystems().back().get(), defaults) << "the default system comes last";
    const size_t types = defaults->getTypes().size();
    defaults->addComponentType(Probe::s_classInfo);
    EXPECT_EQ(defaults->getTypes().size(), types) << "a class already registered is ignored";

    GameObject* o = makeObject("o");
    // Taken after the object is made, so the differences below cover the probe alone.
    const PoolStats before = pool_stats(world->getPool());
    Probe* probe = o->addComponent<Probe>();
    const PoolStats after = pool_stats(world->getPool());
    EXPECT_GE(after.usedBytes - before.usedBytes, sizeof(Probe));
    // An allocation counts as either a hit or a miss depending on the pool's state, so only the
    // sum is sure to rise by one.
    EXPECT_EQ(after.hits + after.misses, before.hits + before.misses + 1) << "one pool allocation";
    EXPECT_EQ(defaults->getComponentCount(), 1u);
    EXPECT_EQ(probe->getSystem(), defaults);
    // Destroying only marks the probe; the tick after it brings the flush that returns its bytes
    // to the pool.
    probe->destroy();
    world->tick(0.02f);
    EXPECT_EQ(defaults->getComponentCount(), 0u);
    EXPECT_EQ(pool_stats(world->getPool()).usedBytes, before.usedBytes);
}

TEST_P(WorldTraits, AComponentAddedAndRemovedInOneStepIsDetachedOnceNeverProcessedAndGoneAtItsFlush) {
    GameObject* o = makeObject("o");
    auto* system = new RecordingSystem("S", {{1, 0}}, {&Circle::s_classInfo});
    world->addComponentSystem(system);
    Probe* probe = nullptr;
    const ComponentHandle* handle = nullptr;
    ComponentHandle kept;
    // Runs in the middle of the step, so the probe is made and destroyed before that step's flush.
    // The second destroy must not detach it again. The handle already answers null, while the
    // probe's own fields can still be read until the flush.
    system->onFixedTick = [&](uint32_t) {
        probe = o->addComponent<Probe>();
        kept = ComponentHandle(probe);
        EXPECT_EQ(kept.get(), probe);
        probe->requestProcessing(0);
        probe->destroy();
        probe->destroy();
        EXPECT_EQ(probe->detachedCalls, 1);
        EXPECT_EQ(kept.get(), nullptr);
        system->onFixedTick = nullptr;
    };
    handle = &kept;
    // This is the circle's id, taken before the probe exists. If it is 10, the probe made during
    // the step gets at least 11, so the probe added at the end must be above 11.
    const int32_t probeIdBefore = o->addComponent<Circle>()->getId();
    journal().clear();
    world->tick(0.02f);
    EXPECT_THAT(journal(), ElementsAre("S fixed 1"));
    EXPECT_EQ(o->getComponentCount(), 1u) << "unlinked and destroyed at the step's flush";
    EXPECT_EQ(handle->get(), nullptr);
    EXPECT_GT(o->addComponent<Probe>()->getId(), probeIdBefore + 1) << "ids are never reused";
}

// The circle and the square sit on different objects, and the order in which objects go is left
// open, so either line may come first. The systems then go in the order they were added, each shut
// down and deleted before the next, with no live components left.
TEST_P(WorldTraits, AWorldGoesObjectsFirstThenComponentsThenSystemsInOrder) {
    auto doomed = makeWorld();
    // The world takes ownership of both systems and deletes them in its teardown, so the test must
    // not.
    auto* a = new RecordingSystem("A", {}, {&Circle::s_classInfo});
    auto* b = new RecordingSystem("B", {}, {&Square::s_classInfo});
    doomed->addComponentSystem(a);
    doomed->addComponentSystem(b);
    GameObject* o = makeObject("o", doomed.get());
    o->addComponent<Circle>();
    makeObject("p", doomed.get())->addComponent<Square>();
    journal().clear();
    doomed.reset();
    EXPECT_THAT(
        journal(),
        ElementsAre(
            ::testing::AnyOf("A destroys engine::hydra::testing::Circle", "B destroys engine::hydra::testing::Square"),
            ::testing::AnyOf("A destroys engine::hydra::testing::Circle", "B destroys engine::hydra::testing::Square"),
            "A shutdown, 0 live", "A deleted", "B shutdown, 0 live", "B deleted"));
}

TEST_P(WorldTraits, SystemsAndGlobalsAreMadeByRecordOnce) {
    ComponentSystem* made = world->addComponentSystem(RecordingSystem::s_classInfo);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(world->addComponentSystem(RecordingSystem::s_classInfo), made);
    EXPECT_EQ(made->getWorld(), world.get());
    EXPECT_EQ(world->addComponentSystem(ComponentSystem::s_classInfo), world->getComponentSystems().front().get())
        << "any system is a ComponentSystem";

    auto* board = static_cast<Scoreboard*>(world->getGlobal(Scoreboard::s_classInfo));
    ASSERT_NE(board, nullptr);
    board->score = 7;
    EXPECT_EQ(world->getGlobal(Scoreboard::s_classInfo), board);
    EXPECT_EQ(world->getGlobal(WorldGlobal::s_classInfo), board) << "found as its base class";
    // The existing board is a Scoreboard but not a HighScoreboard, so it cannot answer and a
    // second global is made. From then on a request for Scoreboard gives the new object, so the
    // same request can return another pointer later.
    auto* high = world->getGlobal(HighScoreboard::s_classInfo);
    EXPECT_NE(high, board) << "a derived class is a new object";
    EXPECT_EQ(world->getGlobal(Scoreboard::s_classInfo), high) << "the cache answers a kind-of match";
    EXPECT_EQ(world->getGlobal(HighScoreboard::s_classInfo), high);
}

TEST_P(WorldTraits, MessageTraitsCloneWithTheFields) {
    GameObject_onLayerChanged changed(1, 6);
    const MessageTraits* traits = messageTraits(GameObject_onLayerChanged::s_classInfo);
    ASSERT_NE(traits, nullptr);
    // The clone is a raw pointer owned by the caller. The exact cast shows that it kept the
    // message's own class and was not cut down to Message.
    std::unique_ptr<Message> copy(traits->clone(changed));
    auto* typed = GameObject_onLayerChanged::exactCast(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->oldLayers, 1u);
    EXPECT_EQ(typed->newLayers, 6u);

    DynamicMessage dynamic(luaTable("{ n = 3 }"));
    std::unique_ptr<Message> dynamicCopy(messageTraits(DynamicMessage::s_classInfo)->clone(dynamic));
    // The copy is shallow: a change to the table through one message is seen through the other.
    EXPECT_TRUE(static_cast<DynamicMessage*>(dynamicCopy.get())->table == dynamic.table) << "the same table";
}

// Parameterized tests run only once their suite is instantiated, so without this line none of the
// cases above would execute.
WORLD_INSTANTIATE_POOL_MODES(WorldTraits);

}  // namespace
}  // namespace engine::hydra::testing
