#pragma once
// The window family of scripts: "Window", the anchor actions, "RootWindow", the
// controls in one fixed order, then the global "Anchor" table. Widgets that come
// with their own areas ("Label", "ScrollView", "Scrollbar") fill named slots, so the
// family binds in the same order whichever of them is linked.

#include <lua.hpp>

#include "engine/bindings/lua_bindings.h"

namespace engine {

// Filled into the root registration's windows hook.
void registerWindowLuaBindings(lua_State* L);

enum class WindowFamilySlot {
    // "Label", after "Control".
    Label,
    // "ScrollView", after "Button".
    ScrollView,
    // "Scrollbar", after "ScrollView".
    Scrollbar,
    Count
};

// Call from static initialisation.
void setWindowFamilyRegistration(WindowFamilySlot slot, LuaRegistration registration);

}  // namespace engine
