/*
 * Exercises the life of game objects in a world: handles, slots, labels, layers, ownership trees,
 * messages and destruction. Destruction has two phases, and the order of checks follows from them:
 * destroy() at once invalidates handles, detaches components and gives up the slot, while the
 * memory stays readable until world->tick() flushes it. Checks through raw pointers to destroyed
 * objects therefore stand before the tick, and checks on pool use or closed-up child lists after
 * it. Message order is read from the journal that test components write to, often cleared after
 * setup so that only the step under test shows. The suites build on one fixture and run once for
 * each pool mode.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/foundation/murmur_hash.h"
#include "engine/world/core/behavior.h"
#include "engine/world/core/pool.h"
#include "engine/world/core/pool_private.h"
#include "engine/world/testing/world_test_kit.h"
#include "engine/world/transform/transform_component.h"

namespace engine::hydra::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Turns object lists into label lists, so that one ElementsAre checks both membership and order
// and prints a readable difference.
class WorldObjects : public WorldTest {
protected:
    std::vector<std::string> labels(const std::vector<GameObjectHandle>& handles) {
        std::vector<std::string> out;
        // A handle that no longer resolves becomes "(stale)" instead of a null dereference, so a
        // destroyed object left in a list shows up as a mismatch.
        for (const GameObjectHandle& h : handles) out.push_back(h.get() ? h.get()->getLabel() : "(stale)");
        return out;
    }
    std::vector<std::string> childLabels(const GameObject* parent) {
        std::vector<GameObjectHandle> handles;
        parent->getChildren(handles);
        return labels(handles);
    }
    // Needs a spawn that succeeds: the handle is resolved and used without a check. The test that
    // makes spawning fail calls spawn() itself.
    GameObject* spawnUnder(GameObject* parent, const std::string& label) {
        GameObject* child = parent->spawn().get();
        child->setLabel(label);
        return child;
    }
};

TEST_P(WorldObjects, AHandleResolvesUntilDestroyAndNeverAfterEvenWhenItsSlotIsReused) {
    EXPECT_EQ(GameObjectHandle().get(), nullptr);
    EXPECT_FALSE(GameObjectHandle());

    GameObject* first = makeObject("first");
    const GameObjectHandle handle(first);
    const GameObjectHandle copy = handle;
    EXPECT_EQ(handle.get(), first);
    EXPECT_TRUE(copy == handle);
    // Ids start at 1 in a fresh world, which leaves 0 for the handle that refers to nothing.
    EXPECT_EQ(first->getId(), 1);

    first->destroy();
    EXPECT_EQ(handle.get(), nullptr) << "destroyed, though still in memory until the flush";
    EXPECT_EQ(world->getObjectManager()->getPendingDestructionCount(), 1u);

    // The first object is still waiting for the flush here, yet its slot is free already. The two
    // objects then share a slot number, and only the id tells their handles apart.
    GameObject* second = makeObject("second");
    EXPECT_EQ(second->getSlot(), handle.getSlot()) << "the lowest free slot is taken";
    EXPECT_EQ(handle.get(), nullptr) << "a new object in the slot has another id";
    const GameObjectHandle secondHandle(second);
    EXPECT_FALSE(secondHandle == handle);
    EXPECT_TRUE(handle < secondHandle);

    // The flush frees the first object, whose old slot now belongs to the second. It must not
    // clear that slot, or the second handle would stop resolving.
    world->tick(0.02f);
    EXPECT_EQ(handle.get(), nullptr);
    EXPECT_EQ(secondHandle.get(), second);
}

TEST_P(WorldObjects, TheSlotTableGrowsBy256AndRefillsItsLowestHole) {
    std::vector<GameObject*> objects;
    // Slots 0 to 255 fill the first 256; object 256 needs one more, so the table grows to 512.
    for (int i = 0; i < 257; ++i) objects.push_back(makeObject("o" + std::to_string(i)));
    EXPECT_EQ(world->getObjectManager()->getSlotCount(), 512u);
    objects[3]->destroy();
    objects[7]->destroy();
    // Holes are refilled from the lowest up, whatever lies free above: 3, then 7, and only then
    // 257, the first slot never used.
    EXPECT_EQ(makeObject("refill")->getSlot(), 3u);
    EXPECT_EQ(makeObject("refill")->getSlot(), 7u);
    EXPECT_EQ(makeObject("refill")->getSlot(), 257u);
}

TEST_P(WorldObjects, ChildrenKeepTheirOrderAsTheListGrowsPastFourAndShrinks) {
    GameObject* parent = makeObject("parent");
    std::vector<GameObject*> children;
    // Nine children go well past the four that fit inside the object, so the entries have to move
    // to a pool block without changing their order.
    for (int i = 1; i <= 9; ++i) children.push_back(spawnUnder(parent, "c" + std::to_string(i)));
    EXPECT_THAT(childLabels(parent), ElementsAre("c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9"));
    EXPECT_EQ(children[8]->getDepth(), 1);
    EXPECT_EQ(children[8]->getOwnerObject(), parent);

    // Detaching the second keeps the others in order.
    EXPECT_TRUE(children[1]->setOwner(GameObjectHandle()));
    EXPECT_THAT(childLabels(parent), ElementsAre("c1", "c3", "c4", "c5", "c6", "c7", "c8", "c9"));
    // Without an owner the child is a root again, at depth 0. It no longer belongs to the parent's
    // subtree, which is why it survives the parent's destruction below.
    EXPECT_EQ(children[1]->getDepth(), 0);

    // A grown list goes back to the pool with its object.
    const size_t used = pool_stats(world->getPool()).usedBytes;
    parent->destroy();
    world->tick(0.02f);
    EXPECT_LT(pool_stats(world->getPool()).usedBytes, used);
    EXPECT_EQ(children[1]->getOwnerObject(), nullptr);
    EXPECT_FALSE(children[1]->isDestroyed());
}

TEST_P(WorldObjects, ChildrenDestroyedDuringIterationAreSkippedWhereverTheyStand) {
    GameObject* parent = makeObject("parent");
    std::vector<GameObject*> c;
    for (int i = 1; i <= 6; ++i) c.push_back(spawnUnder(parent, "c" + std::to_string(i)));
    spawnUnder(c[2], "c3's child");
    // Destroyed before the walk begins, but not flushed, so its entry still stands in the list and
    // the walk has to step over it.
    c[0]->destroy();

    std::vector<std::string> visited;
    // The walk, step by step: c1 is skipped, c2 destroys c4 ahead of it, c3 is visited, c4 is
    // skipped, c5 destroys itself during its own visit, and c6 appends "late". That the new child
    // is visited too shows that the end of the list is not fixed when the walk starts.
    parent->forEachChild([&](GameObject* child) {
        visited.push_back(child->getLabel());
        if (child == c[1]) c[3]->destroy();   // a later sibling
        if (child == c[4]) child->destroy();  // itself
        if (child == c[5]) spawnUnder(parent, "late");
    });
    EXPECT_THAT(visited, ElementsAre("c2", "c3", "c5", "c6", "late"));

    std::vector<GameObjectHandle> descendants;
    parent->getDescendants(descendants);
    // Parents come before their children and a subtree is finished before the next sibling, so
    // c3's child stands between c3 and c6.
    EXPECT_THAT(labels(descendants), ElementsAre("c2", "c3", "c3's child", "c6", "late"));

    world->tick(0.02f);
    // Six children and "late" make seven entries; c1, c4 and c5 leave with the flush, so four
    // remain.
    EXPECT_EQ(parent->getChildSlotCount(), 4u) << "the flush takes the destroyed children out";
}

// Parents and children flushed together, the children made first (so usually at lower
// addresses, flushed first): no object is touched after it was freed, which the
// passthrough run's sanitizer would report.
TEST_P(WorldObjects, OwnersAndChildrenGoInOneFlushWhateverTheirAddresses) {
    std::vector<GameObject*> owners;
    for (int i = 0; i < 20; ++i) {
        // Made before its owner and attached afterwards, while "late child" is made after it, so
        // every owner has children from both sides of its own creation.
        GameObject* early = makeObject("early child");
        GameObject* owner = makeObject("owner");
        spawnUnder(owner, "late child");
        ASSERT_TRUE(early->setOwner(GameObjectHandle(owner)));
        // With the early and the late child these make six, more than the four kept inline.
        for (int j = 0; j < 4; ++j) spawnUnder(owner, "grown");  // a list of its own in the pool
        owners.push_back(owner);
    }
    GameObject* survivor = makeObject("survivor");
    for (GameObject* owner : owners) owner->destroy();
    world->tick(0.02f);
    EXPECT_EQ(world->getObjectManager()->getPendingDestructionCount(), 0u);
    // Each round makes seven objects, 140 in all, so the survivor sits in slot 140 with nothing
    // but empty slots below it. The cast is needed because the highest slot is signed: it is -1
    // when no slot is in use.
    EXPECT_EQ(world->getObjectManager()->getHighestUsedSlot(), static_cast<int32_t>(survivor->getSlot()));
}

TEST_P(WorldObjects, SetOwnerMovesSubtreesWithMessagesAndRefusesCycles) {
    GameObject* a = makeObject("A");
    GameObject* b = spawnUnder(a, "B");
    GameObject* c = spawnUnder(b, "C");
    GameObject* d = spawnUnder(c, "D");
    GameObject* other = makeObject("other");
    // Every object listens, so the journal also proves who was not told: A, B and "other" stay
    // silent during the move.
    for (GameObject* o : {a, b, c, d, other}) o->addComponent<ObjectEvents>();
    EXPECT_EQ(d->getDepth(), 3);
    journal().clear();

    EXPECT_TRUE(c->setOwner(GameObjectHandle(other)));
    // The warning goes to the whole moved subtree, top first, and names the receiver, the moved
    // object, its old owner and its new one. The closing message goes to the moved object alone,
    // since D keeps C as its owner.
    EXPECT_THAT(journal(),
                ElementsAre("C will change: C B -> other", "D will change: C B -> other", "C owner changed"));
    EXPECT_EQ(c->getDepth(), 1);
    EXPECT_EQ(d->getDepth(), 2);
    EXPECT_THAT(childLabels(b), IsEmpty());

    journal().clear();
    // Each row would close a loop, because C and D are below "other" by now. The check has to
    // climb the new owner's whole chain: looking only at the direct owner would miss the
    // grandchild.
    struct Refusal {
        const char* name;
        GameObject* object;
        GameObject* newOwner;
    };
    for (const Refusal& r :
         {Refusal{"itself", other, other}, Refusal{"its child", other, c}, Refusal{"its grandchild", other, d}}) {
        EXPECT_FALSE(r.object->setOwner(GameObjectHandle(r.newOwner))) << r.name;
        EXPECT_EQ(r.object->getOwnerObject(), nullptr) << r.name;
    }
    // Setting the current owner again counts as success, unlike a refusal, though neither changes
    // anything.
    EXPECT_TRUE(c->setOwner(GameObjectHandle(other))) << "the same owner again";
    EXPECT_THAT(journal(), IsEmpty()) << "a refused or unchanged owner sends nothing";

    // Every descendant walk still ends.
    std::vector<GameObjectHandle> all;
    other->getDescendants(all);
    EXPECT_THAT(labels(all), ElementsAre("C", "D"));

    // An owner from another world is refused too.
    std::unique_ptr<World> elsewhere = makeWorld();
    GameObject* stranger = makeObject("stranger", elsewhere.get());
    EXPECT_FALSE(a->setOwner(GameObjectHandle(stranger)));
    EXPECT_EQ(a->getOwnerObject(), nullptr);
}

TEST_P(WorldObjects, LabelsWithTheSameHashAreFoundApart) {
    // Found once by trying labels "object_<n>" in order until two hashes met.
    const std::string first = "object_8333";
    const std::string second = "object_48770";
    // Guards the premise: if the hash function or its seed changed, the two labels would no longer
    // collide and the lookups below would pass without testing anything.
    ASSERT_EQ(murmurHash3(first.data(), first.size(), 0), murmurHash3(second.data(), second.size(), 0));

    makeObject("unrelated");
    GameObject* a = makeObject(first);
    GameObject* b = makeObject(second);
    // Both objects share a hash, so a lookup that stopped at the hash would return the same object
    // for both labels. The text itself has to be compared as well.
    EXPECT_EQ(world->findGameObjectByLabel(first).get(), a);
    EXPECT_EQ(world->findGameObjectByLabel(second).get(), b);
    EXPECT_EQ(world->findGameObjectByLabel("object_1").get(), nullptr);
    EXPECT_EQ(world->findGameObjectByLabel("").get(), nullptr);
    makeObject("");
    EXPECT_EQ(world->findGameObjectByLabel("").get(), nullptr) << "an empty label is never found";

    // Starts with an entry that also matches the pattern: if the call appended instead of clearing
    // first, object_8333 would be listed twice.
    std::vector<GameObjectHandle> found{GameObjectHandle(a)};
    world->findAllGameObjectsByLabelRegex("object_\\d+", found);
    EXPECT_THAT(labels(found), ElementsAre(first, second)) << "emptied first, then filled in slot order";
    // The pattern is a prefix of object_48770, so a search inside labels would have found it.
    world->findAllGameObjectsByLabelRegex("object_4", found);
    EXPECT_THAT(found, IsEmpty()) << "the pattern matches whole labels";
    // An unclosed group, an unclosed set and a stray bracket: a pattern that does not compile
    // gives an empty result and lets no exception out.
    for (const char* broken : {"(", "[a-", "object_8333)"}) {
        world->findAllGameObjectsByLabelRegex(broken, found);
        EXPECT_THAT(found, IsEmpty()) << broken;
    }
    b->destroy();
    // No tick in between: a destroyed object is out of the label lookup at once, not just after
    // the flush.
    EXPECT_EQ(world->findGameObjectByLabel(second).get(), nullptr);
}

TEST_P(WorldObjects, HandlesThatOutliveTheirWorldResolveToNothing) {
    auto doomed = makeWorld();
    GameObject* object = makeObject("doomed", doomed.get());
    const GameObjectHandle handle(object);
    const ComponentHandle component(object->addComponent<Probe>());
    EXPECT_EQ(component.get(), object->getComponent<Probe>());
    doomed.reset();
    // A new world may well sit at the old one's address.
    auto next = makeWorld();
    // The first object of a fresh world gets the same id and slot as "doomed" had. With the
    // address possibly equal too, a handle needs something else to tell the two worlds apart.
    makeObject("newcomer", next.get());
    EXPECT_EQ(handle.get(), nullptr);
    EXPECT_EQ(component.get(), nullptr);
}

TEST_P(WorldObjects, AHundredThousandObjectsComeAndGoInOneFrame) {
    const PoolStats before = pool_stats(world->getPool());
    std::unordered_set<int32_t> ids;
    std::vector<GameObjectHandle> handles;
    handles.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        handles.push_back(world->createGameObject());
        ids.insert(handles.back().getId());
    }
    EXPECT_EQ(ids.size(), 100000u);
    // 390 steps of 256 give 99,840 slots, too few for 100,000 objects; the 391st brings the table
    // to 100,096.
    EXPECT_EQ(world->getObjectManager()->getSlotCount(), 100096u);
    for (const GameObjectHandle& h : handles) h.get()->destroy();
    world->tick(0.02f);

    GameObjectManager& manager = *world->getObjectManager();
    EXPECT_EQ(manager.getHighestUsedSlot(), -1);
    EXPECT_EQ(manager.getPendingDestructionCount(), 0u);
    // ASSERT stops at the first slot still filled, where EXPECT could print a hundred thousand
    // failures.
    for (size_t slot = 0; slot < manager.getSlotCount(); ++slot)
        ASSERT_EQ(manager.getObjectInSlot(static_cast<uint32_t>(slot)), nullptr) << slot;
    const PoolStats after = pool_stats(world->getPool());
    // Whatever the objects took from the pool has to come back, to the byte.
    EXPECT_EQ(after.usedBytes, before.usedBytes);
    // The cache figures are checked in just one of the pool modes. There the cache ends up nearly
    // full but under 512 KiB, however much was freed.
    if (!GetParam()) {
        // The newest blocks wait in the cache, the rest went back to the arena.
        EXPECT_GT(after.cachedBytes, 500u * 1024u);
        EXPECT_LT(after.cachedBytes, 512u * 1024u);
    }
    EXPECT_EQ(world->createGameObject().getSlot(), 0u);
}

TEST_P(WorldObjects, ARawPointerToADestroyedObjectTakesNoComponentOrChild) {
    GameObject* live = makeObject("live");
    Component* transform = live->getTransformComponent();
    ASSERT_NE(transform, nullptr);
    EXPECT_EQ(transform->getOwner(), live);
    EXPECT_EQ(live->getTransform(), transform);
    // The transform counts as a component once it has been asked for; an object that never asked
    // has none, as the counts in the subtree test below show.
    EXPECT_EQ(live->getComponentCount(), 1u);

    GameObject* gone = makeObject("gone");
    GameObject* alsoGone = makeObject("also gone");
    gone->destroy();
    alsoGone->destroy();
    // Both objects are destroyed but not flushed, so calling them is still valid memory access.
    // Each call reports failure in its own way: a null component, an invalid handle, or false.
    EXPECT_EQ(gone->addComponent<Probe>(), nullptr);
    EXPECT_FALSE(gone->spawn());
    EXPECT_FALSE(gone->setOwner(GameObjectHandle(live)));
    EXPECT_FALSE(gone->sendMessage(nullptr));

    // The transform getter returns an object even here, so callers need no null check. As it is
    // shared, a caller can tell it from a real transform by its null owner.
    Component* standIn = gone->getTransformComponent();
    ASSERT_NE(standIn, nullptr);
    EXPECT_EQ(standIn->getOwner(), nullptr) << "one process-wide stand-in, attached nowhere";
    EXPECT_EQ(alsoGone->getTransformComponent(), standIn);
    EXPECT_EQ(gone->getComponentCount(), 0u);
    world->tick(0.02f);
}

TEST_P(WorldObjects, LayerAndStaticChangesAreAnnouncedOnlyWhenTheyChange) {
    GameObject* o = makeObject("o");
    o->addComponent<ObjectEvents>();
    journal().clear();
    o->setLayers(3);
    o->setLayers(3);
    o->addLayer(6);  // bit 2 of it is set already
    o->addLayer(8);
    o->removeLayer(16);
    o->removeLayer(1);
    o->setStatic(true);
    o->setStatic(true);
    o->setStatic(false);
    // Starting from 0, setLayers(3) gives 3 and its repeat is silent. addLayer(6) does nothing,
    // since a mask that overlaps the current layers counts as present, so its bit 4 is not added
    // either. Then 3 | 8 = 11, removing 16 finds nothing, and 11 without 1 is 10.
    EXPECT_THAT(journal(),
                ElementsAre("o layers 0 -> 3", "o layers 3 -> 11", "o layers 11 -> 10", "o static on", "o static off"));
    EXPECT_TRUE(o->hasLayer(8));
    EXPECT_FALSE(o->hasLayer(1));
}

TEST_P(WorldObjects, DestroyingAnObjectTakesItsSubtreeWithoutComponentRemovedMessages) {
    GameObject* a = makeObject("A");
    GameObject* b = spawnUnder(a, "B");
    a->addComponent<ObjectEvents>();
    b->addComponent<ObjectEvents>();
    Probe* removedFirst = a->addComponent<Probe>();
    Probe* kept = b->addComponent<Probe>();
    journal().clear();

    a->removeComponent(removedFirst);
    // The second removal of the same component is ignored: one message in the journal, and one
    // detach in the count checked further down.
    a->removeComponent(removedFirst);
    EXPECT_THAT(journal(), ElementsAre("A removed engine::hydra::testing::Probe"));
    EXPECT_EQ(a->getComponent<Probe>(), nullptr);
    // ObjectEvents and the removed Probe. Lookup by type hides a removed component straight away,
    // but the count includes it until it is unlinked.
    EXPECT_EQ(a->getComponentCount(), 2u) << "linked until the flush";

    journal().clear();
    const GameObjectHandle bHandle(b);
    a->destroy();
    EXPECT_TRUE(b->isDestroyed());
    EXPECT_EQ(bHandle.get(), nullptr);
    EXPECT_THAT(journal(), IsEmpty());
    // Detached by its own removal, and not a second time when its object goes. These fields must
    // be read before the tick, which frees both probes.
    EXPECT_EQ(removedFirst->detachedCalls, 1);
    EXPECT_EQ(kept->detachedCalls, 1);
    EXPECT_TRUE(kept->isRemoved());
    world->tick(0.02f);
    EXPECT_EQ(world->getObjectManager()->getPendingDestructionCount(), 0u);
}

// A parameterized suite runs only where it is instantiated, and a derived fixture does not inherit
// these tests, so each suite here has a line of its own.
WORLD_INSTANTIATE_POOL_MODES(WorldObjects);

// Adds nothing to the fixture; it gives the test a suite name of its own.
class PurgeInOnePassWorld : public WorldObjects {};

// Many children of owners that stay go in one flush, interleaved with those that
// stay: each such owner closes up its list once, keeping the survivors in order,
// and takes new children after them; an owner that goes takes its own list along.
TEST_P(PurgeInOnePassWorld, OwnersThatStayKeepTheirSurvivingChildrenInOrder) {
    GameObject* first = makeObject("first");
    GameObject* second = makeObject("second");
    GameObject* leaving = makeObject("leaving");
    std::vector<GameObject*> a, b;
    for (int i = 0; i < 600; ++i) a.push_back(spawnUnder(first, "a" + std::to_string(i)));
    for (int i = 0; i < 7; ++i) b.push_back(spawnUnder(second, "b" + std::to_string(i)));
    for (int i = 0; i < 9; ++i) spawnUnder(leaving, "l" + std::to_string(i));
    // a1 stays while its only child goes, so its list must end up empty; a2 below is the
    // counterpart whose child stays.
    spawnUnder(a[1], "a1's child")->destroy();
    spawnUnder(a[2], "a2's child");
    std::vector<std::string> keptA;
    for (size_t i = 0; i < a.size(); ++i) {
        // Every third child goes: 200 of 600, spread over the whole list, so closing it up has to
        // move survivors again and again.
        if (i % 3 == 0)
            a[i]->destroy();
        else
            keptA.push_back(a[i]->getLabel());
    }
    for (size_t i = 1; i + 1 < b.size(); ++i) b[i]->destroy();
    leaving->destroy();
    // A survivor moved between owners in the same frame keeps its place in the new one.
    ASSERT_TRUE(a[4]->setOwner(GameObjectHandle(second)));
    // a4 is among the survivors, since 4 % 3 is 1, so find() cannot return end(). Of the 400 names
    // 399 remain.
    keptA.erase(std::find(keptA.begin(), keptA.end(), "a4"));

    world->tick(0.02f);
    EXPECT_EQ(world->getObjectManager()->getPendingDestructionCount(), 0u);
    EXPECT_EQ(childLabels(first), keptA);
    EXPECT_EQ(first->getChildSlotCount(), keptA.size());
    // b1 to b5 are gone. a4 was appended while they were still listed, and keeps its place behind
    // b6 when the gaps close.
    EXPECT_THAT(childLabels(second), ElementsAre("b0", "b6", "a4"));
    EXPECT_THAT(childLabels(a[1]), IsEmpty());
    EXPECT_THAT(childLabels(a[2]), ElementsAre("a2's child"));
    spawnUnder(second, "new");
    spawnUnder(first, "new");
    EXPECT_THAT(childLabels(second), ElementsAre("b0", "b6", "a4", "new"));
    EXPECT_EQ(childLabels(first).back(), "new");
    // One more than the survivors: the new child directly follows them, with no gap left in the
    // list.
    EXPECT_EQ(first->getChildSlotCount(), keptA.size() + 1);
}

WORLD_INSTANTIATE_POOL_MODES(PurgeInOnePassWorld);

// --- Deep trees ------------------------------------------------------------------------

// Chains far deeper than the native stack allows recursion: each order is walked
// with a work list.
class DeepObjectTrees : public WorldObjects {
protected:
    static constexpr int kLength = 200000;
    // root, its only child, that one's only child, ... down to the leaf.
    void makeChain() {
        chain.reserve(kLength);
        chain.push_back(makeObject("root"));
        // Each object is spawned under the previous one, so chain[i] lies at depth i.
        for (int i = 1; i < kLength; ++i) chain.push_back(chain.back()->spawn().get());
        ASSERT_NE(chain.back(), nullptr);
        chain.back()->setLabel("leaf");
    }
    // Raw pointers, valid until the flush that follows the root's destruction; tests that destroy
    // the chain read what they need before that tick.
    std::vector<GameObject*> chain;
};

TEST_P(DeepObjectTrees, DescendantsAndDepthFirstSendsReachTheLeaf) {
    makeChain();
    chain.front()->addComponent<Probe>();
    chain.back()->addComponent<Probe>();
    EXPECT_EQ(chain.back()->getDepth(), kLength - 1);

    std::vector<GameObjectHandle> below;
    chain.front()->getDescendants(below);
    ASSERT_EQ(below.size(), static_cast<size_t>(kLength - 1));
    EXPECT_EQ(below.front().get(), chain[1]);
    EXPECT_EQ(below.back().get(), chain.back());

    Ping ping;
    // Probes sit only at the two ends, so each send must pass 199,998 objects without one and
    // still arrive at the leaf.
    EXPECT_TRUE(chain.front()->sendMessage(&ping, MessageDispatcher::DepthFirst));
    world->broadcastMessageToAllGameObjects(&ping, MessageDispatcher::DepthFirst);
    // Two entries from the send and two from the broadcast. The broadcast reaches the leaf once,
    // on the way down from its root, and not again as an object in its own right.
    EXPECT_THAT(journal(), ElementsAre("root Probe ping", "leaf Probe ping", "root Probe ping", "leaf Probe ping"));
}

TEST_P(DeepObjectTrees, MovingTheChainWarnsEveryLevelAndRenumbersItsDepths) {
    makeChain();
    chain.back()->addComponent<ObjectEvents>();
    GameObject* top = makeObject("top");
    ASSERT_TRUE(chain.front()->setOwner(GameObjectHandle(top)));
    // Only the leaf listens. It hears that the root, without an owner so far, moves under "top",
    // but gets no closing message, because its own owner stays the same.
    EXPECT_THAT(journal(), ElementsAre("leaf will change: root none -> top"));
    EXPECT_EQ(chain.front()->getDepth(), 1);
    // Every depth rises by one: the middle goes from 100,000 to 100,001 and the leaf from 199,999
    // to 200,000.
    EXPECT_EQ(chain[kLength / 2]->getDepth(), kLength / 2 + 1);
    EXPECT_EQ(chain.back()->getDepth(), kLength);
}

TEST_P(DeepObjectTrees, DestroyingTheRootTakesTheWholeChain) {
    makeChain();
    auto* probe = chain.back()->addComponent<Probe>();
    const GameObjectHandle leaf(chain.back());
    chain.front()->destroy();
    EXPECT_FALSE(leaf);
    EXPECT_EQ(probe->detachedCalls, 1);
    GameObjectManager& manager = *world->getObjectManager();
    // No slot is in use although all 200,000 objects still wait to be freed: slots are given up by
    // destroy(), memory by the tick.
    EXPECT_EQ(manager.getHighestUsedSlot(), -1);
    EXPECT_EQ(manager.getPendingDestructionCount(), static_cast<size_t>(kLength));
    world->tick(0.02f);
    EXPECT_EQ(manager.getPendingDestructionCount(), 0u);
}

// A detach that destroys another object mid-walk: that object's subtree goes at
// once, in its own order, and the outer walk goes on where it was.
TEST_P(DeepObjectTrees, ADestroyStartedByADetachFinishesBeforeTheOuterWalkGoesOn) {
    world->getComponentSystem<DefaultComponentSystem>()->addComponentType(DestructionListenerBehavior::s_classInfo);
    GameObject* a = makeObject("a");
    GameObject* b = spawnUnder(a, "b");
    GameObject* c = spawnUnder(a, "c");
    spawnUnder(c, "cc");
    GameObject* other = makeObject("other");
    spawnUnder(other, "oc");
    for (GameObject* o : {a, b, c, c->getChildAt(0), other, other->getChildAt(0)}) {
        auto* listener = o->addComponent<DestructionListenerBehavior>();
        const std::string label = o->getLabel();
        // The label is captured by value, so the callback does not depend on its object's state
        // during destruction. "other" is a raw pointer, which is enough because nothing is freed
        // before a flush.
        listener->onDestroy.connect([label, other] {
            record(label + " gone");
            if (label == "b") other->destroy();
        });
    }
    a->destroy();
    // The callback of b destroys "other" from within the walk over a. "other" and "oc" therefore
    // come before c, which was already waiting its turn, and c and cc follow with none lost or
    // repeated.
    EXPECT_THAT(journal(), ElementsAre("a gone", "b gone", "other gone", "oc gone", "c gone", "cc gone"));
}

// --- Spawn failure ---------------------------------------------------------------------

class SpawnFailure : public WorldObjects {
protected:
    // -1 switches the forced failure off. A failed ASSERT may leave a test while it is still
    // armed, so it is lifted before the base class tears the world down.
    void TearDown() override {
        if (world) pool_fail_after(world->getPool(), -1);
        WorldObjects::TearDown();
    }
};

TEST_P(SpawnFailure, AChildThatCannotBeAttachedIsDestroyedAndTheHandleIsInvalid) {
    GameObject* parent = makeObject("parent");
    // Four children fill the room kept inline; the fifth needs a block of its own.
    for (int i = 0; i < 4; ++i) spawnUnder(parent, "child " + std::to_string(i));
    const int32_t highest = world->getObjectManager()->getHighestUsedSlot();
    // The new object's block is had, the children list's growth is not.
    pool_fail_after(world->getPool(), 1);
    const GameObjectHandle failed = parent->spawn();
    // Switched off again before any check, so that nothing below runs short of memory by accident.
    pool_fail_after(world->getPool(), -1);
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.getId(), 0) << "the invalid handle, not a stale one";
    // The half-made object gives its slot back at once, before the tick.
    EXPECT_EQ(world->getObjectManager()->getHighestUsedSlot(), highest) << "no root object left behind";
    std::vector<GameObject*> roots;
    world->getObjectManager()->getRootObjects(roots);
    // Just the parent. A child that was created but not attached would show up here as a second
    // root.
    EXPECT_EQ(roots.size(), 1u);
    EXPECT_EQ(parent->getChildSlotCount(), 4u);
    // The destroyed child still has to be freed by the flush like any other object.
    world->tick(0.02f);
    EXPECT_EQ(world->getObjectManager()->getPendingDestructionCount(), 0u);

    // With memory again the same spawn works.
    GameObject* fifth = parent->spawn().get();
    ASSERT_NE(fifth, nullptr);
    EXPECT_EQ(fifth->getOwnerObject(), parent);
    // The failed attempt left no entry behind, so this child is the fifth and not the sixth.
    EXPECT_EQ(parent->getChildSlotCount(), 5u);
}

WORLD_INSTANTIATE_POOL_MODES(DeepObjectTrees);
WORLD_INSTANTIATE_POOL_MODES(SpawnFailure);

}  // namespace
}  // namespace engine::hydra::testing
