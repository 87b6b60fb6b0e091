// "Engine" and "DebugVarsProvider". Providers made by scripts show as one empty
// section titled "DebugVarsProvider": they check what they are given and keep
// nothing.
#include <cstdint>
#include <string>

#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/scene/engine.h"
#include "engine/scene/game.h"

namespace engine {
namespace {

Game* findGameByType(const Engine* engine, const casting::class_info* type) { return engine->findGameByType(*type); }

// A script holds a game's address as a number; only a live game of the tree is
// answered, so the number is never dereferenced.
Game* findGameByAddress(const Engine* engine, uint64_t address) {
    return engine->findGameByAddress(reinterpret_cast<const Game*>(static_cast<uintptr_t>(address)));
}

// Cut toward zero as an integer is, with a line when a fraction goes: 0.5 steps a
// second is 0, which hands collection back to Lua's own collector.
void setLuaGcCyclesPerSecond(Engine* engine, qvlb::Given<int32_t> cycles) {
    qvlb::sayCut("lua_gc_cycles_per_second", cycles, "collector steps per second");
    engine->setLuaGcCyclesPerSecond(cycles.whole);
}

qvlb::New<DebugVarsProvider> makeProvider() { return {new DebugVarsProvider}; }
const char* title(const DebugVarsProvider*) { return "DebugVarsProvider"; }
void checkTitle(DebugVarsProvider*, const char*) {}
qvlb::Nothing titleFrom(DebugVarsProvider*, const class_base*) { return {}; }
qvlb::Nothing titleFromWithText(DebugVarsProvider*, const class_base*, const char*) { return {}; }
// The functions are referenced for the call only.
void addAction(DebugVarsProvider*, const char*, qvlb::Function) {}
void addValue(DebugVarsProvider*, const char*, qvlb::Function, qvlb::Function) {}

void registerEngineClass(lua_State* L) {
    qvlb::bindReflectedClass<Engine, class_base>(qvlb::globals(L), "Engine")
        .property<&Engine::getDeltaTimeCap, &Engine::setDeltaTimeCap>("delta_time_cap")
        .property<&Engine::getLuaTable, &Engine::setLuaTable>("lua")
        .property<&Engine::getLuaGcCyclesPerSecond, &setLuaGcCyclesPerSecond>("lua_gc_cycles_per_second")
        .method<&Engine::getRoot>("getRoot")
        .method<&Engine::findGameByLabel>("findGameByLabel")
        .method<&findGameByType>("findGameByType")
        .method<&findGameByAddress>("findGameByAddress")
        .method<&Engine::addDebugVarsProvider>("addDebugVarsProvider")
        .method<&Engine::removeDebugVarsProvider>("removeDebugVarsProvider")
        .method<&Engine::forceRefreshOfDebugVarsViewer>("forceRefreshOfDebugVarsViewer");
}

void registerDebugVarsProvider(lua_State* L) {
    qvlb::bindPlainClass<DebugVarsProvider>(qvlb::globals(L), "DebugVarsProvider")
        .constructor<&makeProvider>()
        .property<&title, &checkTitle>("title")
        .method<&titleFrom, &titleFromWithText>("setTitleFrom")
        .method<&checkTitle>("setTitle")
        .method<&addAction>("addAction")
        .method<&addValue>("addValue");
}

const bool s_hooks = (setLuaAreaRegistration(LuaArea::Engine, &registerEngineClass),
                      setLuaAreaRegistration(LuaArea::DebugVarsProvider, &registerDebugVarsProvider), true);

}  // namespace
}  // namespace engine
