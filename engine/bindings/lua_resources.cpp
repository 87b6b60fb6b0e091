// "Resource", "Material" and "MaterialBinding": bound with their bases so that
// objects can cross into scripts; their members come with the resource bindings.
#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/renderer/material.h"
#include "engine/resources/resource.h"

namespace engine {

void registerResourceLuaBindings(lua_State* L) {
    const qvlb::Table globals = qvlb::globals(L);
    qvlb::bindReflectedClass<Resource, class_base>(globals, "Resource");
    qvlb::bindReflectedClass<Material, Resource>(globals, "Material");
    qvlb::bindReflectedClass<MaterialBinding, class_base>(globals, "MaterialBinding");
}

namespace {
const bool s_hook = (setLuaAreaRegistration(LuaArea::Resources, &registerResourceLuaBindings), true);
}  // namespace

}  // namespace engine
