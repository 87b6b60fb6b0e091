/*
 * Checks the transform tree of a world against answers worked out independently: sums of positions
 * found by walking the owners, plain matrix products and tables of expected directions. A test
 * builds a hierarchy through the fixture's helpers, edits it, then reads links, world transforms
 * or stamps back from the component and its node. Reading has side effects, because getTransform
 * adds a transform where none exists while getComponent merely asks, so the choice between them
 * matters throughout. The two helper classes at the top observe from inside the world: one counts
 * teleport messages, the other runs test code in the middle of a tick. Destroyed objects stay
 * readable until the flush of the next tick, and several checks sit deliberately between the two.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>

#include "engine/world/core/behavior.h"
#include "engine/world/testing/world_test_kit.h"
#include "engine/world/transform/transform_component.h"

namespace engine::hydra::testing {

// Counts the teleports of its object.
class TeleportCounter : public Component {
    ENGINE_CLASS(TeleportCounter)
public:
    static void registerMessageHandlers(MessageHandlerList& records) {
        // No message type is named here, so it follows from the parameter of onTeleported;
        // changing that parameter changes what is counted.
        addMessageHandler<&TeleportCounter::onTeleported>(records);
    }
    void onTeleported(const TransformTeleportedMessage&) { ++teleports; }
    // Not reset between checks, so expectations are running totals: 1 after the first teleport, 2
    // after the second.
    int teleports = 0;
};

// Runs its action at each stage it was given.
class StageProbe : public ComponentSystem {
    ENGINE_CLASS(StageProbe)
public:
    // Hands out what `stages` holds at the time of the call, so a test fills it before passing the
    // probe to addComponentSystem.
    void getUpdateStages(std::vector<UpdateStage>& out) override { out = stages; }
    // The probe claims no component types, which is why createComponent can answer null and
    // destroyComponent has nothing to free.
    void getHandledComponentTypes(std::vector<const casting::class_info*>&) override {}
    // Fixed and variable ticks share one action, so the stage number alone tells it where in the
    // frame it runs.
    void fixedTick(uint32_t stage, float) override { action(stage); }
    void variableTick(uint32_t stage, float, float) override { action(stage); }
    Component* createComponent(const casting::class_info&) override { return nullptr; }
    void destroyComponent(Component*) override {}

    std::vector<UpdateStage> stages;
    // The default does nothing rather than being empty, since calling an empty std::function
    // throws. A test may swap the action between ticks.
    std::function<void(uint32_t stage)> action = [](uint32_t) {};
};

}  // namespace engine::hydra::testing

WORLD_CLASS_IMPL(engine::hydra::testing::TeleportCounter, engine::hydra::Component)
WORLD_CLASS_IMPL(engine::hydra::testing::StageProbe, engine::hydra::ComponentSystem)

namespace engine::hydra::testing {
namespace {

using ::testing::ElementsAre;

// A tick of this length is expected to run a fixed step, and a first tick of a quarter of it none;
// the memoisation test depends on both.
constexpr float kStep = 1.0f / 30.0f;
// NaN compares unequal even to itself, so results are tested with std::isnan or against a finite
// value saved beforehand.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

class WorldTransformTree : public WorldTest {
protected:
    // The new object has no transform until something calls getTransform on it, which is how the
    // tests get gaps in a chain. The parent must not be null; `placed` handles that case.
    GameObject* child(GameObject* parent, const std::string& label) {
        GameObject* c = parent->spawn().get();
        c->setLabel(label);
        return c;
    }
    // An object with a transform at `position` relative to its nearest ancestor
    // transform.
    GameObject* placed(GameObject* parent, const std::string& label, Vector3<float> position) {
        GameObject* o = parent ? child(parent, label) : makeObject(label);
        // This getTransform call is what adds the transform, after the object already has its
        // owner, so the link is made with the ancestors in place.
        o->getTransform()->local.position = position;
        return o;
    }
    // Use this on objects that already have a transform. Asking about `mid` after its transform
    // was removed would add it back and change the tree under test.
    static TransformNode* linkOf(GameObject* o) { return o->getTransform()->getNode()->parent; }
    // Null maps to null, so a pair with a null second object in the step table means that no link
    // is expected.
    static TransformNode* nodeOf(GameObject* o) { return o ? o->getTransform()->getNode() : nullptr; }

    // The world position by walking the owners and adding the positions of those
    // that have a transform: what the links must give for pure translations.
    static Vector3<float> walkedPosition(GameObject* o) {
        // The sum relies on a default-constructed vector being zero. The tests use small whole
        // numbers, which floats add exactly, so the order of addition cannot matter and results
        // can be compared with EXPECT_EQ.
        Vector3<float> sum;
        for (GameObject* p = o; p; p = p->getOwnerObject())
            if (auto* t = p->getComponent<TransformComponent>()) sum = sum + t->local.position;
        return sum;
    }
    // Every live object with a transform answers the walked position.
    void expectWorldPositionsWalked() {
        GameObjectManager* objects = world->getObjectManager();
        for (size_t slot = 0; slot < objects->getSlotCount(); ++slot) {
            GameObject* o = objects->getObjectInSlot(static_cast<uint32_t>(slot));
            // An empty slot answers null. The transform is looked up with getComponent because
            // getTransform would add one to each object visited and so alter the hierarchy.
            if (!o || !o->getComponent<TransformComponent>()) continue;
            EXPECT_EQ(o->getTransform()->getWorldPosition(), walkedPosition(o)) << o->getLabel();
        }
    }
    void steps(int count) {
        for (int i = 0; i < count; ++i) world->tick(kStep);
    }
};

// Lets a chain be checked by ordinary matrix multiplication instead of Transform::multiply.
Matrix4 matrixOf(const Transform& t) {
    Matrix4 m;
    t.getMatrix(m);
    return m;
}

void expectNear(const Matrix4& actual, const Matrix4& expected, float tolerance) {
    // The tolerance is absolute up to a magnitude of 1 and relative above it: with 1e-4, an
    // expected 0.01 may be off by 0.0001 and an expected 20 by 0.002.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.m[i], expected.m[i], tolerance * std::max(1.0f, std::fabs(expected.m[i]))) << i;
}

// A zero vector would divide by zero and give NaN, so callers pass a real direction; {3, 4, 0} has
// length 5 and gives {0.6, 0.8, 0}.
Vector3<float> unit(Vector3<float> v) { return v / v.length(); }

// The world direction of the object's -Z axis.
Vector3<float> worldForward(TransformComponent* t) { return unit(t->getWorldTransform().transformVector({0, 0, -1})); }

TEST_P(WorldTransformTree, AChainsWorldTransformIsTheProductOfItsLocals) {
    // The fixed seed repeats the same draws on one standard library, but the distribution's
    // algorithm is left to the implementation, so the expectations have to hold for whatever
    // values come out.
    std::mt19937 random(5);
    const auto uniform = [&random](float low, float high) {
        return std::uniform_real_distribution<float>(low, high)(random);
    };
    // A(T) - B (no transform) - C(T) - D(T): B is skipped.
    GameObject* a = makeObject("A");
    GameObject* b = child(a, "B");
    GameObject* c = child(b, "C");
    GameObject* d = child(c, "D");
    std::vector<GameObject*> withTransform = {a, c, d};
    for (GameObject* o : withTransform) {
        TransformComponent* t = o->getTransform();
        t->local.position = {uniform(-5, 5), uniform(-5, 5), uniform(-5, 5)};
        // The middle angle stays within 1.5, short of a quarter turn (about 1.571), and the scales
        // below stay between 0.5 and 2, so no axis collapses or flips.
        t->setEulerOrientation({uniform(-3, 3), uniform(-1.5f, 1.5f), uniform(-3, 3)});
        t->local.setScale({uniform(0.5f, 2), uniform(0.5f, 2), uniform(0.5f, 2)});
    }
    // Confirms that setting up its neighbours gave B no transform; otherwise the product below,
    // which leaves B out, would not be testing a skipped object.
    EXPECT_EQ(b->getComponent<TransformComponent>(), nullptr);
    Matrix4 expected = matrixOf(a->getTransform()->local);
    // The ancestor's matrix stands on the left, so the order is A, C, D. The result is written
    // over the first operand, so Matrix4::multiply must tolerate that aliasing.
    for (GameObject* o : {c, d}) Matrix4::multiply(expected, expected, matrixOf(o->getTransform()->local));
    expectNear(matrixOf(d->getTransform()->getWorldTransform()), expected, 1e-4f);
    EXPECT_EQ(d->getTransform()->getWorldPosition(), d->getTransform()->getWorldTransform().position);

    // Node and component share one 16-aligned block, the node in front.
    for (GameObject* o : withTransform) {
        TransformComponent* t = o->getTransform();
        EXPECT_EQ(reinterpret_cast<uintptr_t>(t->getNode()) % 16, 0u);
        // Both pointers go through char* so that the difference counts bytes; it must equal
        // kNodeSize for one to be reachable from the other by a fixed offset.
        EXPECT_EQ(reinterpret_cast<char*>(t) - reinterpret_cast<char*>(t->getNode()),
                  static_cast<ptrdiff_t>(TransformComponentSystem::kNodeSize));
    }

    // A long chain is computed without recursion.
    GameObject* tip = a;
    // The chain hangs below A, whose random local would otherwise turn and scale it. From the
    // identity each link adds exactly 1 to x, and whole numbers up to 5000 are exact in a float.
    a->getTransform()->setIdentity();
    for (int i = 0; i < 5000; ++i) tip = placed(tip, "link", {1, 0, 0});
    EXPECT_EQ(tip->getTransform()->getWorldPosition(), (Vector3<float>{5000, 0, 0}));
}

// Each step edits the hierarchy; the links then point at the nearest ancestor
// transform, and every world position equals the walked one.
TEST_P(WorldTransformTree, LinksFollowTheNearestAncestorTransform) {
    // root(T) - mid - { leaf(T) - twig(T), sub - deep(T) };  other(T)
    GameObject* root = placed(nullptr, "root", {1, 0, 0});
    GameObject* mid = child(root, "mid");
    GameObject* leaf = placed(mid, "leaf", {0, 1, 0});
    GameObject* twig = placed(leaf, "twig", {0, 0, 1});
    GameObject* sub = child(mid, "sub");
    GameObject* deep = placed(sub, "deep", {0, 0, 2});
    GameObject* other = placed(nullptr, "other", {10, 0, 0});
    // Checks the tree as built, so that a failure further down can be blamed on an edit. Positions
    // differ by axis or size to expose a wrong link: `twig` starts at (1, 1, 1).
    expectWorldPositionsWalked();

    struct Step {
        const char* name;
        std::function<void()> edit;
        // Object, and the object whose node it must link to (null: none).
        std::vector<std::pair<GameObject*, GameObject*>> links;
    };
    // The steps build on one another, so they cannot be reordered or removed singly. By the last
    // one `leaf` sits under `root` and `sub` under `leaf`, which puts `deep` at (1, 0, 0) + (0, 1,
    // 0) + (0, 3, 0) + (0, 0, 2) = (1, 4, 2).
    const Step edits[] = {
        {"a transform added between takes over the descendants that linked past it",
         [&] {
             // The first getTransform call adds the component, so this line changes links as well
             // as a position: `twig` goes from (1, 1, 1) to (1, 1, 6).
             mid->getTransform()->local.position = {0, 0, 5};
         },
         {{mid, root}, {leaf, mid}, {deep, mid}, {twig, leaf}}},
        {"removed, it hands them to its own parent",
         [&] { mid->removeComponents(TransformComponent::s_classInfo); },
         {{leaf, root}, {deep, root}, {twig, leaf}}},
        {"moving a subtree whose root has no transform re-links the nearest ones below it",
         [&] { mid->setOwner(GameObjectHandle(other)); },
         {{leaf, other}, {deep, other}, {twig, leaf}}},
        {"moving an object with a transform re-links it alone",
         [&] { leaf->setOwner(GameObjectHandle(root)); },
         {{leaf, root}, {twig, leaf}, {deep, other}}},
        {"moving to no owner leaves no link", [&] { sub->setOwner(GameObjectHandle()); }, {{deep, nullptr}}},
        {"a transform added on the root of a moved subtree links below the new owner",
         [&] {
             // The owner changes while `sub` still has no transform, so `deep` has to link to
             // `leaf` first and is then taken over by `sub` when the next line adds one.
             sub->setOwner(GameObjectHandle(leaf));
             sub->getTransform()->local.position = {0, 3, 0};
         },
         {{sub, leaf}, {deep, sub}}},
    };
    for (const Step& step : edits) {
        SCOPED_TRACE(step.name);
        step.edit();
        for (const auto& [o, linked] : step.links) EXPECT_EQ(linkOf(o), nodeOf(linked)) << o->getLabel();
        expectWorldPositionsWalked();
    }

    // A destroyed object leaves the links of its (destroyed) subtree as they are;
    // the flush takes them all together.
    TransformNode* leafNode = nodeOf(leaf);
    // `leaf` now owns `twig` and, since the last step, `sub` with `deep`, so all of them go. The
    // link of `twig` has to be read before the tick below, after which these pointers must not be
    // used.
    leaf->destroy();
    EXPECT_EQ(linkOf(twig), leafNode);
    steps(1);
    expectWorldPositionsWalked();
}

// A destruction callback may move a child out of the object being destroyed. The
// child's link must follow it: the destroyed object's node goes at the flush.
TEST_P(WorldTransformTree, AChildMovedOutOfAnObjectBeingDestroyedTakesANewLink) {
    // The default system is told of the type before addComponent asks for a component of it.
    world->getComponentSystem<DefaultComponentSystem>()->addComponentType(DestructionListenerBehavior::s_classInfo);
    GameObject* doomed = placed(nullptr, "doomed", {1, 0, 0});
    GameObject* rescued = placed(doomed, "rescued", {0, 1, 0});
    GameObject* shelter = placed(nullptr, "shelter", {0, 0, 5});
    auto* listener = doomed->addComponent<DestructionListenerBehavior>();
    // The callback runs inside destroy(), while `doomed` still owns the child. Pointers are
    // captured by value, so it does not depend on the locals' own storage.
    listener->onDestroy.connect([rescued, shelter] { rescued->setOwner(GameObjectHandle(shelter)); });
    doomed->destroy();
    // Checked before any tick, because the link has to be right before the flush takes the old
    // node.
    EXPECT_EQ(linkOf(rescued), nodeOf(shelter));
    // The first tick flushes `doomed`; the second runs with its node already gone. The sum (0, 1,
    // 0) + (0, 0, 5) then shows that nothing of the old parent's x of 1 remains.
    steps(2);
    ASSERT_FALSE(rescued->isDestroyed());
    EXPECT_EQ(rescued->getTransform()->getWorldPosition(), (Vector3<float>{0, 1, 5}));
}

TEST_P(WorldTransformTree, TeleportAloneAnnouncesTheMove) {
    world->getComponentSystem<DefaultComponentSystem>()->addComponentType(TeleportCounter::s_classInfo);
    GameObject* o = makeObject("o");
    auto* counter = o->addComponent<TeleportCounter>();
    // An unrelated object with its own counter shows that the message is not broadcast.
    GameObject* beside = makeObject("beside");
    auto* besideCounter = beside->addComponent<TeleportCounter>();
    TransformComponent* t = o->getTransform();
    t->local.position.z = 7;

    // A turn about z by an angle has the quaternion (0, 0, sin of half, cos of half), so 0.25 here
    // means 0.5 in the cache.
    t->setOrientation({0, 0, std::sin(0.25f), std::cos(0.25f)});
    EXPECT_NEAR(t->getEulerCache().z, 0.5f, 1e-6);
    t->setEulerOrientation({0.1f, 0.2f, 0.3f});
    t->set2DTransform({1, 2}, 1.5f);
    EXPECT_EQ(t->local.position, (Vector3<float>{1, 2, 7})) << "z kept";
    EXPECT_NEAR(t->getEulerCache().x, 0, 1e-6);
    EXPECT_NEAR(t->getEulerCache().z, 1.5f, 1e-6);
    // Orientation, Euler and 2D setters have all run by now, along with direct writes to the
    // local, and none may have sent the message.
    EXPECT_EQ(counter->teleports, 0);

    t->teleport({4, 5, 6});
    EXPECT_EQ(counter->teleports, 1);
    EXPECT_EQ(t->local.position, (Vector3<float>{4, 5, 6}));
    // The cache keeps the angles given, even outside the range read back.
    const Vector3<float> angles{4.0f, 0.25f, -5.0f};
    // Two of these angles exceed half a turn. Deriving them from the quaternion would bring them
    // into range, so exact equality below shows that the cache holds the input itself.
    t->teleport({0, 0, 0}, angles);
    EXPECT_EQ(counter->teleports, 2);
    EXPECT_EQ(t->getEulerCache(), angles);
    Transform reference;
    reference.setEulerOrientation(angles);
    EXPECT_EQ(t->local.orientation, reference.orientation);
    EXPECT_EQ(besideCounter->teleports, 0) << "the owning object only";

    t->setIdentity();
    EXPECT_EQ(t->getEulerCache(), (Vector3<float>{}));
    EXPECT_EQ(t->local.position, (Vector3<float>{}));
}

// Inside stages 239 to 255 a world transform, once computed, is reused until the
// next fixed step, even when a local transform changes meanwhile; everywhere else
// each request recomputes.
TEST_P(WorldTransformTree, MemoisationHoldsOnlyFromStage239To255) {
    GameObject* parent = placed(nullptr, "parent", {0, 0, 0});
    GameObject* leaf = placed(parent, "leaf", {0, 1, 0});
    auto* probe = new StageProbe();
    // Stage 205 belongs to the variable tick, as the frame without a fixed step shows further
    // down, yet precedes 239. It separates "drawing stages" from "any variable stage".
    probe->stages = {{100, 0}, {205, 0}, {240, 0}, {254, 0}};
    std::vector<std::string> seen;
    probe->action = [&](uint32_t stage) {
        // Reading, moving the parent by 1 and reading again tells a memo from a fresh result.
        // Stages 100 and 205 leave the parent at 2; 240 and 254 both answer 2 while the local goes
        // on to 4.
        const float before = leaf->getTransform()->getWorldPosition().x;
        parent->getTransform()->local.position.x += 1;
        const float after = leaf->getTransform()->getWorldPosition().x;
        seen.push_back(std::to_string(stage) + (after == before ? " memoised" : " recomputed"));
    };
    world->addComponentSystem(probe);
    auto* system = world->getComponentSystem<TransformComponentSystem>();
    ASSERT_NE(system, nullptr);

    world->tick(kStep);
    EXPECT_THAT(seen, ElementsAre("100 recomputed", "205 recomputed", "240 memoised", "254 memoised"));
    EXPECT_FALSE(system->isCaching()) << "off again after 255";

    // Outside the stages a request recomputes. A frame without a fixed step then
    // reuses what was computed last, whatever changed since; the next fixed step
    // makes it stale.
    EXPECT_EQ(leaf->getTransform()->getWorldPosition().x, 4);
    parent->getTransform()->local.position.x = 10;
    float at240 = 0;
    seen.clear();
    // The new action no longer moves the parent, so the 10 set above stays put and `at240` records
    // just what stage 240 is told.
    probe->action = [&](uint32_t stage) {
        if (stage == 240) at240 = leaf->getTransform()->getWorldPosition().x;
        seen.push_back(std::to_string(stage));
    };
    world->tick(kStep * 0.25f);
    EXPECT_THAT(seen, ElementsAre("205", "240", "254")) << "no fixed step ran";
    // Not 2, the value memoised at 240 in the first tick: the request after that tick recomputed 4
    // into the node, and no fixed step has made the node's stamp stale since. Not 10 either,
    // because the memo hides the change.
    EXPECT_EQ(at240, 4);
    world->tick(kStep);
    EXPECT_EQ(at240, 10);
}

TEST_P(WorldTransformTree, TheVersionWrapsWithin24BitsKeepingMarkerAndCachingFlag) {
    auto* system = world->getComponentSystem<TransformComponentSystem>();
    ASSERT_NE(system, nullptr);
    // Turns caching on. No stage 255 follows in this test, so the flag should survive all the
    // fixed ticks below.
    system->variableTick(239, 0, 0);
    const uint32_t start = system->getStamp();
    const uint32_t flags = start & ~transform_stamp::kVersionMask;
    EXPECT_EQ(flags, transform_stamp::kMarker | transform_stamp::kCaching);
    // The number of advances left before the version field is full; a version of 3 would need the
    // mask minus 3. The loop calls the system directly, since ticking the whole world that often
    // would be far too slow.
    const uint32_t toTop = transform_stamp::kVersionMask - (start & transform_stamp::kVersionMask);
    for (uint32_t i = 0; i < toTop; ++i) system->fixedTick(1, kStep);
    EXPECT_EQ(system->getStamp(), transform_stamp::kVersionMask | flags);
    // One more advance overflows the field. The carry must be dropped, or it would spill into the
    // bits kept in `flags`.
    system->fixedTick(1, kStep);
    EXPECT_EQ(system->getStamp(), flags) << "version 0, marker and caching flag kept";
    system->fixedTick(50, kStep);
    EXPECT_EQ(system->getStamp(), flags) << "only stage 1 advances it";

    // A fresh node's stamp (marker 0) never equals a system stamp, even at version 0.
    GameObject* o = placed(nullptr, "o", {1, 2, 3});
    EXPECT_NE(o->getTransform()->getNode()->stamp, system->getStamp());
    EXPECT_EQ(o->getTransform()->getWorldPosition(), (Vector3<float>{1, 2, 3}));
    // Caching is still on, so the request just made has stamped the node, and version 0 works like
    // any other.
    EXPECT_EQ(o->getTransform()->getNode()->stamp, system->getStamp());
}

// `up` selects which lookAt overload a row calls, and `forward` which checks follow.
struct LookRow {
    const char* name;
    Vector3<float> position;
    Vector3<float> target;
    // Empty for the one-point form.
    std::optional<Vector3<float>> up;
    // The world forward expected after; empty: the orientation must not change.
    std::optional<Vector3<float>> forward;
};

TEST_P(WorldTransformTree, LookAtTurnsTheForwardAxisAndRefusesDegenerateInput) {
    // The straight-behind rows matter because opposite directions have a zero cross product and so
    // give no turning axis. For "anywhere", the target minus the position is (3, 4, 0), so the
    // expected forward is (0.6, 0.8, 0).
    const LookRow rows[] = {
        {"straight behind: a half turn", {0, 0, 0}, {0, 0, 5}, {}, Vector3<float>{0, 0, 1}},
        {"behind, off the origin", {1, 2, 3}, {1, 2, 13}, {}, Vector3<float>{0, 0, 1}},
        {"ahead: no turn", {0, 0, 0}, {0, 0, -5}, {}, Vector3<float>{0, 0, -1}},
        {"anywhere", {1, -1, 2}, {4, 3, 2}, {}, unit({3, 4, 0})},
        {"with up", {0, 0, 0}, {3, 0, -4}, Vector3<float>{0, 1, 0}, unit({3, 0, -4})},
        {"with up, straight behind", {0, 0, 0}, {0, 0, 9}, Vector3<float>{0, 1, 0}, Vector3<float>{0, 0, 1}},
        {"up parallel to the direction: +Y serves",
         {0, 0, 0},
         {5, 0, 0},
         Vector3<float>{1, 0, 0},
         Vector3<float>{1, 0, 0}},
        {"along Y with up parallel: the one-point form",
         {0, 0, 0},
         {0, -5, 0},
         Vector3<float>{0, 1, 0},
         Vector3<float>{0, -1, 0}},
        {"the target at the object's own position", {1, 2, 3}, {1, 2, 3}, {}, {}},
        {"the target at its position, with up", {1, 2, 3}, {1, 2, 3}, Vector3<float>{0, 1, 0}, {}},
        {"a zero up vector", {0, 0, 0}, {3, 0, -4}, Vector3<float>{0, 0, 0}, {}},
        {"a NaN target", {0, 0, 0}, {kNaN, 0, 0}, {}, {}},
        {"a NaN target, with up", {0, 0, 0}, {0, kNaN, 1}, Vector3<float>{0, 1, 0}, {}},
        {"a NaN up vector", {0, 0, 0}, {0, 0, 1}, Vector3<float>{kNaN, 1, 0}, {}},
    };
    for (const LookRow& row : rows) {
        SCOPED_TRACE(row.name);
        GameObject* o = placed(nullptr, "o", row.position);
        TransformComponent* t = o->getTransform();
        // A copy, since `q` below refers to the live orientation and would otherwise be compared
        // with itself.
        const Quaternion before = t->local.orientation;
        if (row.up)
            t->lookAt(row.target, *row.up);
        else
            t->lookAt(row.target);
        const Quaternion& q = t->local.orientation;
        if (!row.forward) {
            // Exact equality also rules out a NaN having leaked in, as it would compare unequal.
            EXPECT_EQ(q, before);
            continue;
        }
        // Fatal, so the comparisons below do not run on NaN or infinite components.
        ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w));
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5);
        const Vector3<float> forward = worldForward(t);
        EXPECT_NEAR(forward.x, row.forward->x, 1e-5);
        EXPECT_NEAR(forward.y, row.forward->y, 1e-5);
        EXPECT_NEAR(forward.z, row.forward->z, 1e-5);
        const Vector3<float> euler = t->getEulerCache();
        const Vector3<float> derived = t->local.getEulerOrientation();
        EXPECT_EQ(euler, derived) << "the cache follows";
        // Limited to rows with +Y as up and a level forward, where the object's own +Y can point
        // fully upwards. The row looking along -Y is left out because its +Y has to be level.
        if (row.up && row.up->y == 1 && row.forward->y == 0) {
            EXPECT_GT(t->getWorldTransform().transformVector({0, 1, 0}).y, 0.9f) << "+Y leans towards up";
        }
    }
}

TEST_P(WorldTransformTree, LookAtWithUpCompensatesARotatedParent) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> angle(-3, 3);
    for (int i = 0; i < 50; ++i) {
        GameObject* parent = placed(nullptr, "parent", {1, 2, 3});
        // Halving the middle draw keeps it within 1.5, as in the chain test.
        parent->getTransform()->setEulerOrientation({angle(random), angle(random) * 0.5f, angle(random)});
        // An object without a transform between them changes nothing.
        GameObject* between = child(parent, "between");
        GameObject* o = placed(between, "o", {0.5f, -1, 2});
        TransformComponent* t = o->getTransform();
        const Vector3<float> target{angle(random) * 3, angle(random) * 3, angle(random) * 3};
        t->lookAt(target, {0, 1, 0});
        // The target is in world space. Turning an object about itself does not move it, so its
        // position can be read after lookAt.
        const Vector3<float> expected = unit(target - t->getWorldPosition());
        const Vector3<float> forward = worldForward(t);
        EXPECT_NEAR(forward.x, expected.x, 1e-4) << i;
        EXPECT_NEAR(forward.y, expected.y, 1e-4) << i;
        EXPECT_NEAR(forward.z, expected.z, 1e-4) << i;
        EXPECT_EQ(between->getComponent<TransformComponent>(), nullptr) << "none was added on the way";
        // No tick runs inside the loop, so all 50 hierarchies wait for the single flush after it.
        parent->destroy();
    }
    steps(1);
}

TEST_P(WorldTransformTree, NonFiniteValuesTravelAsValues) {
    GameObject* parent = placed(nullptr, "parent", {kNaN, 0, 0});
    GameObject* leaf = placed(parent, "leaf", {1, 1, 1});
    const Quaternion before = leaf->getTransform()->local.orientation;
    steps(3);
    EXPECT_TRUE(std::isnan(leaf->getTransform()->getWorldPosition().x));
    // The parent has no rotation here, so NaN stays in x and y is simply 0 + 1.
    EXPECT_EQ(leaf->getTransform()->getWorldPosition().y, 1);
    // The object's own world position holds NaN, so the direction to any target does too, and both
    // forms must leave the orientation alone.
    leaf->getTransform()->lookAt({0, 0, 0});
    leaf->getTransform()->lookAt({0, 0, 0}, {0, 1, 0});
    EXPECT_EQ(leaf->getTransform()->local.orientation, before) << "no direction to turn to";
    parent->getTransform()->local.orientation = {kNaN, 0, 0, 1};
    // A zero scale joins the NaN orientation, so both kinds of awkward value pass through the
    // fixed steps together.
    parent->getTransform()->local.setScale({0, 0, 0});
    steps(3);
    const Transform& world = leaf->getTransform()->getWorldTransform();
    EXPECT_TRUE(std::isnan(world.orientation.x));
}

TEST_P(WorldTransformTree, ADestroyedObjectsStandInAnswersItsLocalTransform) {
    GameObject* o = makeObject("o");
    // Destroyed before it ever had a transform, so the request below cannot find an existing one.
    o->destroy();
    TransformComponent* standIn = o->getTransform();
    ASSERT_NE(standIn, nullptr);
    EXPECT_EQ(standIn->getNode(), nullptr);
    // Addresses are compared, not values: with no node to hold a world transform, the answer is
    // the local itself.
    EXPECT_EQ(&standIn->getWorldTransform(), &standIn->local);
    // These calls have no result to check; they must simply get by without a node, and the tick at
    // the end must cope with what they leave.
    standIn->lookAt({1, 0, 0});
    standIn->lookAt({1, 0, 0}, {0, 1, 0});
    standIn->teleport({0, 0, 0});
    standIn->setIdentity();
    steps(1);
}

// TEST_P bodies do not run until the suite is instantiated; this runs all the tests above for the
// parameter values the macro supplies.
WORLD_INSTANTIATE_POOL_MODES(WorldTransformTree);

}  // namespace
}  // namespace engine::hydra::testing
