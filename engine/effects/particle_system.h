#pragma once
// An actor that emits, moves and draws flat textured quads. Every tick it ages and
// moves its live particles, emits a burst when its spawn timer runs out, and
// rewrites its own dynamic mesh with two triangles per live particle (36-byte
// vertices: position, float colour, texture coordinates), which the actor's
// material then draws. Particles live in the system's own space or in the space of
// a reference actor (the parent by default), where they stay put while the system
// moves. An explosion emits only during its lifetime and destroys itself once its
// last particle has died.

#include <cstdint>
#include <vector>

#include "engine/effects/particle_emitter.h"
#include "engine/foundation/math.h"
#include "engine/scene/actor.h"

namespace engine {

class ParticleSystem : public ActorBase, public ParticleEmitter {
    ENGINE_CLASS(ParticleSystem)
public:
    using ParticleEmitter::Shape;

    // Most particles a system may hold and draw, as the world's emitter: each is
    // aged, spawned with its keys and written as 6 vertices every frame, and a
    // million took seconds a frame.
    static constexpr uint32_t kMaxParticlesLimit = 65536;

    // Every setting zero: spawning sets the defaults.
    ParticleSystem() = default;
    ~ParticleSystem() override;

    // Script "initialize", then 256 particles of size (1, 1), no explosion, Sphere,
    // following the system. The ranges are left alone.
    void initialize() override;
    // Script "created", then a new dynamic mesh in the particle layout; the parent
    // becomes the reference actor.
    void created() override;
    // Frees every particle, then the actor's destroy.
    void destroy() override;
    void tick(float dt) override;

    // The most particles alive (and drawn) at once: a burst takes only the room left.
    // Lowering it keeps the n oldest. Above kMaxParticlesLimit refused with a log
    // line: false, the old value stays.
    bool setMaxParticles(uint32_t n);
    uint32_t getMaxParticles() const { return maxParticles; }
    // Null means the parent.
    void setReferenceActor(ActorBase* actor);
    // The reference actor; the current parent when it was deleted.
    ActorBase* getReferenceActor() const;

private:
    void fillMesh(const Matrix4& inverse, float tz);

    uint32_t maxParticles = 0;
    ActorRef referenceActor;
    // The vertices of one tick, handed to the mesh in one piece.
    std::vector<float> vertices;
};

}  // namespace engine
