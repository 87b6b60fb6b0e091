/*
 * Backs the world tests with handlers and ticks that write lines to one process-wide list, so a
 * test checks the order of calls by comparing strings. Components journal from the handlers they
 * register, and the recording system from its ticks and its pool calls. Script text takes the same
 * path through luaRecord, which then runs the static hook. The fixture clears the list, binds the
 * script side and makes a world whose default system knows the test classes. Teardown lets go of
 * the world before the Lua state.
 */
#include "engine/world/testing/world_test_kit.h"

#include "engine/bindings/lua_conventions.h"

WORLD_CLASS_IMPL(engine::hydra::testing::Ping, engine::hydra::Message)
WORLD_CLASS_IMPL(engine::hydra::testing::PingChild, engine::hydra::testing::Ping)
WORLD_CLASS_IMPL(engine::hydra::testing::Probe, engine::hydra::Component)
WORLD_CLASS_IMPL(engine::hydra::testing::ProbeOverride, engine::hydra::testing::Probe)
WORLD_CLASS_IMPL(engine::hydra::testing::ProbeInherit, engine::hydra::testing::Probe)
WORLD_CLASS_IMPL(engine::hydra::testing::TwoHandlers, engine::hydra::testing::Probe)
WORLD_CLASS_IMPL(engine::hydra::testing::MessageBaseProbe, engine::hydra::Component)
WORLD_CLASS_IMPL(engine::hydra::testing::ObjectEvents, engine::hydra::Component)
WORLD_CLASS_IMPL(engine::hydra::testing::Shape, engine::hydra::Component)
WORLD_CLASS_IMPL(engine::hydra::testing::Circle, engine::hydra::testing::Shape)
WORLD_CLASS_IMPL(engine::hydra::testing::BigCircle, engine::hydra::testing::Circle)
WORLD_CLASS_IMPL(engine::hydra::testing::Square, engine::hydra::testing::Shape)
WORLD_CLASS_IMPL(engine::hydra::testing::Abstract, engine::hydra::Component)
WORLD_CLASS_IMPL(engine::hydra::testing::Unmapped, engine::hydra::Component)
WORLD_CLASS_IMPL(engine::hydra::testing::RecordingSystem, engine::hydra::ComponentSystem)

namespace engine::hydra::testing {

// The list is a function-local static, so it is built on first use and outlives each world and
// system; a destructor that runs late can still journal. It carries over between tests unless
// cleared, which SetUp does.
std::vector<std::string>& journal() {
    static std::vector<std::string> lines;
    return lines;
}

void record(const std::string& line) { journal().push_back(line); }

std::string ownerLabel(const Component* component) {
    return component->getOwner() ? component->getOwner()->getLabel() : "?";
}

// --- Components ----------------------------------------------------------------------

void Probe::registerMessageHandlers(MessageHandlerList& records) { addMessageHandler<&Probe::onPing>(records); }

// The line is written before the action runs, so anything the action journals comes after it, and
// the owner's label is read while the action has not yet changed the object.
void Probe::process(float dt) {
    record(ownerLabel(this) + " process");
    if (onProcessAction) onProcessAction(*this);
}

// `consume` is read after the action, so an action may change the answer of the very call it runs
// in. It also means the component must still be in memory when its action returns.
bool Probe::onPing(Ping& ping) {
    record(ownerLabel(this) + " " + name + " ping");
    if (onPingAction) onPingAction(*this);
    return consume;
}

void ProbeOverride::registerMessageHandlers(MessageHandlerList& records) {
    addMessageHandler<&ProbeOverride::onPing>(records);
}

// Stands in for Probe::onPing completely: onPingAction is not run here, and the line has the fixed
// word "override" instead of `name`.
bool ProbeOverride::onPing(Ping& ping) {
    record(ownerLabel(this) + " override ping");
    return consume;
}

void TwoHandlers::registerMessageHandlers(MessageHandlerList& records) {
    addMessageHandler<&TwoHandlers::onPingAgain>(records);
}

bool TwoHandlers::onPingAgain(const Ping& ping) {
    record(ownerLabel(this) + " " + name + " ping again");
    return consume;
}

void MessageBaseProbe::registerMessageHandlers(MessageHandlerList& records) {
    addMessageHandler<&MessageBaseProbe::onMessage>(records);
}

void MessageBaseProbe::onMessage(Message* message) { record(ownerLabel(this) + " base message"); }

void ObjectEvents::registerMessageHandlers(MessageHandlerList& records) {
    addMessageHandler<&ObjectEvents::onWillChange>(records);
    addMessageHandler<&ObjectEvents::onOwnerChanged>(records);
    addMessageHandler<&ObjectEvents::onLayers>(records);
    addMessageHandler<&ObjectEvents::onStatic>(records);
    addMessageHandler<&ObjectEvents::onRemoved>(records);
}

namespace {

// Null owners are normal here, as for an object at the top of the hierarchy: moving "o" from no
// owner to "p" is written as "o none -> p".
std::string labelOf(const GameObject* object) { return object ? object->getLabel() : "none"; }

}  // namespace

void ObjectEvents::onWillChange(const GameObject_onWillChangeHierarchy& message) {
    record(ownerLabel(this) + " will change: " + labelOf(message.object) + " " + labelOf(message.oldOwner) + " -> " +
           labelOf(message.newOwner));
}

void ObjectEvents::onOwnerChanged(const GameObject_onOwnerChanged& message) {
    record(ownerLabel(this) + " owner changed");
}

void ObjectEvents::onLayers(const GameObject_onLayerChanged& message) {
    record(ownerLabel(this) + " layers " + std::to_string(message.oldLayers) + " -> " +
           std::to_string(message.newLayers));
}

void ObjectEvents::onStatic(const GameObject_onStaticChanged& message) {
    record(ownerLabel(this) + " static " + (message.isStatic ? "on" : "off"));
}

void ObjectEvents::onRemoved(const GameObject_onComponentRemoved& message) {
    record(ownerLabel(this) + " removed " + (message.componentClass ? message.componentClass->name : "?"));
}

// --- RecordingSystem -----------------------------------------------------------------

RecordingSystem::~RecordingSystem() { record(name + " deleted"); }

// The context is only borrowed, and both component calls below reach the pool through it, so
// initialize has to come before the first of them.
void RecordingSystem::initialize(WorldContext* worldContext) { context = worldContext; }

// `live` counts what createComponent handed out less what destroyComponent took back, so "0 live"
// shows that the components were gone before the shutdown.
void RecordingSystem::shutdown() { record(name + " shutdown, " + std::to_string(live) + " live"); }

void RecordingSystem::fixedTick(uint32_t stage, float dt) {
    record(name + " fixed " + std::to_string(stage));
    if (onFixedTick) onFixedTick(stage);
}

// The two floats go into members instead of the text, which keeps the journal lines exact to
// compare. Both start at -1, so a test can tell that no variable tick has run.
void RecordingSystem::variableTick(uint32_t stage, float frameDelta, float alpha) {
    record(name + " variable " + std::to_string(stage));
    lastFrameDelta = frameDelta;
    lastAlpha = alpha;
}

// A null from the pool is passed on and not counted, so `live` stays equal to the number of
// components that exist.
Component* RecordingSystem::createComponent(const casting::class_info& cls) {
    Component* component = createPooledComponent(context->pool, cls);
    if (component) ++live;
    return component;
}

// The class name is read first, since the component may not be touched once the pool has it back.
void RecordingSystem::destroyComponent(Component* component) {
    record(name + " destroys " + component->getClassInfo().name);
    destroyPooledComponent(context->pool, component);
    --live;
}

bool RecordingSystem::receiveMessage(Message* message) {
    record(name + " world message");
    return consumesWorldMessages;
}

// --- Fixture -------------------------------------------------------------------------

std::function<void(const std::string&)> WorldTest::s_onRecord;

namespace {

// luaL_checkstring leaves by a Lua error when the argument is no string, so it comes before any
// C++ object is built. The text stays valid while the argument is on the Lua stack, which covers
// both uses.
int luaRecord(lua_State* L) {
    const char* text = luaL_checkstring(L, 1);
    record(text);
    if (WorldTest::s_onRecord) WorldTest::s_onRecord(text);
    return 0;
}

}  // namespace

// The base set-up comes first because it provides L. The world comes last, so scripts can already
// use the World class and record() when it is created.
void WorldTest::SetUp() {
    LuaStateTest::SetUp();
    journal().clear();
    const qvlb::Table globals = qvlb::globals(L);
    qvlb::bindReflectedClass<World, Game>(globals, "World");
    lua_register(L, "record", &luaRecord);
    world = makeWorld();
}

void WorldTest::mapTestClasses(World& target) {
    // A failed ASSERT only returns from this function; the caller goes on with a world that lacks
    // the test classes.
    auto* defaults = target.getComponentSystem<DefaultComponentSystem>();
    ASSERT_NE(defaults, nullptr);
    for (const casting::class_info* cls :
         {&Probe::s_classInfo, &ProbeOverride::s_classInfo, &ProbeInherit::s_classInfo, &TwoHandlers::s_classInfo,
          &MessageBaseProbe::s_classInfo, &ObjectEvents::s_classInfo, &Shape::s_classInfo, &Circle::s_classInfo,
          &BigCircle::s_classInfo, &Square::s_classInfo, &Abstract::s_classInfo})
        defaults->addComponentType(*cls);
}

// The world goes while the Lua state is still open, since its components may hold script tables
// and functions. The hook is static and often captures locals of a test, so it must not live on
// into the next one.
void WorldTest::TearDown() {
    world.reset();
    s_onRecord = nullptr;
    LuaStateTest::TearDown();
}

GameObject* WorldTest::makeObject(const std::string& label, World* in) {
    World* target = in ? in : world.get();
    GameObject* object = target->createGameObject().get();
    if (object) object->setLabel(label);
    return object;
}

// The expression is put after "return", so "{ a = 1 }" runs as "return { a = 1 }"; a statement
// would not compile. A failed load or call leaves its message on the stack, which is popped here,
// while luaL_ref pops the value on success. Both ways leave the stack as it was.
int WorldTest::luaReference(const char* expression) {
    const std::string chunk = std::string("return ") + expression;
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=value") != 0 || lua_pcall(L, 0, 1, 0) != 0) {
        ADD_FAILURE() << lua_tostring(L, -1);
        lua_pop(L, 1);
        return LUA_NOREF;
    }
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

// An error has already been added as a non-fatal failure, so the test goes on with an empty table.
qvlb::Table WorldTest::luaTable(const char* expression) {
    const int reference = luaReference(expression);
    return reference == LUA_NOREF ? qvlb::Table() : qvlb::Table(L, reference);
}

qvlb::Function WorldTest::luaFunction(const char* expression) {
    const int reference = luaReference(expression);
    return reference == LUA_NOREF ? qvlb::Function() : qvlb::Function(L, reference);
}

}  // namespace engine::hydra::testing
