// "MeshResource": bound with its base so that meshes can cross into scripts; its
// members come with the mesh bindings.
#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/resources/mesh_resource.h"

namespace engine {

void registerMeshLuaBindings(lua_State* L) {
    qvlb::bindReflectedClass<MeshResource, Resource>(qvlb::globals(L), "MeshResource");
}

namespace {
const bool s_hook = (setLuaAreaRegistration(LuaArea::Meshes, &registerMeshLuaBindings), true);
}  // namespace

}  // namespace engine
