#pragma once
// The world's CPU particle emitter. A ParticleSystemComponent on a game object
// emits bursts of particles at random intervals, moves, turns, scales and colours
// them over their lives and writes one textured quad per particle (the oldest
// max_particles of them) into a dynamic mesh of its own, which the object's
// MeshRenderComponent draws with whatever material and texture scripts give it (the
// component adds one when attached). Particles live in the object's local space,
// so they move with the object; follow_system is kept for scripts and changes
// nothing. An explosion emits while its lifetime lasts and destroys its object
// once its last particle has died. The emitter's settings and steps are the
// engine's shared ParticleEmitter, so both kinds of emitter draw the same values
// from a seeded generator.
//
// Its system, ParticleSystemComponentSystem, updates every component at variable
// stage 209 with the frame's delta. An emitter whose object has no
// MeshRenderComponent freezes: no ageing, no spawning, no countdown.
//
// Scripts can ask for anything: max_particles is capped at 65,536 (the most a
// dynamic mesh draws at six vertices each) with one log line, and at most 65,536
// particles are alive at once whatever the burst sizes, so no setting makes the
// emitter grow without bound; a spawn interval or a lifetime that is not a number
// spawns nothing.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/effects/particle_emitter.h"
#include "engine/world/core/component.h"
#include "engine/world/core/iterative_collection_component_system.h"
#include "engine/world/core/stages.h"

namespace engine {
class DynamicMeshResource;
}

namespace engine::hydra {

class MeshRenderComponent;

namespace legacy {

class ParticleSystemComponent : public Component, public ParticleEmitter {
    ENGINE_CLASS(ParticleSystemComponent)
public:
    // The emitter's shapes under this class's name, as scripts see them.
    enum Shape : uint32_t { Sphere = ParticleEmitter::Sphere, Cone = ParticleEmitter::Cone };

    // Six vertices each must fit the dynamic mesh's maximum.
    static constexpr uint32_t kMaxParticlesLimit = 65536;
    // The most particles alive at once.
    static constexpr size_t kMaxLiveParticles = 65536;
    // The half diagonal of a unit quad: the bounds a particle of scale 1 adds.
    static constexpr float kHalfDiagonal = 0.70710677f;

    // 256 particles of size (1, 1), following the system; every range (0, 0).
    ParticleSystemComponent();
    ~ParticleSystemComponent() override;

    // A MeshRenderComponent on the object (the existing one when it has one), drawing
    // a new dynamic mesh in the particle layout.
    void attached(class_base* initialData) override;
    // Frees every particle record; the mesh and the render component stay.
    void detached() override;

    // One update at variable stage 209 with the frame's delta.
    virtual void onParticlesUpdate(float dt, float alpha);

    // Also re-sizes the mesh (its vertices go; live particles stay). Above the limit:
    // the limit, with a log line.
    void setMaxParticles(uint32_t n);
    uint32_t getMaxParticles() const { return maxParticles; }

    const std::shared_ptr<DynamicMeshResource>& getMesh() const { return mesh; }

private:
    // The oldest max_particles particles into the mesh, with its bounds; an update
    // without particles leaves the mesh empty.
    void buildMesh();

    uint32_t maxParticles = 256;
    std::shared_ptr<DynamicMeshResource> mesh;
    // The vertices of one update, handed to the mesh in one piece.
    std::vector<float> vertices;
};

class ParticleSystemComponentSystem
    : public IterativeCollectionComponentSystem<
          ParticleSystemComponentSystem, ParticleSystemComponent, TypeList<ParticleSystemComponent>,
          _UpdatePairing<ParticleSystemComponent, &ParticleSystemComponent::onParticlesUpdate, stages::kParticles>> {
    ENGINE_CLASS(ParticleSystemComponentSystem)
};

}  // namespace legacy
}  // namespace engine::hydra
