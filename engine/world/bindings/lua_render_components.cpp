// The render group: "WorldRay", "RenderComponentSystemRayPickResult",
// "RenderComponentSystem", "Renderable", "RenderComponent", "MeshRenderComponent",
// "SpriteRenderComponent" and "SkyplaneRenderComponent". Pick results and rays are
// values the script owns; a pick result names its component through a handle, so
// one kept past the component's removal answers an invalid handle and nil instead
// of reading a freed node. Vectors and colours read from a component are read-only
// copies. Loads by URI never raise: a failed load leaves the component as its
// class says (not drawable, a binding without material, an empty unit).
#include "engine/renderer/material.h"
#include "engine/renderer/renderer.h"
#include "engine/resources/gpu_resources.h"
#include "engine/resources/mesh_resource.h"
#include "engine/scene/engine.h"
#include "engine/world/bindings/lua_world.h"
#include "engine/world/render/render_component_system.h"

namespace engine::hydra {

using PickResult = RenderComponentSystem::RayPickResult;

// What "rayPick" answers: a table of owned copies of the results at 1..n.
struct RayPickResults {
    // Plain values copied out of the system, in the order it reported them.
    std::vector<PickResult> hits;
};

}  // namespace engine::hydra

namespace qvlb {

// Teaches the binding layer to return the list as a Lua table. It has to be declared before
// rayPick is bound below, because a template specialisation must precede the first use that would
// instantiate the general one.
template <>
struct Result<engine::hydra::RayPickResults> {
    static void push(lua_State* L, const engine::hydra::RayPickResults& list) {
        // The size is only a preallocation hint. With no hits the script still gets a table, an
        // empty one, so it can loop over the result without testing for nil.
        lua_createtable(L, static_cast<int>(list.hits.size()), 0);
        for (size_t i = 0; i < list.hits.size(); ++i) {
            // The new object sits on top of the table, hence index -2 in the next line, which
            // stores and pops it, so only the table remains after each round. Element 0 goes to
            // key 1, element 1 to key 2.
            Result<New<engine::hydra::PickResult>>::push(L, {new engine::hydra::PickResult(list.hits[i])});
            lua_rawseti(L, -2, static_cast<int>(i + 1));
        }
    }
};

}  // namespace qvlb

namespace engine::hydra {
namespace {

using V2 = Vector2<float>;
using V3 = Vector3<float>;
using TextureHolder = std::shared_ptr<TextureResource>;
// A texture that lives in a shared pointer, whichever way the script holds it.
using TextureArg = qvlb::SharedResource<TextureResource>;

// --- WorldRay and pick results ---------------------------------------------------------

qvlb::New<WorldRay> makeRay() { return {new WorldRay()}; }
// Stores both vectors as given; the direction is not normalised here.
qvlb::New<WorldRay> makeRayFrom(V3 origin, V3 direction) { return {new WorldRay{origin, direction}}; }
// Returned by value, so a script that changes x on the result changes its own copy. To move the
// ray it must assign the whole vector back. The direction works the same way.
V3 rayOrigin(const WorldRay* ray) { return ray->origin; }
void setRayOrigin(WorldRay* ray, V3 origin) { ray->origin = origin; }
V3 rayDirection(const WorldRay* ray) { return ray->direction; }
void setRayDirection(WorldRay* ray, V3 direction) { ray->direction = direction; }

qvlb::New<GameObjectHandle> pickedObject(const PickResult* hit) { return newHandle(hit->getGameObject()); }
// nil once the component went.
qvlb::New<WorldRay> localRay(const PickResult* hit) {
    // The optional is empty when the local ray can no longer be worked out, and the null pointer
    // then reaches the script as nil. Otherwise the ray is copied to the heap for the script to
    // own.
    const std::optional<WorldRay> ray = hit->getLocalRay();
    return {ray ? new WorldRay(*ray) : nullptr};
}

// --- RenderComponentSystem -----------------------------------------------------------

RayPickResults rayPick(RenderComponentSystem* system, V3 start, V3 end) {
    // The system fills the vector in place, and the Result specialisation above turns the returned
    // list into the script's table.
    RayPickResults list;
    system->rayPick(start, end, list.hits);
    return list;
}
// The same pick with the script's mask handed on; the form without it leaves the mask to the
// system.
RayPickResults rayPickMasked(RenderComponentSystem* system, V3 start, V3 end, uint32_t mask) {
    RayPickResults list;
    system->rayPick(start, end, list.hits, mask);
    return list;
}

// --- RenderComponent -----------------------------------------------------------------

qvlb::ConstCopy<V3> scale(const RenderComponent* c) { return {c->getScale()}; }
void setScale(RenderComponent* c, V3 value) { c->setScale(value); }
qvlb::ConstCopy<Color<float>> colour(const RenderComponent* c) { return {c->color}; }
// Writes the component's own field directly, whereas the scale goes through setScale. The colour
// read back through this property is therefore the local one, not what getGlobalColor answers.
void setColour(RenderComponent* c, Color<float> value) { c->color = value; }
void setBillboardMode(RenderComponent* c, BillboardMode mode) { c->setBillboardMode(mode); }

// --- MeshRenderComponent -------------------------------------------------------------

TextureHolder texture(const MeshRenderComponent* c) { return c->getTexture(0); }
// Makes the "texture" property lopsided: reading it gives the resource of unit 0, while assigning
// to it takes a URI string. A texture the script already holds goes through setTexture instead.
// "material" and "mesh" follow the same pattern.
void loadTexture(MeshRenderComponent* c, std::string uri) { c->setTexture(URI(uri)); }
std::shared_ptr<Material> material(const MeshRenderComponent* c) { return c->getMaterial(); }
void loadMaterial(MeshRenderComponent* c, std::string uri) { c->setMaterial(URI(uri)); }
// Takes a resource that lives in a shared pointer and passes that pointer on, so no load by URI is
// involved.
void setMaterial(MeshRenderComponent* c, qvlb::SharedResource<Material> value) { c->setMaterial(value.pointer); }
std::shared_ptr<MeshResource> mesh(const MeshRenderComponent* c) { return c->getMesh(); }
void loadMesh(MeshRenderComponent* c, std::string uri) { c->setMesh(URI(uri)); }
void setMesh(MeshRenderComponent* c, qvlb::SharedResource<MeshResource> value) { c->setMesh(value.pointer); }

// getTexture(unit): units 0 and 1; any other raises naming it.
int getTexture(lua_State* L) {
    // Nothing has checked the arguments of a raw Lua function, so the type test must come before
    // the cast below. This getter uses the plain test, while setTexture asks for a mutable object.
    if (!qvlb::isObjectOf(L, 1, &qvlb::classRecord<MeshRenderComponent>))
        return qvlb::argError(L, 1, qvlb::expectedText<const MeshRenderComponent*>());
    int unit = 0;
    // Two different errors: a value that does not read as a unit is reported as a type error,
    // while a readable one outside 0 and 1, such as 2, is reported as a bad unit.
    if (!readTextureUnit(L, 2, unit)) return qvlb::argError(L, 2, "int");
    if (unit != 0 && unit != 1) return textureUnitError(L, 2, unit);
    const auto* c = qvlb::fromStored<MeshRenderComponent>(qvlb::toObject(L, 1));
    const TextureHolder& held = c->getTexture(unit);
    // The script gets a share of the texture through the shared pointer, with the class record
    // looked up from the held pointer itself.
    qvlb::pushShared(L, held, qvlb::classRecordOf(held.get()), false);
    return 1;
}

// setTexture(texture) for unit 0, or setTexture(unit, texture).
int setTexture(lua_State* L) {
    if (!qvlb::isMutableObjectOf(L, 1, &qvlb::classRecord<MeshRenderComponent>))
        return qvlb::argError(L, 1, qvlb::expectedText<MeshRenderComponent*>());
    // The count includes the component, so component:setTexture(t) has 2 values and
    // component:setTexture(1, t) has 3. Any other count falls through to the overload error.
    const int top = lua_gettop(L);
    int unit = 0;
    int textureAt = 0;
    if (top == 2 && qvlb::Arg<TextureArg>::test(L, 2)) {
        textureAt = 2;
    } else if (top == 3 && readTextureUnit(L, 2, unit) && qvlb::Arg<TextureArg>::test(L, 3)) {
        // Reached only once both arguments have the right types, so unit 2 with a real texture
        // gets the unit error, while unit 2 with something else gets the overload error.
        if (unit != 0 && unit != 1) return textureUnitError(L, 2, unit);
        textureAt = 3;
    } else {
        return qvlb::noMatchingOverload(L);
    }
    // The cast relies on the mutable-object test at the top, and textureAt is 2 or 3 by now
    // because the other paths have returned.
    auto* c = qvlb::fromStored<MeshRenderComponent>(qvlb::toObject(L, 1));
    c->setTexture(unit, qvlb::Arg<TextureArg>::get(L, textureAt).pointer);
    return 1;
}

// --- SpriteRenderComponent -----------------------------------------------------------

V2 size(const SpriteRenderComponent* c) {
    const V3 s = c->getScale();
    return {s.x, s.y};
}
// Sets z to 1 whatever it was before: a scale of (2, 3, 5) given size (4, 6) becomes (4, 6, 1).
void setSize(SpriteRenderComponent* c, V2 value) { c->setScale({value.x, value.y, 1}); }

// --- SkyplaneRenderComponent ---------------------------------------------------------

TextureHolder skyTexture(const SkyplaneRenderComponent* c) { return c->getTexture(); }
// The sky plane has a single texture and takes no unit, which is why its setTexture can be bound
// as an ordinary method.
void loadSkyTexture(SkyplaneRenderComponent* c, std::string uri) { c->setTexture(URI(uri)); }
void setSkyTexture(SkyplaneRenderComponent* c, TextureArg value) { c->setTexture(value.pointer); }

// Within this function a base class is bound before the classes that name it: RenderComponent,
// then MeshRenderComponent, then SpriteRenderComponent. Keep that order when adding a class.
void registerRenderComponents(lua_State* L) {
    const qvlb::Table g = qvlb::globals(L);
    qvlb::bindPlainClass<WorldRay>(g, "WorldRay")
        .constructor<&makeRay, &makeRayFrom>()
        .property<&rayOrigin, &setRayOrigin>("origin")
        .property<&rayDirection, &setRayDirection>("direction");
    qvlb::bindPlainClass<PickResult>(g, "RenderComponentSystemRayPickResult")
        .method<&pickedObject>("getGameObject")
        .method<&localRay>("getLocalRay");
    bindReflectedClass<RenderComponentSystem, ComponentSystem>(L, "RenderComponentSystem")
        .method<&rayPick, &rayPickMasked>("rayPick")
        .method<&RenderComponentSystem::addDebugVars>("addDebugVars")
        .field<&RenderComponentSystem::renderAabbs>("render_aabbs")
        .field<&RenderComponentSystem::renderAabbTree>("render_aabb_tree");
    bindReflectedClass<renderer::Renderable, class_base>(L, "Renderable")
        .field<&renderer::Renderable::renderPriority>("priority");
    // The billboard constants sit on the class itself, so scripts write
    // RenderComponent.BillboardMode_None. The color property holds the local value, and
    // getGlobalColor is a method because it has no setter to pair with.
    bindReflectedClass<RenderComponent, Component>(L, "RenderComponent")
        .property<&scale, &setScale>("scale")
        .method<&RenderComponent::hasScale>("hasScale")
        .method<&RenderComponent::clearScale>("clearScale")
        .property<&colour, &setColour>("color")
        .property<&RenderComponent::inheritsColor, &RenderComponent::setInheritsColor>("inherits_color")
        .property<&RenderComponent::isHidden, &RenderComponent::setHidden>("hidden")
        .property<&RenderComponent::getBillboardMode, &setBillboardMode>("billboard_mode")
        .method<&RenderComponent::getGlobalColor>("getGlobalColor")
        .constant("BillboardMode_None", BillboardMode_None)
        .constant("BillboardMode_ViewplaneAligned", BillboardMode_ViewplaneAligned)
        .constant("BillboardMode_ViewpointAligned", BillboardMode_ViewpointAligned);
    // getTexture and setTexture are raw methods because they read the Lua stack and choose their
    // overload themselves, which lets them report a bad unit separately from a bad type.
    bindReflectedClass<MeshRenderComponent, RenderComponent>(L, "MeshRenderComponent")
        .property<&texture, &loadTexture>("texture")
        .rawMethod("getTexture", &getTexture)
        .rawMethod("setTexture", &setTexture)
        .property<&material, &loadMaterial>("material")
        .method<&setMaterial>("setMaterial")
        .property<&mesh, &loadMesh>("mesh")
        .method<&setMesh>("setMesh");
    bindReflectedClass<SpriteRenderComponent, MeshRenderComponent>(L, "SpriteRenderComponent")
        .property<&size, &setSize>("size");
    bindReflectedClass<SkyplaneRenderComponent, RenderComponent>(L, "SkyplaneRenderComponent")
        .property<&skyTexture, &loadSkyTexture>("texture")
        .method<&setSkyTexture>("setTexture");
}

// Runs during static initialisation, before any Lua state is needed: it only hands over the
// function pointer, and the state arrives later as the argument. The comma expression gives the
// call a value to initialise the constant with. Nothing refers to the constant by name, so the
// hook works only if the linker keeps this object file.
const bool s_hook = (setHydraLuaRegistration(HydraLuaGroup::RenderComponents, &registerRenderComponents), true);

}  // namespace
}  // namespace engine::hydra
