/*
 * Sends messages through small object trees and compares the lines that the handlers wrote to the
 * shared journal with the expected order of delivery. Handlers run inside sendMessage, so the
 * journal is complete when the call returns, and the returned bool tells whether a handler
 * received the message. Probe actions let a handler destroy, remove or send again in the middle of
 * a delivery. The journal keeps growing, so a case clears it before the next group of sends that
 * it compares.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/world/testing/world_test_kit.h"

namespace engine::hydra::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class WorldDispatch : public WorldTest {
protected:
    GameObject* withProbe(GameObject* object) {
        object->addComponent<Probe>();
        return object;
    }
    // The new child carries its own Probe, so the label in a journal line names the object the
    // message arrived at. The child is returned so that a further level can be hung below it.
    GameObject* child(GameObject* parent, const std::string& label) {
        GameObject* c = parent->spawn().get();
        c->setLabel(label);
        return withProbe(c);
    }
};

TEST_P(WorldDispatch, ModeOneGoesDepthFirstAndModeTwoLevelByLevel) {
    // A(B(D), C)
    GameObject* a = withProbe(makeObject("A"));
    GameObject* b = child(a, "B");
    child(b, "D");
    child(a, "C");
    Ping ping;
    struct Case {
        int mode;
        std::vector<std::string> expected;
    };
    // D and C tell the two walks apart: mode 1 enters B's child D before A's second child C, while
    // mode 2 finishes B and C before it goes down to D. Mode 0 stays at A.
    for (const Case& c :
         {Case{0, {"A Probe ping"}}, Case{1, {"A Probe ping", "B Probe ping", "D Probe ping", "C Probe ping"}},
          Case{2, {"A Probe ping", "B Probe ping", "C Probe ping", "D Probe ping"}}}) {
        journal().clear();
        EXPECT_TRUE(a->sendMessage(&ping, c.mode));
        EXPECT_EQ(journal(), c.expected) << "mode " << c.mode;
    }
    // D leaves the walk together with its parent B, although no tick has flushed either of them
    // yet.
    b->destroy();
    for (int mode : {1, 2}) {
        journal().clear();
        a->sendMessage(&ping, mode);
        EXPECT_THAT(journal(), ElementsAre("A Probe ping", "C Probe ping")) << "mode " << mode;
    }
    journal().clear();
    // C is listed once although it is a live object of the world itself: in mode 1 the walk from A
    // already reaches it.
    world->broadcastMessageToAllGameObjects(&ping, 1);
    EXPECT_THAT(journal(), ElementsAre("A Probe ping", "C Probe ping"));
}

TEST_P(WorldDispatch, MessageClassesMatchExactlyAndComponentClassesThroughInheritance) {
    GameObject* o = makeObject("o");
    o->addComponent<MessageBaseProbe>();
    o->addComponent<ProbeOverride>();
    o->addComponent<ProbeInherit>()->name = "Inherit";
    GameObject* quiet = makeObject("quiet");
    quiet->addComponent<MessageBaseProbe>();

    Ping ping;
    EXPECT_TRUE(o->sendMessage(&ping));
    EXPECT_THAT(journal(), ElementsAre("o override ping", "o Inherit ping"))
        << "the override is called once; the Message handler is not called for Ping";

    journal().clear();
    PingChild pingChild;
    EXPECT_FALSE(o->sendMessage(&pingChild)) << "a Ping handler is not a PingChild handler";
    EXPECT_FALSE(quiet->sendMessage(&ping)) << "no handler: nothing received";
    Message plain;
    EXPECT_TRUE(quiet->sendMessage(&plain));
    EXPECT_THAT(journal(), ElementsAre("quiet base message"));
}

TEST_P(WorldDispatch, AHandlerAnsweringTrueStopsTheDelivery) {
    GameObject* a = makeObject("A");
    auto* two = a->addComponent<TwoHandlers>();
    two->consume = true;
    a->addComponent<Probe>();
    child(a, "B");
    Ping ping;
    EXPECT_TRUE(a->sendMessage(&ping, 1));
    ASSERT_EQ(journal().size(), 1u) << "neither its other handler, nor later components, nor later objects";
    // Only the start of the line is compared, so the case does not fix which of the two handlers
    // runs first.
    EXPECT_THAT(journal()[0], ::testing::StartsWith("A Probe ping"));
}

TEST_P(WorldDispatch, HandlersMayDestroyRemoveAndSendAgain) {
    GameObject* a = makeObject("A");
    auto* first = a->addComponent<Probe>();
    auto* later = a->addComponent<Probe>();
    later->name = "later";
    GameObject* b = child(a, "B");
    // The removal happens while the delivery to A is under way. B still gets its Ping, so a
    // removed receiver is passed over and does not end the walk.
    first->onPingAction = [later](Probe&) { later->destroy(); };
    Ping ping;
    EXPECT_TRUE(a->sendMessage(&ping, 1));
    EXPECT_THAT(journal(), ElementsAre("A Probe ping", "B Probe ping")) << "the removed component gets nothing";

    // Destroying the object being dispatched to: its later components and its
    // subtree are skipped, and its memory stays until the flush.
    journal().clear();
    GameObject* c = makeObject("C");
    auto* killer = c->addComponent<Probe>();
    c->addComponent<Probe>()->name = "after";
    child(c, "C child");
    killer->onPingAction = [](Probe& p) { p.getOwner()->destroy(); };
    // True, because the killer's handler ran before its object was gone. The next send to the same
    // object finds it destroyed and answers false.
    EXPECT_TRUE(c->sendMessage(&ping, 2));
    EXPECT_THAT(journal(), ElementsAre("C Probe ping"));
    EXPECT_FALSE(c->sendMessage(&ping)) << "a destroyed object receives nothing";

    // Six nested sends: past the four kept buffers the entries go to the heap.
    journal().clear();
    GameObject* d = makeObject("D");
    auto* relay = d->addComponent<Probe>();
    int depth = 0;
    // The outer send makes depth 1, and the calls that see 1 to 5 send once more. The sixth call
    // sends nothing, which leaves six journal lines.
    relay->onPingAction = [&depth](Probe& p) {
        if (++depth < 6) {
            Ping again;
            p.getOwner()->sendMessage(&again);
        }
    };
    EXPECT_TRUE(d->sendMessage(&ping));
    EXPECT_EQ(journal().size(), 6u);
    EXPECT_EQ(depth, 6);
    // The tick flushes C and its child, which had only been marked as destroyed until now.
    world->tick(0.02f);
    EXPECT_EQ(world->getObjectManager()->getPendingDestructionCount(), 0u);
    EXPECT_EQ(b->getOwnerObject(), a);
}

TEST_P(WorldDispatch, MoreThanSixteenReceiversStillGetTheMessageInOrder) {
    GameObject* root = withProbe(makeObject("r"));
    for (int i = 0; i < 20; ++i) child(root, "c" + std::to_string(i));
    Ping ping;
    EXPECT_TRUE(root->sendMessage(&ping, 2));
    // One root and twenty children make 21 lines. Level by level the root comes first, so index 20
    // is the last child, c19.
    ASSERT_EQ(journal().size(), 21u);
    EXPECT_EQ(journal()[20], "c19 Probe ping");
    // A handle to no object is answered with false.
    EXPECT_FALSE(world->getDispatcher().dispatch(GameObjectHandle(), &ping, 0));
}

WORLD_INSTANTIATE_POOL_MODES(WorldDispatch);

// A handler that sends to its own object, or two objects that answer each other,
// stop at the nesting bound instead of running out of stack.
class MessageDepth : public WorldTest {};

TEST_P(MessageDepth, SendsNestedPastTheBoundAreRefusedAndTheChainUnwinds) {
    struct Row {
        const char* name;
        bool pingPong;
        int mode;
    };
    const Row rows[] = {
        {"a handler that sends to its own object", false, MessageDispatcher::ObjectOnly},
        {"two objects that answer each other", true, MessageDispatcher::ObjectOnly},
        {"a handler that broadcasts to its own subtree", false, MessageDispatcher::DepthFirst},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GameObject* a = makeObject("a");
        // In the rows with one object b is a and pb is pa, so the second action assigned below
        // replaces the first with an equal one.
        GameObject* b = row.pingPong ? makeObject("b") : a;
        auto* pa = a->addComponent<Probe>();
        auto* pb = row.pingPong ? b->addComponent<Probe>() : pa;
        int handled = 0;
        int refused = 0;
        int deepest = 0;
        const auto answer = [&](GameObject* to) {
            // The target is captured by value because the parameter is gone once answer returns.
            // The counters are captured by reference, so they must outlive the action.
            return [&, to](Probe&) {
                ++handled;
                deepest = std::max(deepest, MessageDispatcher::depth());
                Ping again;
                // Sends within the bound return true, since a handler received them. Only the
                // innermost handler, at kMaxDepth, gets false, and the chain then unwinds through
                // the callers.
                if (!to->sendMessage(&again, row.mode)) ++refused;
            };
        };
        pa->onPingAction = answer(b);
        pb->onPingAction = answer(a);
        journal().clear();
        Ping ping;
        EXPECT_TRUE(a->sendMessage(&ping, row.mode));
        EXPECT_EQ(handled, MessageDispatcher::kMaxDepth);
        EXPECT_EQ(deepest, MessageDispatcher::kMaxDepth);
        EXPECT_EQ(refused, 1) << "only the send past the bound";
        EXPECT_EQ(MessageDispatcher::depth(), 0) << "unwound";
        // The next send starts from the top again.
        pa->onPingAction = nullptr;
        pb->onPingAction = nullptr;
        EXPECT_TRUE(a->sendMessage(&ping, row.mode));
        a->destroy();
        b->destroy();
    }
}

WORLD_INSTANTIATE_POOL_MODES(MessageDepth);

}  // namespace
}  // namespace engine::hydra::testing
