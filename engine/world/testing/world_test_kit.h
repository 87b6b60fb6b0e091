#pragma once
// What the world tests share: a journal that components, systems and the world's
// script table write to in order, test component and message classes, a recording
// system, and a fixture that makes a world (initialized and created, as a spawn
// would) in the pool mode of the test's parameter, with a Lua state whose global
// record(text) writes to the journal.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/lua/testing/lua_state_fixture.h"
#include "engine/world/core/component.h"
#include "engine/world/core/game_object.h"
#include "engine/world/core/message.h"
#include "engine/world/core/world.h"
#include "engine/world/testing/pool_modes.h"

namespace engine::hydra::testing {

std::vector<std::string>& journal();
void record(const std::string& line);
// The label of the component's owner, "?" without one.
std::string ownerLabel(const Component* component);

// --- Messages ------------------------------------------------------------------------

class Ping : public Message {
    ENGINE_CLASS(Ping)
};

class PingChild : public Ping {
    ENGINE_CLASS(PingChild)
};

// --- Components ----------------------------------------------------------------------

// Journals "<owner> Probe ping", then runs its action; answers `consume`. Not unique.
class Probe : public Component {
    ENGINE_CLASS(Probe)
public:
    static constexpr bool kUniqueComponent = false;
    static void registerMessageHandlers(MessageHandlerList& records);

    void attached(class_base* initialData) override { ++attachedCalls; }
    void detached() override { ++detachedCalls; }
    void process(float dt) override;
    virtual bool onPing(Ping& ping);

    std::string name = "Probe";
    bool consume = false;
    std::function<void(Probe&)> onPingAction;
    std::function<void(Probe&)> onProcessAction;
    int attachedCalls = 0;
    int detachedCalls = 0;
};

// Declares its own handler for the same virtual member: called once, not twice.
class ProbeOverride : public Probe {
    ENGINE_CLASS(ProbeOverride)
public:
    static void registerMessageHandlers(MessageHandlerList& records);
    bool onPing(Ping& ping) override;
};

// Declares nothing: handles what Probe handles.
class ProbeInherit : public Probe {
    ENGINE_CLASS(ProbeInherit)
};

// A second handler on Probe's message, so "stops the same component's later
// handlers" can be seen.
class TwoHandlers : public Probe {
    ENGINE_CLASS(TwoHandlers)
public:
    static void registerMessageHandlers(MessageHandlerList& records);
    bool onPingAgain(const Ping& ping);
};

// Handles the Message base class only.
class MessageBaseProbe : public Component {
    ENGINE_CLASS(MessageBaseProbe)
public:
    static constexpr bool kUniqueComponent = false;
    static void registerMessageHandlers(MessageHandlerList& records);
    void onMessage(Message* message);
};

// Records the built-in object messages it gets.
class ObjectEvents : public Component {
    ENGINE_CLASS(ObjectEvents)
public:
    static constexpr bool kUniqueComponent = false;
    static void registerMessageHandlers(MessageHandlerList& records);
    void onWillChange(const GameObject_onWillChangeHierarchy& message);
    void onOwnerChanged(const GameObject_onOwnerChanged& message);
    void onLayers(const GameObject_onLayerChanged& message);
    void onStatic(const GameObject_onStaticChanged& message);
    void onRemoved(const GameObject_onComponentRemoved& message);
};

// A unique family: Shape, Circle and BigCircle below it, Square beside Circle.
class Shape : public Component {
    ENGINE_CLASS(Shape)
};
class Circle : public Shape {
    ENGINE_CLASS(Circle)
};
class BigCircle : public Circle {
    ENGINE_CLASS(BigCircle)
};
class Square : public Shape {
    ENGINE_CLASS(Square)
};

class Abstract : public Component {
    ENGINE_CLASS(Abstract)
public:
    virtual void mustOverride() = 0;
};

// Mapped to no system.
class Unmapped : public Component {
    ENGINE_CLASS(Unmapped)
};

// --- Systems -------------------------------------------------------------------------

// Journals "<name> fixed <stage>" and "<name> variable <stage>.<order>" at the stages
// it is given, keeps the values of its last variable tick, and handles the classes it
// is given through the pool as the default system does.
class RecordingSystem : public ComponentSystem {
    ENGINE_CLASS(RecordingSystem)
public:
    RecordingSystem() = default;
    RecordingSystem(std::string name, std::vector<UpdateStage> stages,
                    std::vector<const casting::class_info*> handled = {})
        : name(std::move(name)), stages(std::move(stages)), handled(std::move(handled)) {}
    ~RecordingSystem() override;

    void getUpdateStages(std::vector<UpdateStage>& out) override { out = stages; }
    void getHandledComponentTypes(std::vector<const casting::class_info*>& out) override { out = handled; }
    void initialize(WorldContext* worldContext) override;
    void shutdown() override;
    void fixedTick(uint32_t stage, float dt) override;
    void variableTick(uint32_t stage, float frameDelta, float alpha) override;
    Component* createComponent(const casting::class_info& cls) override;
    void destroyComponent(Component* component) override;
    bool receiveMessage(Message* message) override;

    std::string name = "system";
    std::vector<UpdateStage> stages;
    std::vector<const casting::class_info*> handled;
    WorldContext* context = nullptr;
    float lastFrameDelta = -1;
    float lastAlpha = -1;
    bool consumesWorldMessages = false;
    std::function<void(uint32_t stage)> onFixedTick;
    int live = 0;
};

// --- Fixture -------------------------------------------------------------------------

class WorldTest : public lua::testing::LuaStateTest, public ::testing::WithParamInterface<bool> {
public:
    // Run by the script's record(text) after the line is journalled.
    static std::function<void(const std::string&)> s_onRecord;

protected:
    void SetUp() override;
    void TearDown() override;

    // A new world of the class, initialized and created.
    template <class W = World>
    std::unique_ptr<W> makeWorld() {
        auto made = std::make_unique<W>();
        made->initialize();
        made->created();
        mapTestClasses(*made);
        return made;
    }
    // The test component classes (all but Unmapped) go to the world's default system.
    static void mapTestClasses(World& target);
    // A new object of `world` labelled `label`.
    GameObject* makeObject(const std::string& label, World* in = nullptr);
    // The table, or the function, `expression` evaluates to.
    qvlb::Table luaTable(const char* expression);
    qvlb::Function luaFunction(const char* expression);

    PoolModeScope mode{GetParam()};
    std::unique_ptr<World> world;

private:
    // A registry reference to the value; LUA_NOREF (and a test failure) on error.
    int luaReference(const char* expression);
};

}  // namespace engine::hydra::testing
