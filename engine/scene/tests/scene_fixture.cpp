/*
 * Sets up what the scene tests share and implements the journalling actor, game and renderable. A
 * file-scope connection adds the test script classes whenever a Lua state asks for its bindings,
 * so scripts can destroy and move actors, read event ids and empty an event set. SetUp then
 * installs the recording renderer and the material loader, and start brings up the engine a test
 * passes in. The journalling classes write to one shared list, before handing over to their base
 * class where they do so, which keeps its lines in call order.
 */
#include "engine/scene/tests/scene_fixture.h"

#include "engine/foundation/events.h"
#include "engine/lua/binding.h"
#include "engine/lua/lua_state.h"
#include "engine/renderer/material.h"
#include "engine/renderer/render_batch.h"
#include "engine/resources/resources.h"
#include "engine/scene/input_event.h"

ENGINE_CLASS_IMPL(engine::scene_test::JournalActor, engine::ActorBase)
ENGINE_CLASS_IMPL(engine::scene_test::JournalGame, engine::Game)
ENGINE_CLASS_IMPL(engine::scene_test::JournalRenderable, engine::renderer::Renderable)

namespace engine::scene_test {

namespace {

using qvlb::ClassRecord;
using qvlb::classRecord;

// Serves the actors' default material.
class MaterialLoader : public ResourceLoader {
public:
    Result load(Resources& resources, const Lookup&, const URI& requested, const URI&,
                const ResourceOptions&) override {
        auto material = std::make_shared<renderer::testing::TestSpriteMaterial>();
        return {material, true};
    }
};

// Registered by address in each SetUp, so it must outlive the individual tests.
MaterialLoader s_materialLoader;

// Reads the first Lua argument, the object before the colon in a method call, as a T. The callers
// use the result without a null test, so they depend on argError leaving through a Lua error.
template <class T>
T* self(lua_State* L) {
    if (!qvlb::isMutableObjectOf(L, 1, &classRecord<T>)) {
        qvlb::argError(L, 1, qvlb::typeName(typeid(T*)));
        return nullptr;
    }
    return static_cast<T*>(qvlb::toObject(L, 1));
}

int actorDestroy(lua_State* L) {
    self<ActorBase>(L)->destroy();
    return 0;
}

int actorGetId(lua_State* L) {
    lua_pushnumber(L, self<ActorBase>(L)->getId());
    return 1;
}

int actorIsDestroyed(lua_State* L) {
    lua_pushboolean(L, self<ActorBase>(L)->isDestroyed());
    return 1;
}

// setParent(actor or nil): answers whether the move was made.
int actorSetParent(lua_State* L) {
    ActorBase* actor = self<ActorBase>(L);
    ActorBase* parent = nullptr;
    // Only an explicit nil detaches the actor. An argument left out is "none" to Lua rather than
    // nil, so it goes on to the type check.
    if (!lua_isnil(L, 2)) {
        if (!qvlb::isMutableObjectOf(L, 2, &classRecord<ActorBase>)) return qvlb::argError(L, 2, "ActorBase");
        parent = static_cast<ActorBase*>(qvlb::toObject(L, 2));
    }
    lua_pushboolean(L, actor->setParent(parent));
    return 1;
}

int setSize(lua_State* L) {
    lua_pushnumber(L, static_cast<lua_Number>(self<input::InputEventSet>(L)->size()));
    return 1;
}

int setClear(lua_State* L) {
    // Empties the very set being dispatched, which is how a script keeps events from the games
    // after it.
    self<input::InputEventSet>(L)->clear();
    return 0;
}

int eventGetId(lua_State* L) {
    lua_pushnumber(L, self<input::InputEvent>(L)->getId());
    return 1;
}

// Enters the class twice: as a global table for scripts, and in the type map, where its type_info
// leads to its class record.
template <class T>
void bind(lua_State* L, const char* name, ClassRecord* base) {
    qvlb::bindClass(qvlb::globals(L), name, &classRecord<T>, base);
    qvlb::typeMap()[&typeid(T)] = &classRecord<T>;
}

// Bases are bound before the classes derived from them. Methods are added to the base tables only:
// a JournalGame reaches destroy through Game and ActorBase, and a TouchEvent reaches getId through
// InputEvent.
void registerTestBindings(lua::LuaState* state) {
    lua_State* L = state->state;
    bind<Engine>(L, "Engine", nullptr);
    bind<ActorBase>(L, "ActorBase", nullptr);
    qvlb::Table actorTable;
    // Fetches the table that bind has just made, so the two calls can't be swapped.
    qvlb::globals(L).tryGetTable(actorTable, "ActorBase");
    qvlb::ClassBinder(actorTable, &classRecord<ActorBase>)
        .method("destroy", actorDestroy, &classRecord<ActorBase>)
        .method("getId", actorGetId, &classRecord<ActorBase>)
        .method("isDestroyed", actorIsDestroyed, &classRecord<ActorBase>)
        .method("setParent", actorSetParent, &classRecord<ActorBase>);
    bind<SpriteActor>(L, "SpriteActor", &classRecord<ActorBase>);
    bind<Game>(L, "Game", &classRecord<ActorBase>);
    bind<RootGame>(L, "RootGame", &classRecord<Game>);
    bind<JournalActor>(L, "JournalActor", &classRecord<ActorBase>);
    bind<JournalGame>(L, "JournalGame", &classRecord<Game>);
    bind<input::InputEvent>(L, "InputEvent", nullptr);
    qvlb::Table eventTable;
    qvlb::globals(L).tryGetTable(eventTable, "InputEvent");
    qvlb::ClassBinder(eventTable, &classRecord<input::InputEvent>)
        .method("getId", eventGetId, &classRecord<input::InputEvent>);
    bind<input::TouchEvent>(L, "TouchEvent", &classRecord<input::InputEvent>);
    bind<input::InputEventSet>(L, "InputEventSet", nullptr);
    qvlb::Table setTable;
    qvlb::globals(L).tryGetTable(setTable, "InputEventSet");
    qvlb::ClassBinder(setTable, &classRecord<input::InputEventSet>)
        .method("size", setSize, &classRecord<input::InputEventSet>)
        .method("clear", setClear, &classRecord<input::InputEventSet>);
}

// Connected during static initialization, before a test can create its Lua state.
const evt::Connection s_bindings(&lua::LuaState::getOnRegisterBindingsEvent,
                                 &evt::call<lua::LuaState, &registerTestBindings>);

}  // namespace

void SceneTest::SetUp() {
    LuaStateTest::SetUp();
    // Kept so that TearDown can put the earlier factories back.
    previousRenderers = renderer::testing::RecordingRenderer::install();
    Resources::get().registerBuiltinLoader("material/default_transparent", &s_materialLoader, 50);
}

void SceneTest::TearDown() {
    renderer::testing::RecordingRenderer::uninstall(previousRenderers);
    LuaStateTest::TearDown();
}

// The root that tests spawn under is used only after this has run. The 320 x 480 screen matches
// the view size in the touch mapper tests.
void SceneTest::start(Engine& engine) {
    engine.initialize();
    engine.setScreenSize({320, 480});
    engine.created();
}

JournalGame* SceneTest::spawnGameWithPass(Engine& engine) {
    auto* game = new JournalGame(journal, "game");
    ActorBase::spawn(engine.getRoot(), game);
    // The fixture owns the pass and the game gets a plain pointer. Growing the vector moves the
    // owning pointers but not the passes, so earlier pointers stay good.
    passes.push_back(std::make_unique<JournalRenderable>(journal, "pass", 0));
    game->renderables.push_back(passes.back().get());
    return game;
}

qvlb::Table SceneTest::luaTable(const char* expression) {
    // Turns an expression into a chunk that yields it: "{}" becomes "return {}".
    const std::string chunk = std::string("return ") + expression;
    EXPECT_EQ(luaL_loadstring(L, chunk.c_str()), 0);
    EXPECT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
    // luaL_ref pops the table and anchors it in the registry, so the stack is level again and the
    // table can't be collected while the reference is held.
    return qvlb::Table(L, luaL_ref(L, LUA_REGISTRYINDEX));
}

void SceneTest::setGlobal(const char* name, class_base* object) {
    qvlb::pushObject(L, object, false, false);
    lua_setglobal(L, name);
}

// The actor shares ownership of the journal, so this write is valid even if the actor is deleted
// late.
JournalActor::~JournalActor() { journal->push_back("delete " + name); }

// The counters and the journal line come before onTick, so the callback already sees this tick
// recorded.
void JournalActor::tick(float dt) {
    ++ticks;
    lastDt = dt;
    journal->push_back("tick " + name);
    if (onTick) onTick();
    ActorBase::tick(dt);
}

// Being asked is journalled before anything is cleared, so a consuming game still leaves its line.
// Clearing comes before the base call, so the game's own script and sub-games find nothing left. A
// destroyed game or an empty set leaves no line.
void JournalGame::onInputEvents(input::InputEventSet& events, float dt) {
    if (!isDestroyed() && !events.empty()) journal->push_back("input " + name);
    if (consumes && !isDestroyed()) events.clear();
    Game::onInputEvents(events, dt);
}

void JournalGame::collectRenderables(std::vector<renderer::Renderable*>& list) {
    // Appends, so renderables already collected from other games stay in front.
    list.insert(list.end(), renderables.begin(), renderables.end());
}

JournalRenderable::JournalRenderable(Journal journal, std::string name, int32_t priority, bool covers)
    : journal(std::move(journal)), name(std::move(name)), covers(covers) {
    // An inherited member, which a constructor can't set in its initializer list.
    renderPriority = priority;
}

void JournalRenderable::render(Engine&, RenderBatch& batch) {
    journal->push_back("render " + name);
    // The priority travels as the third number, so passes of different priority leave different
    // records.
    batch.pushViewport(0, 0, renderPriority, 1);
}

}  // namespace engine::scene_test
