// "RenderTarget" and "TextureResource": bound with their bases so that textures
// can cross into scripts; their members come with the texture bindings.
#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/resources/gpu_resources.h"

namespace engine {

void registerTextureLuaBindings(lua_State* L) {
    const qvlb::Table globals = qvlb::globals(L);
    qvlb::bindReflectedClass<RenderTarget, Resource>(globals, "RenderTarget");
    qvlb::bindReflectedClass<TextureResource, Resource>(globals, "TextureResource");
}

namespace {
const bool s_hook = (setLuaAreaRegistration(LuaArea::Textures, &registerTextureLuaBindings), true);
}  // namespace

}  // namespace engine
