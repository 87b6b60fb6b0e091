// The root registration: the root classes, "random", the area hooks in their
// fixed order, and "QVS_DEBUG".
#include <array>

#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/foundation/events.h"
#include "engine/lua/lua_state.h"

namespace engine {
namespace {

// Indexed by the enumerator, so the order in which files plug in at static initialisation has no
// effect on the order the hooks run. The braces start each slot as null, which the root
// registration skips.
std::array<LuaRegistration, size_t(LuaArea::Count)> s_hooks{};
LuaRegistrationObserver s_observer = nullptr;
LuaRegistration s_world = nullptr;
LuaRegistration s_game = nullptr;

void step(const char* name) {
    if (s_observer) s_observer(name);
}

}  // namespace

// One hook per area: a second call for the same area replaces the first. The index is not
// range-checked, so the area must be below Count.
void setLuaAreaRegistration(LuaArea area, LuaRegistration registration) { s_hooks[size_t(area)] = registration; }

const char* luaAreaName(LuaArea area) {
    // Must follow the order of LuaArea. The assertion catches a wrong number of names, not two
    // swapped ones.
    static constexpr const char* kNames[] = {
        "URI",    "Resources",         "Meshes",  "Textures", "Input",   "Localization", "DeviceInfo", "Audio",
        "Engine", "DebugVarsProvider", "Actions", "Actors",   "Cameras", "Windows",      "Text",       "GameBridge"};
    static_assert(std::size(kNames) == size_t(LuaArea::Count));
    return area < LuaArea::Count ? kNames[size_t(area)] : "";
}

void setLuaRegistrationObserver(LuaRegistrationObserver observer) { s_observer = observer; }

void reportLuaRegistrationStep(const char* name) { step(name); }

void setWorldLuaRegistration(LuaRegistration registration) { s_world = registration; }

void registerWorldLuaBindings(lua_State* L) {
    if (s_world) s_world(L);
}

void setGameLuaRegistration(LuaRegistration registration) { s_game = registration; }

void registerEngineLuaBindings(lua_State* L) {
    const qvlb::Table globals = qvlb::globals(L);
    step("class_base");
    qvlb::bindPlainClass<class_base>(globals, "class_base").describe("The root of every reflected engine class.");
    step("__class_info");
    qvlb::bindPlainClass<casting::class_info>(globals, "__class_info")
        .describe(
            "The record of a reflected class, from `X.class_info()`: two compare equal with `==` when they "
            "are one class's, and `Engine:findGameByType` takes one.");
    step("random");
    registerRandomLuaBindings(L);
    for (size_t i = 0; i < s_hooks.size(); ++i) {
        // Reported before the hook runs and even when the slot is null, so an observer sees the
        // same sequence of names whichever areas are filled.
        step(luaAreaName(LuaArea(i)));
        if (s_hooks[i]) s_hooks[i](L);
    }
    step("QVS_DEBUG");
    qvlb::ClassBinder binder(globals, nullptr);
    // The value has to be pushed between the begin and end calls.
    binder.beginConstant("QVS_DEBUG");
    lua_pushboolean(L, 0);
    binder.endConstant("the scripts' debugging aids are off");
}

namespace {

void onRegisterBindings(lua::LuaState* state) {
    // A game registration replaces both calls below instead of adding to them. If it wants the
    // engine and world bindings, it has to call their register functions itself, engine first to
    // keep this order.
    if (s_game) {
        s_game(state->state);
        return;
    }
    registerEngineLuaBindings(state->state);
    registerWorldLuaBindings(state->state);
}

// The one listener: the game's registration plugs in through a hook rather than a
// second connection, so the order never rests on static initialisation.
evt::Connection s_registerBindings(&lua::LuaState::getOnRegisterBindingsEvent,
                                   &evt::call<lua::LuaState, &onRegisterBindings>);

}  // namespace
}  // namespace engine
