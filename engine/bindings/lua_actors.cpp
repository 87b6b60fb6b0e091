// "ActorBase" and "SpriteActor", with "spawn" and its settings table. Actors made
// by a script belong to it until "spawn" or "setOwner" puts them into a tree, or
// "addAction" hands an action to one; from then on the tree owns them. Values
// stored in an actor (location, scale, colour, size) are read as read-only views
// that follow the actor and go stale with it.
#include "engine/bindings/lua_actors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>

#include "engine/bindings/lua_actions.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/bindings/lua_table_fields.h"
#include "engine/renderer/material.h"
#include "engine/resources/gpu_resources.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"
#include "engine/scene/action.h"
#include "engine/scene/actor.h"
#include "engine/scene/engine.h"
#include "engine/scene/game.h"

namespace engine {
namespace {

using qvlb::Arg;
using qvlb::New;

// Indexed by ActorFamilySlot. The braces start both entries at null, and that happens before any
// dynamic initialiser runs, so another file's static initialiser can fill its slot without regard
// to the order in which files initialise.
std::array<LuaRegistration, size_t(ActorFamilySlot::Count)> s_slots{};

// T carries the constness an operation needs: the view getters ask for a const actor, spawn,
// setOwner and addAction for a writable one. The code relies on argError not returning, since get
// has no fallback for a value that failed the test.
template <class T>
T* checkSelf(lua_State* L, int index) {
    if (!Arg<T*>::test(L, index)) qvlb::argError(L, index, qvlb::expectedText<T*>());
    return Arg<T*>::get(L, index);
}

// A read-only view of a value inside `owner`: not owned, stale once the owner is
// deleted.
template <class V>
int pushView(lua_State* L, const V* value, const ActorBase* owner) {
    qvlb::pushObject(L, const_cast<V*>(value), &qvlb::classRecord<V>, &qvlb::identity, &qvlb::destroyObject<V>, false,
                     true, owner);
    return 1;
}

// The view points at the actor's own storage, so a value kept by a script changes when the actor
// moves. A script that wants the old location has to copy it.
int locationView(lua_State* L) {
    const ActorBase* actor = checkSelf<const ActorBase>(L, 1);
    return pushView(L, &actor->getLocation(), actor);
}

// An actor with no stored scale has nothing to point at, so the view reads (1, 1, 1) from a shared
// constant instead.
int scaleView(lua_State* L) {
    // Static because the pushed view keeps this address after the function has returned.
    static const Vector3<float> s_unit{1, 1, 1};
    const ActorBase* actor = checkSelf<const ActorBase>(L, 1);
    const Vector3<float>* stored = actor->getStoredScale();
    return pushView(L, stored ? stored : &s_unit, actor);
}

int colorView(lua_State* L) {
    const ActorBase* actor = checkSelf<const ActorBase>(L, 1);
    return pushView(L, &actor->getColor(), actor);
}

// Tests for SpriteActor, not ActorBase, so a plain actor raises an argument error here.
int sizeView(lua_State* L) {
    const SpriteActor* sprite = checkSelf<const SpriteActor>(L, 1);
    return pushView(L, &sprite->getSize(), sprite);
}

// The script owns what these two return until releaseObject, in spawn or setOwner, takes that
// ownership away.
New<ActorBase> makeActor() { return {new ActorBase}; }
New<SpriteActor> makeSprite() { return {new SpriteActor}; }

// Reads unit 0 only, and gives null for an actor without a material binding. The "texture"
// property is lopsided: reading it gives this texture resource, while writing it takes a URI
// string and goes through loadTextureUri.
std::shared_ptr<TextureResource> texture0(const ActorBase* actor) {
    const std::shared_ptr<MaterialBinding>& binding = actor->getMaterialBinding();
    return binding ? binding->textures[0] : nullptr;
}
void loadTextureUri(ActorBase* actor, const char* uri) { actor->loadTexture(URI(uri)); }

// The holder form of "setTexture" takes no index and writes unit 0; the two URI forms below take
// the index first.
void setTextureHolder(ActorBase* actor, std::shared_ptr<TextureResource> texture) { actor->setTexture(0, texture); }
void setTextureUri(ActorBase* actor, int index, const char* uri) {
    actor->setTexture(index, TextureResource::fastCastShared(Resources::get().load(URI(uri))));
}
// "format" clamped to the loader's 0 to 5 (5 when absent, 0 when not a number);
// "mipmaps" and "force_power_of_two" only as booleans.
void setTextureUriWithSettings(ActorBase* actor, int index, const char* uri, qvlb::Table settings) {
    TextureOptions options = kActorTextureLoadSettings;
    if (qvlb::has(settings, "format")) {
        float format = 0;
        // NaN is caught here because std::clamp would pass it through, and converting NaN to an
        // integer is undefined. Other numbers are clamped and then truncated: 2.7 gives 2, 9 gives
        // 5 and -3 gives 0.
        if (!qvlb::tryGetFloat(settings, "format", format) || std::isnan(format)) format = 0;
        options.format = static_cast<int32_t>(std::clamp(format, 0.0f, 5.0f));
    }
    // Both flags start false whatever kActorTextureLoadSettings holds, so only the settings table
    // can turn them on. "format" differs: without its key it keeps the default.
    options.mipmaps = false;
    options.force_power_of_two = false;
    qvlb::tryGetBool(settings, "mipmaps", options.mipmaps);
    qvlb::tryGetBool(settings, "force_power_of_two", options.force_power_of_two);
    actor->setTexture(index, TextureResource::fastCastShared(Resources::get().load(URI(uri), OptionValue(options))));
}

void loadMeshUri(ActorBase* actor, const char* uri) { actor->loadMesh(URI(uri)); }
// Another kind of resource changes nothing.
void setMeshFrom(ActorBase* actor, std::shared_ptr<Resource> resource) {
    // The null test matters because setMesh(nullptr) is how clearMesh removes a mesh. Without it,
    // a resource of the wrong kind would wipe the current mesh.
    if (auto mesh = MeshResource::fastCastShared(resource)) actor->setMesh(mesh);
}
void clearMesh(ActorBase* actor) { actor->setMesh(nullptr); }
void setMaterialUri(ActorBase* actor, const char* uri) { actor->setMaterial(URI(uri)); }
void setMaterialHolder(ActorBase* actor, std::shared_ptr<Material> material) { actor->setMaterial(material); }

// The cast is needed because getRelativeLocation is not a const member; the parameter stays const
// so that the binding sees an operation that only reads. worldLocation does the same.
Vector3<float> relativeLocation(const ActorBase* actor, ActorBase* other) {
    return const_cast<ActorBase*>(actor)->getRelativeLocation(other);
}
Vector3<float> worldLocation(const ActorBase* actor) { return const_cast<ActorBase*>(actor)->getWorldLocation(); }
// Counts null entries too, so it is the upper bound for getOwned's index and may exceed the number
// of actors that getAllOwned delivers.
float numOwned(const ActorBase* actor) { return static_cast<float>(actor->getChildren().size()); }
// The index counts from 0, unlike the table of getAllOwned: getOwned(0) is getAllOwned()[1]. A
// negative index, one past the end or an empty entry gives null.
ActorBase* owned(ActorBase* actor, int index) {
    const auto& children = actor->getChildren();
    return index >= 0 && size_t(index) < children.size() ? children[size_t(index)] : nullptr;
}
// Size and entry are fetched afresh on each pass, so children appended meanwhile are destroyed as
// well, and no reference into the list is held across destroy.
void destroyOwned(ActorBase* actor) {
    // By index: a child's script may spawn more children while they go.
    for (size_t i = 0; i < actor->getChildren().size(); ++i)
        if (ActorBase* child = actor->getChildren()[i]) child->destroy();
}

int allOwned(lua_State* L) {
    ActorBase* actor = checkSelf<ActorBase>(L, 1);
    const auto& children = actor->getChildren();
    lua_createtable(L, static_cast<int>(children.size()), 0);
    for (size_t i = 0; i < children.size(); ++i) {
        // A null child leaves a hole, so later children keep their positions: A, null, C gives
        // t[1] = A and t[3] = C. Lua's length operator is unreliable on such a table; loop up to
        // getNumOwned instead.
        if (!children[i]) continue;
        // Pushed as not owned: the tree keeps these children, and collecting the script values
        // must not delete them.
        qvlb::pushBound(L, children[i], false);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

// A key that is present sets its field; a value of another kind gives the field's
// zero value.
void readSpawnSettings(const qvlb::Table& t, ActorSpawnInfo& info) {
    // The three helpers share one pattern: an absent key leaves the default from ActorSpawnInfo
    // alone, and only a key that is present but unreadable resets the field.
    auto text = [&](const char* key, std::string& out) {
        if (qvlb::has(t, key) && !qvlb::tryGetString(t, key, out)) out.clear();
    };
    auto vector = [&](const char* key, Vector3<float>& out) {
        if (qvlb::has(t, key) && !qvlb::tryGetVector3(t, key, out)) out = {};
    };
    auto flag = [&](const char* key, bool& out) {
        if (qvlb::has(t, key) && !qvlb::tryGetBool(t, key, out)) out = false;
    };
    text("label", info.label);
    text("texture", info.texture);
    text("mesh", info.mesh);
    text("material", info.material);
    vector("location", info.location);
    // Scale and rotation are optional fields, engaged only when their key is present, so the spawn
    // can tell "not given" from zero. A scale of the wrong kind therefore counts as given, with
    // the value (0, 0, 0).
    if (qvlb::has(t, "scale")) {
        info.scale.emplace();
        vector("scale", *info.scale);
    }
    if (qvlb::has(t, "rotation")) {
        info.rotation.emplace();
        vector("rotation", *info.rotation);
    }
    if (qvlb::has(t, "color") && !qvlb::tryGetColor(t, "color", info.color)) info.color = {0, 0, 0, 0};
    flag("force_color", info.force_color);
    if (qvlb::has(t, "delta_time_factor") && !qvlb::tryGetFloat(t, "delta_time_factor", info.delta_time_factor))
        info.delta_time_factor = 0;
    flag("hidden", info.hidden);
    flag("hidden_recursive", info.hidden_recursive);
}

// The child leaves the script's ownership once it is in the tree; a refused spawn
// leaves it with the script.
int spawn(lua_State* L) {
    ActorBase* parent = checkSelf<ActorBase>(L, 1);
    ActorBase* child = checkSelf<ActorBase>(L, 2);
    ActorBase* result = nullptr;
    const char* refusal = "";
    // A plain array, because the exception's text dies with the catch block and a std::string
    // would still be alive when the error is raised.
    char message[256] = "";
    bool failed = false;
    // Nothing with a destructor may be alive when a Lua error is raised below.
    try {
        ActorSpawnInfo info;
        // Anything but a table as third argument, or none, spawns with the defaults. The settings
        // are read inside the try block because info holds strings, which must be destroyed before
        // an error is raised.
        if (lua_istable(L, 3)) readSpawnSettings(qvlb::tableAt(L, 3), info);
        result = ActorBase::spawn(parent, child, info, &refusal);
    } catch (const std::exception& e) {
        qvlb::detail::copyMessage(message, sizeof(message), e.what());
        failed = true;
    }
    if (failed) return qvlb::raiseFailure(L, message);
    if (!result) return refuseAction(L, 2, refusal);
    // Must follow the successful spawn: the tree now deletes the child, and a script value that
    // still owned it would delete it a second time when collected. The result is pushed as not
    // owned for the same reason.
    qvlb::releaseObject(L, 2);
    qvlb::pushBound(L, child, false);
    return 1;
}

// As spawn: an actor placed under an owner is the tree's from then on. A move
// into its own subtree changes nothing; one too deep raises.
int setOwner(lua_State* L) {
    ActorBase* actor = checkSelf<ActorBase>(L, 1);
    ActorBase* owner = checkSelf<ActorBase>(L, 2);
    // There are three outcomes. Success releases the actor to the tree. If actor A is asked to
    // move under its own child B, isSelfOrAncestorOf is true and the call ends quietly. Otherwise
    // nestingRefusalFor is asked, and only a non-null reason raises an error.
    if (actor->setParent(owner))
        qvlb::releaseObject(L, 1);
    else if (!actor->isSelfOrAncestorOf(owner))
        if (const char* reason = actor->nestingRefusalFor(owner)) return refuseAction(L, 2, reason);
    // Drops extra arguments so that the owner, argument 2, is on top and becomes the result, even
    // when nothing was moved.
    lua_settop(L, 2);
    return 1;
}

// Refused before the script lets go of the action.
int addAction(lua_State* L) {
    ActorBase* actor = checkSelf<ActorBase>(L, 1);
    actions::Action* action = checkSelf<actions::Action>(L, 2);
    // Asking first means a refused action has been neither added nor released, so it is still the
    // script's to use or collect.
    if (const char* reason = actor->actionRefusalFor(action)) return refuseAction(L, 2, reason);
    // Taken first: a release that fails for memory then leaves it the actor's.
    actor->addAction(action);
    qvlb::releaseObject(L, 2);
    lua_settop(L, 2);
    return 1;
}

void bindActorBase(const qvlb::Table& g) {
    auto actor = qvlb::bindReflectedClass<ActorBase, class_base>(g, "ActorBase");
    if (!actor.bound()) return;
    actor.constructor<&makeActor>()
        .method<&ActorBase::destroy>("destroy")
        .destroyedQuery<&ActorBase::isDestroyed>("isDestroyed",
                                                 "true once destroyed, also of a kept value the engine deleted")
        .property<&ActorBase::getId>("id")
        .property<&ActorBase::getLabel, &ActorBase::setLabel>("label")
        .property<&texture0, &loadTextureUri>("texture")
        .method<&setTextureHolder, &setTextureUri, &setTextureUriWithSettings>("setTexture")
        .property<&ActorBase::getMesh, &loadMeshUri>("mesh")
        .method<&setMeshFrom>("setMesh")
        .method<&clearMesh>("clearMesh")
        .property<&ActorBase::getMaterial, &setMaterialUri>("material")
        .property<&ActorBase::getMaterialBinding>("material_binding")
        .method<&setMaterialHolder>("setMaterial")
        .property<nullptr, &ActorBase::setLocation>("location")
        .property<nullptr, &ActorBase::setScale>("scale")
        .property<&ActorBase::getRotation, &ActorBase::setRotation>("rotation")
        .property<nullptr, &ActorBase::setColor>("color")
        .property<&ActorBase::getForceColor, &ActorBase::setForceColor>("force_color")
        .property<&ActorBase::isHidden, &ActorBase::setHidden>("hidden")
        .property<&ActorBase::getHiddenRecursive, &ActorBase::setHiddenRecursive>("hidden_recursive")
        .property<&ActorBase::getDeltaTimeFactor, &ActorBase::setDeltaTimeFactor>("delta_time_factor")
        .property<&ActorBase::getLuaTable, &ActorBase::setLuaTable>("lua")
        .property<&ActorBase::getRenderableOnlyIfCameraTargetNode, &ActorBase::setRenderableOnlyIfCameraTargetNode>(
            "renderable_only_if_camera_target_node")
        .method<&relativeLocation>("getRelativeLocation")
        .method<&worldLocation>("getWorldLocation")
        .rawMethod("setOwner", &setOwner, "(owner): moves this actor under the owner, which takes it over")
        .method<&ActorBase::getParent>("getOwner")
        .method<&ActorBase::getDepth>("getDepth")
        .method<&numOwned>("getNumOwned")
        .method<&owned>("getOwned")
        .rawMethod("getAllOwned", &allOwned, "() -> table: the children, in order")
        .method<&destroyOwned>("destroyOwned")
        .rawMethod("spawn", &spawn,
                   "(child, settings?) -> child: adds the child, which the tree then owns; settings is a table "
                   "of location, scale, rotation, color, label, material, texture, mesh and flags")
        .method<&ActorBase::getRootGame>("getRootGame")
        .method<&ActorBase::findGame>("getGame")
        .method<&ActorBase::getEngine>("getEngine")
        .rawMethod("addAction", &addAction, "(action) -> action: runs the action on this actor, which takes it over")
        .method<&ActorBase::clearActions>("clearActions")
        .method<&ActorBase::hasActions>("hasActions")
        .staticFunction<&ActorBase::getLowestCommonAncestor>("getLowestCommonAncestor")
        .property<&ActorBase::getStatic, &ActorBase::setStatic>("static");
    // These getters complete the properties declared above with a null getter. Reads yield a
    // read-only view while writes go through the setter, so a script changes a location by
    // assigning a whole new value, not one component.
    qvlb::ClassBinder& binder = actor.binder();
    binder.getter(&qvlb::classRecord<ActorBase>, "location", &locationView, "reads a const v3f that follows the actor");
    binder.getter(&qvlb::classRecord<ActorBase>, "scale", &scaleView, "reads a const v3f that follows the actor");
    binder.getter(&qvlb::classRecord<ActorBase>, "color", &colorView, "reads a const colorf that follows the actor");
}

void bindSpriteActor(const qvlb::Table& g) {
    // Needs "ActorBase" bound already, which is why registerActorLuaBindings calls bindActorBase
    // first.
    auto sprite = qvlb::bindReflectedClass<SpriteActor, ActorBase>(g, "SpriteActor");
    if (!sprite.bound()) return;
    sprite.constructor<&makeSprite>().property<nullptr, &SpriteActor::setSize>("size");
    sprite.binder().getter(&qvlb::classRecord<SpriteActor>, "size", &sizeView,
                           "reads a const v2f that follows the sprite");
}

}  // namespace

// A second call for the same slot replaces the first. The slot must be a real one, as Count lies
// past the end of the array.
void setActorFamilyRegistration(ActorFamilySlot slot, LuaRegistration registration) {
    s_slots[size_t(slot)] = registration;
}

void registerActorLuaBindings(lua_State* L) {
    const qvlb::Table g = qvlb::globals(L);
    bindActorBase(g);
    bindSpriteActor(g);
    // Runs in enum order, Effects and then Games, after both base classes exist. An unfilled slot
    // is skipped.
    for (LuaRegistration slot : s_slots)
        if (slot) slot(L);
}

namespace {
// The comma expression makes the call during static initialisation; the bool exists only to give
// it a place to run.
const bool s_hook = (setLuaAreaRegistration(LuaArea::Actors, &registerActorLuaBindings), true);
}  // namespace

}  // namespace engine
