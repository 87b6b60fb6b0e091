// The world's count of components that can hear a message class: it may say
// "heard" when nobody would receive a send, never "not heard" when someone would.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/world/testing/world_test_kit.h"

namespace engine::hydra::testing {
namespace {

class WorldFrameFastHearers : public WorldTest {
public:
    // Public for the cases' lambdas.
    bool heard(const casting::class_info& cls) { return world->getDispatcher().isHeard(cls); }
    // Whether a Ping sent to any live object now reaches a handler.
    bool anyPingReceived() {
        bool received = false;
        for (const GameObjectHandle& handle : objects) {
            GameObject* object = handle.get();
            if (!object || object->isDestroyed()) continue;
            Ping ping;
            received = object->sendMessage(&ping, MessageDispatcher::ObjectOnly) || received;
        }
        return received;
    }
    GameObject* object(const std::string& label) {
        GameObject* made = makeObject(label);
        objects.emplace_back(made);
        return made;
    }
    // Handles: a destroyed object is gone after the flush.
    std::vector<GameObjectHandle> objects;
};

TEST_P(WorldFrameFastHearers, FollowTheComponentsThatHandleTheClassUntilTheirFlush) {
    struct Case {
        const char* name;
        std::function<void(WorldFrameFastHearers&)> act;
        bool heardBeforeFlush;
        bool heardAfterFlush;
    };
    const std::vector<Case> cases{
        {"no component", [](WorldFrameFastHearers&) {}, false, false},
        {"a component without handlers", [](WorldFrameFastHearers& t) { t.object("a")->addComponent<Shape>(); }, false,
         false},
        {"a Ping handler", [](WorldFrameFastHearers& t) { t.object("a")->addComponent<Probe>(); }, true, true},
        {"an inherited Ping handler", [](WorldFrameFastHearers& t) { t.object("a")->addComponent<ProbeInherit>(); },
         true, true},
        {"a handler of the Message base only",
         [](WorldFrameFastHearers& t) { t.object("a")->addComponent<MessageBaseProbe>(); }, false, false},
        // Removed components hear nothing, but count until they are destroyed.
        {"a Ping handler removed",
         [](WorldFrameFastHearers& t) {
             GameObject* a = t.object("a");
             a->removeComponent(a->addComponent<Probe>());
         },
         true, false},
        {"one of two Ping handlers removed",
         [](WorldFrameFastHearers& t) {
             GameObject* a = t.object("a");
             a->addComponent<Probe>();
             a->removeComponent(a->addComponent<Probe>());
         },
         true, true},
        {"the object of a Ping handler destroyed",
         [](WorldFrameFastHearers& t) {
             GameObject* a = t.object("a");
             a->addComponent<Probe>();
             t.object("b")->addComponent<Shape>();
             a->destroy();
         },
         true, false},
        {"handlers on two objects, one destroyed",
         [](WorldFrameFastHearers& t) {
             GameObject* a = t.object("a");
             a->addComponent<Probe>();
             t.object("b")->addComponent<TwoHandlers>();
             a->destroy();
         },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = makeWorld();
        objects.clear();
        c.act(*this);
        EXPECT_EQ(heard(Ping::s_classInfo), c.heardBeforeFlush);
        // A class nobody handles by its exact id is never heard.
        EXPECT_FALSE(heard(PingChild::s_classInfo));
        // The fast answer never hides a receiver.
        if (!heard(Ping::s_classInfo)) {
            EXPECT_FALSE(anyPingReceived());
        }
        world->tick(0.02f);
        EXPECT_EQ(heard(Ping::s_classInfo), c.heardAfterFlush);
        if (!heard(Ping::s_classInfo)) {
            EXPECT_FALSE(anyPingReceived());
        }
        if (c.heardAfterFlush) {
            EXPECT_TRUE(anyPingReceived());
        }
    }
}

// Worlds count on their own: one world's handlers are not heard in another, and a
// world's destruction with live handlers leaves nothing behind for a later one.
TEST_P(WorldFrameFastHearers, EachWorldCountsItsOwn) {
    std::unique_ptr<World> other = makeWorld();
    makeObject("a", other.get())->addComponent<Probe>();
    EXPECT_TRUE(other->getDispatcher().isHeard(Ping::s_classInfo));
    EXPECT_FALSE(heard(Ping::s_classInfo));
    other.reset();
    world = makeWorld();
    EXPECT_FALSE(heard(Ping::s_classInfo));
}

WORLD_INSTANTIATE_POOL_MODES(WorldFrameFastHearers);

}  // namespace
}  // namespace engine::hydra::testing
