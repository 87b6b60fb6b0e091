// The end of the core group: "ParticleSystemComponentSystem" and
// "ParticleSystemComponent". Every setting of the emitter is a property; ranges and
// sizes read as read-only copies the script owns, never as views into the
// component, which could outlive it.
#include "engine/foundation/log.h"
#include "engine/world/bindings/lua_world.h"
#include "engine/world/particles/particle_system_component.h"

namespace engine::hydra {
namespace {

using legacy::ParticleSystemComponent;
using legacy::ParticleSystemComponentSystem;
using PSC = ParticleSystemComponent;
using V2 = Vector2<float>;

// The emitter's accessors, read with the component as self.
template <auto Fn>
using Em = qvlb::MemberOf<PSC, Fn>;

// Turns an accessor that returns a reference into a getter that returns a copy. Naming an accessor
// as &PSC::getSpeedRange still gives a pointer to a member of ParticleEmitter, the class that
// declares it, which is why Get has that type. Em then makes the call with the component as self.
template <class V, const V& (ParticleEmitter::*Get)() const>
qvlb::ConstCopy<V> copyOf(const PSC* c) {
    return {Em<Get>::call(c)};
}

// The acceleration ranges are public fields without accessors, so Em has nothing to wrap and these
// four functions read and write them directly.
qvlb::ConstCopy<V2> accelerationX(const PSC* c) { return {c->accelerationRangeX}; }
qvlb::ConstCopy<V2> accelerationY(const PSC* c) { return {c->accelerationRangeY}; }
void setAccelerationX(PSC* c, V2 v) { c->accelerationRangeX = v; }
void setAccelerationY(PSC* c, V2 v) { c->accelerationRangeY = v; }
// Checked as the script gave it: -1 is no count (it was read as 4294967295 and
// capped), and a number past the limit is capped as the component caps it, with a
// line naming that number rather than its whole part.
void setMaxParticles(PSC* c, qvlb::Given<uint32_t> n) {
    // Has to come before the range check: a negative count fails that one too, and -1 would then
    // be capped to the maximum and reported as above the limit.
    qvlb::refuseNegative("max_particles", n.value, "the count");
    // With the limit at 65536, as the property text gives it, 70000 is reported and 65536 is
    // stored. The test uses the number the script gave, not the converted count, which cannot show
    // that the number was too large.
    if (!qvlb::wholePartWithin(n.value, 0, PSC::kMaxParticlesLimit)) {
        // The given number is printed as text because it may not fit the unsigned format used for
        // the limit. The temporary string lives until the call ends, so its c_str stays valid for
        // the print.
        dbg::print("max_particles: %s particles is above the limit of %u; %u are drawn",
                   qvlb::numberText(n.value).c_str(), PSC::kMaxParticlesLimit, PSC::kMaxParticlesLimit);
        // Sets the limit itself and returns, so n.whole is not used for a number outside the
        // range.
        c->setMaxParticles(PSC::kMaxParticlesLimit);
        return;
    }
    // By now the number is neither negative nor above the limit, so its whole part is a valid
    // count: 12.7 is reported as cut and 12 is stored.
    qvlb::sayCut("max_particles", n, "particles");
    c->setMaxParticles(n.whole);
}
// Cast to the enum so that the property reads as the same type as the Sphere and Cone constants
// and can be compared with them.
PSC::Shape shape(const PSC* c) { return static_cast<PSC::Shape>(c->getShape()); }
void setShape(PSC* c, PSC::Shape s) { c->setShape(s); }

// The bases named here, ComponentSystem and Component, are bound by registerCore in
// lua_hydra_core.cpp.
void registerParticles(lua_State* L) {
    bindReflectedClass<ParticleSystemComponentSystem, ComponentSystem>(L, "ParticleSystemComponentSystem");
    // Range and size properties pair a copyOf getter with an Em setter; single values go through
    // Em both ways. As a read gives a read-only copy, a script changes a range by assigning a
    // whole new vector, not by writing one of its fields.
    bindReflectedClass<PSC, Component>(L, "ParticleSystemComponent")
        .constant("Sphere", PSC::Sphere)
        .constant("Cone", PSC::Cone)
        .property<&PSC::getMaxParticles, &setMaxParticles>("max_particles",
                                                           "particles drawn per update (the oldest), at most 65536")
        .property<&copyOf<V2, &PSC::getParticleSize>, &Em<&PSC::setParticleSize>::call>("particle_size")
        .property<&Em<&PSC::getExplosion>::call, &Em<&PSC::setExplosion>::call>(
            "explosion", "true: emits only for `lifetime` seconds, then destroys its object once empty")
        .property<&Em<&PSC::getLifetime>::call, &Em<&PSC::setLifetime>::call>(
            "lifetime", "an explosion's time in seconds; setting it restarts the countdown")
        .property<&shape, &setShape>("shape")
        .property<&copyOf<V2, &PSC::getLifetimeRange>, &Em<&PSC::setLifetimeRange>::call>("lifetime_range")
        .property<&copyOf<Vector2<int>, &PSC::getParticlesPerSpawnRange>, &Em<&PSC::setParticlesPerSpawnRange>::call>(
            "particles_per_spawn_range")
        .property<&copyOf<V2, &PSC::getSpawnFrequencyRange>, &Em<&PSC::setSpawnFrequencyRange>::call>(
            "spawn_frequency_range", "seconds from one burst to the next")
        .property<&copyOf<V2, &PSC::getSpeedRange>, &Em<&PSC::setSpeedRange>::call>("speed_range")
        .property<&accelerationX, &setAccelerationX>("acceleration_range_x")
        .property<&accelerationY, &setAccelerationY>("acceleration_range_y")
        .property<&copyOf<V2, &PSC::getPositionRange>, &Em<&PSC::setPositionRange>::call>(
            "position_range", "start distance from the emitter along the emission direction")
        .property<&copyOf<V2, &PSC::getInitialRotationRange>, &Em<&PSC::setInitialRotationRange>::call>(
            "initial_rotation_range", "degrees")
        .property<&copyOf<V2, &PSC::getRotationSpeedRange>, &Em<&PSC::setRotationSpeedRange>::call>(
            "rotation_speed_range", "degrees per second")
        .property<&copyOf<V2, &PSC::getSpawnRectangleSize>, &Em<&PSC::setSpawnRectangleSize>::call>(
            "spawn_rectangle_size")
        .property<&copyOf<V2, &PSC::getConeAngleRange>, &Em<&PSC::setConeAngleRange>::call>(
            "cone_angle_range", "degrees, for the Cone shape")
        .property<&Em<&PSC::getFollowSystem>::call, &Em<&PSC::setFollowSystem>::call>(
            "follow_system", "kept; particles always live in the object's space")
        .method<&Em<&PSC::clearScaleRanges>::call>("clearScaleRanges")
        .method<&Em<&PSC::addScaleRange>::call>("addScaleRange", "(v2f): one more (min, max) scale key; at most 64")
        .method<&Em<&PSC::clearColorRanges>::call>("clearColorRanges")
        .method<&Em<&PSC::addColorRange>::call>("addColorRange", "(colorf): one more colour key; at most 64");
}

// Runs during static initialization and files registerParticles under the Particles group; the
// value true is there just to give the constant something to hold.
const bool s_hook = (setHydraLuaRegistration(HydraLuaGroup::Particles, &registerParticles), true);

}  // namespace
}  // namespace engine::hydra
