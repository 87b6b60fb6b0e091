// The effect actor and the particle system as script classes. "on_effect_end"
// keeps the script function in an EffectEndBridge, a callable type of its own, so
// reading the property can tell a script callback from a native one. The pair
// properties of a particle system read as read-only views of the stored pairs,
// which go stale with the system.
#include "engine/bindings/lua_effects.h"

#include <memory>
#include <string>

#include "engine/bindings/lua_actors.h"
#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/effects/effect_resource.h"
#include "engine/effects/particle_system.h"

namespace engine {
namespace {

// The end-of-effect callback made for a script function.
struct EffectEndBridge {
    qvlb::Function function;

    // Runs when the actor fires its end-of-effect callback. The function goes on the stack first
    // and the actor second, because a protected call with one argument expects the function
    // directly below that argument.
    void operator()(EffectActor* actor) const {
        lua_State* L = function.L;
        // A function that belongs to no state has nowhere to run, so the callback does nothing.
        // This test has to come before the pushes, which need a state.
        if (!L) return;
        function.push(L);
        qvlb::pushBound(L, actor, false);
        function.pcall(1);
    }
};

// A pair stored in its owner, pushed read-only and tracked by the owner.
using qvlb::View;

// ---- EffectActor

qvlb::New<EffectActor> makeEffectActor() { return {new EffectActor()}; }

// The effect as a shared resource holder, as "qFXEffectResource"; as "Resource"
// in a state whose resource registration did not bind that class.
int getEffect(lua_State* L) {
    // The class is tested before the object is fetched, since the static_cast below would accept a
    // pointer to an object of another class without complaint.
    if (!qvlb::isObjectOf(L, 1, &qvlb::classRecord<EffectActor>))
        return qvlb::argError(L, 1, qvlb::typeName(typeid(const EffectActor*)));
    const auto* actor = static_cast<const EffectActor*>(qvlb::fromStored<EffectActor>(qvlb::toObject(L, 1)));
    const std::shared_ptr<qFXEffectResource>& effect = actor->getEffect();
    // An actor without an effect reads as nil, still as one result. Leaving here also means the
    // record lookup below always has a real object to look at.
    if (!effect) {
        lua_pushnil(L);
        return 1;
    }
    // The record is looked up from the effect object at run time. Both a null record and one
    // without a name lead to the Resource record, and the null test comes first because the name
    // is read through the record.
    qvlb::ClassRecord* record = qvlb::classRecordOf(effect.get());
    if (!record || !record->name) record = &qvlb::classRecord<Resource>;
    // The cast makes another owner of the same effect, and the actor keeps its own. The pointer is
    // passed as Resource with either record, so only the class the script sees differs.
    qvlb::pushShared(L, std::static_pointer_cast<Resource>(effect), record, false);
    return 1;
}

// The write half of "effect" takes URI text, while the read half, getEffect, gives a resource
// object or nil. A script therefore does not read back the string it assigned.
void setEffectUri(EffectActor* actor, const char* uri) { actor->setEffectByURI(URI(uri)); }

// Takes a resource object where the property takes a URI. The holder is a by-value parameter, so
// moving its pointer out empties only this local copy.
void setEffect(EffectActor* actor, qvlb::SharedResource<qFXEffectResource> effect) {
    actor->setEffect(std::move(effect.pointer));
}

bool isLooping(EffectActor* actor) { return actor->isLooping(); }
void setLooping(EffectActor* actor, bool on) { actor->setLooping(on); }
void play(EffectActor* actor) { actor->play(); }
void stop(EffectActor* actor) { actor->stop(); }
void pause(EffectActor* actor) { actor->pause(); }
void seek(EffectActor* actor, float seconds) { actor->seek(seconds); }

// The target lookup matches the exact stored type. A native callback, or none at all, gives null
// here, and the property then reads as an empty Function.
qvlb::Function getOnEffectEnd(const EffectActor* actor) {
    const auto* bridge = actor->getOnEffectEnd().target<EffectEndBridge>();
    return bridge ? bridge->function : qvlb::Function();
}

// The function is wrapped without a test. One that has no state is stored too, and the bridge then
// returns early when it is called.
void setOnEffectEnd(EffectActor* actor, qvlb::Function function) {
    actor->setOnEffectEnd(EffectEndBridge{std::move(function)});
}

// ---- ParticleSystem

qvlb::New<ParticleSystem> makeParticleSystem() { return {new ParticleSystem()}; }

// The emitter's accessors, read with a ParticleSystem as self.
template <auto Fn>
using Em = qvlb::MemberOf<ParticleSystem, Fn>;

// The getter must return a reference, because the view keeps the address of the pair. A getter
// returning by value does not fit this signature, which keeps out views of a temporary.
template <class V, const V& (ParticleEmitter::*Get)() const>
View<V> viewOf(const ParticleSystem* system) {
    return {&Em<Get>::call(system), system};
}

// The two acceleration ranges are plain fields without accessors, so viewOf cannot serve them and
// the view is made from the field's address.
View<Vector2<float>> accelerationX(const ParticleSystem* s) { return {&s->accelerationRangeX, s}; }
View<Vector2<float>> accelerationY(const ParticleSystem* s) { return {&s->accelerationRangeY, s}; }
// Replaces both numbers in place, at the address a view points to, so a view read earlier shows
// the new pair.
void setAccelerationX(ParticleSystem* s, Vector2<float> v) { s->accelerationRangeX = v; }
void setAccelerationY(ParticleSystem* s, Vector2<float> v) { s->accelerationRangeY = v; }

uint32_t getMaxParticles(const ParticleSystem* s) { return s->getMaxParticles(); }
// Refusals name the count as given: -1 is no count, not 4294967295.
void setMaxParticles(ParticleSystem* s, qvlb::Given<uint32_t> n) {
    // The range is checked on the number as the script gave it, and the cast comes last. Casting
    // first would wrap a negative number into a large positive one before the check. Zero and the
    // limit itself are both accepted.
    s->setMaxParticles(static_cast<uint32_t>(
        qvlb::wholeWithin("max_particles", n.value, 0, ParticleSystem::kMaxParticlesLimit, "the count", "particles")));
}

void setReferenceActor(ParticleSystem* s, ActorBase* actor) { s->setReferenceActor(actor); }

}  // namespace

void registerEffectLuaBindings(lua_State* L) {
    const qvlb::Table globals = qvlb::globals(L);
    auto effectActor = qvlb::bindReflectedClass<EffectActor, ActorBase>(globals, "EffectActor");
    // "effect" gets only its setter in this chain, hence the nullptr. The getter is added below
    // through the binder, because getEffect works on the Lua stack itself and chooses the class of
    // its result at run time.
    effectActor.constructor<&makeEffectActor>()
        .property<nullptr, &setEffectUri>("effect")
        .method<&setEffect>("setEffect")
        .property<&isLooping, &setLooping>("looping")
        .method<&play>("play")
        .method<&stop>("stop")
        .method<&pause>("pause")
        .method<&seek>("seek")
        .property<&getOnEffectEnd, &setOnEffectEnd>("on_effect_end");
    effectActor.binder().getter(&qvlb::classRecord<EffectActor>, "effect", &getEffect,
                                "reads the effect resource or nil");

    using PS = ParticleSystem;
    using V2f = Vector2<float>;
    // Properties read through viewOf give a view into the system, while those read through Em pass
    // on what the accessor returns. Scale and colour keys have no property: a script replaces them
    // by calling the clear method and then the add method once per key.
    qvlb::bindReflectedClass<PS, ActorBase>(globals, "ParticleSystem")
        .constructor<&makeParticleSystem>()
        .constant("Sphere", PS::Sphere)
        .constant("Cone", PS::Cone)
        .property<&getMaxParticles, &setMaxParticles>("max_particles")
        .property<&viewOf<V2f, &PS::getParticleSize>, &Em<&PS::setParticleSize>::call>("particle_size")
        .property<&Em<&PS::getExplosion>::call, &Em<&PS::setExplosion>::call>("explosion")
        .property<&Em<&PS::getLifetime>::call, &Em<&PS::setLifetime>::call>("lifetime")
        .property<&Em<&PS::getShape>::call, &Em<&PS::setShape>::call>("shape")
        .property<&viewOf<V2f, &PS::getLifetimeRange>, &Em<&PS::setLifetimeRange>::call>("lifetime_range")
        .property<&viewOf<Vector2<int>, &PS::getParticlesPerSpawnRange>, &Em<&PS::setParticlesPerSpawnRange>::call>(
            "particles_per_spawn_range")
        .property<&viewOf<V2f, &PS::getSpawnFrequencyRange>, &Em<&PS::setSpawnFrequencyRange>::call>(
            "spawn_frequency_range")
        .property<&viewOf<V2f, &PS::getSpeedRange>, &Em<&PS::setSpeedRange>::call>("speed_range")
        .property<&accelerationX, &setAccelerationX>("acceleration_range_x")
        .property<&accelerationY, &setAccelerationY>("acceleration_range_y")
        .property<&viewOf<V2f, &PS::getPositionRange>, &Em<&PS::setPositionRange>::call>("position_range")
        .property<&viewOf<V2f, &PS::getInitialRotationRange>, &Em<&PS::setInitialRotationRange>::call>(
            "initial_rotation_range")
        .property<&viewOf<V2f, &PS::getRotationSpeedRange>, &Em<&PS::setRotationSpeedRange>::call>(
            "rotation_speed_range")
        .property<&viewOf<V2f, &PS::getSpawnRectangleSize>, &Em<&PS::setSpawnRectangleSize>::call>(
            "spawn_rectangle_size")
        .property<&viewOf<V2f, &PS::getConeAngleRange>, &Em<&PS::setConeAngleRange>::call>("cone_angle_range")
        .property<&Em<&PS::getFollowSystem>::call, &Em<&PS::setFollowSystem>::call>("follow_system")
        .method<&setReferenceActor>("setReferenceActor")
        .method<&Em<&PS::clearScaleRanges>::call>("clearScaleRanges")
        .method<&Em<&PS::addScaleRange>::call>("addScaleRange", "one more (min, max) scale key; at most 64")
        .method<&Em<&PS::clearColorRanges>::call>("clearColorRanges")
        .method<&Em<&PS::addColorRange>::call>("addColorRange", "one more colour key; at most 64");
}

namespace {
// The constant exists for its initialiser, which hands over the function's address during static
// initialisation. The comma expression drops the call's result and yields true. No Lua state is
// needed at that point, as the function receives one when it is called.
const bool s_hook = (setActorFamilyRegistration(ActorFamilySlot::Effects, &registerEffectLuaBindings), true);
}  // namespace

}  // namespace engine
