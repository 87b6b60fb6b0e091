/*
 * Turns the live particles of an emitter into a mesh that a render component on the same object
 * draws. Attaching pairs the two and sizes the mesh; after that each update ages, spawns, rebuilds
 * the vertices and refreshes the render bounds, in that order. The particle pool and its live
 * count come from the emitter base and are shared by all these steps.
 */
#include "engine/world/particles/particle_system_component.h"

#include <algorithm>
#include <cmath>

#include "engine/foundation/log.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"
#include "engine/world/core/game_object.h"
#include "engine/world/render/render_component.h"

WORLD_CLASS_IMPL(engine::hydra::legacy::ParticleSystemComponent, engine::hydra::Component)
WORLD_CLASS_IMPL(engine::hydra::legacy::ParticleSystemComponentSystem, engine::hydra::ComponentSystem)

namespace engine::hydra::legacy {
namespace {

void resetMesh(DynamicMeshResource& mesh, uint32_t particles) {
    mesh.reset(ParticleEmitter::vertexDescription(), HardwareMeshBuffer::TriangleList,
               particles * ParticleEmitter::kVerticesPerParticle);
}

}  // namespace

ParticleSystemComponent::ParticleSystemComponent() {
    particleSize = {1, 1};
    followSystem = true;
}

ParticleSystemComponent::~ParticleSystemComponent() = default;

// Without an owner or render component the mesh stays null. A limit set before attaching is only
// stored, and takes effect here when the mesh is sized.
void ParticleSystemComponent::attached(class_base*) {
    GameObject* owner = getOwner();
    MeshRenderComponent* render = owner ? owner->addComponent<MeshRenderComponent>() : nullptr;
    if (!render) return;
    mesh = DynamicMeshResource::fastCastShared(Resources::get().load(URI("builtin", "dynamic_mesh")));
    if (!mesh) {
        dbg::print("ParticleSystemComponent::attached - no dynamic mesh; the particles are not drawn");
        return;
    }
    resetMesh(*mesh, maxParticles);
    render->setMesh(mesh);
}

void ParticleSystemComponent::detached() {
    releaseParticles();
    Component::detached();
}

void ParticleSystemComponent::setMaxParticles(uint32_t n) {
    if (n > kMaxParticlesLimit) {
        dbg::print("ParticleSystemComponent::setMaxParticles - %u particles is above the limit; %u are drawn", n,
                   kMaxParticlesLimit);
        n = kMaxParticlesLimit;
    }
    // Capped before resetMesh multiplies by the vertices per particle, so the 32-bit product
    // cannot wrap: 65,536 * 6 = 393,216.
    maxParticles = n;
    if (mesh) resetMesh(*mesh, n);
}

void ParticleSystemComponent::onParticlesUpdate(float dt, float) {
    GameObject* owner = getOwner();
    auto* render = owner ? owner->getComponent<MeshRenderComponent>() : nullptr;
    if (!render) return;
    ageParticles(dt);
    // The room left is taken after ageing, from the current live count; a burst gets the render
    // component's colour as it is now.
    spawnStep(dt, kMaxLiveParticles - liveCount, 0.0f, {}, render->color);
    buildMesh();
    // Must follow buildMesh, which sets the mesh's bounds.
    render->updateLocalBounds();
    if (explosionFinished(dt)) owner->destroy();
}

void ParticleSystemComponent::buildMesh() {
    if (!mesh) return;
    // With 300 live and a limit of 256, the first 256 pool entries are written, 1,536 vertices;
    // the other 44 still age.
    const size_t drawn = std::min<size_t>(liveCount, maxParticles);
    vertices.resize(drawn * kVerticesPerParticle * kFloatsPerVertex);
    float* out = vertices.data();
    // The box always holds the emitter's origin.
    AABB<float> bounds{};
    for (size_t i = 0; i < drawn; ++i) {
        const Particle& p = pool[i];
        Matrix4 m;
        particleMatrix(p, m);
        out = writeQuad(out, m, p.color);
        // Covers the quad at any rotation. The absolute value keeps a negative scale from swapping
        // the box's sides: scale -2 at x = 3 reaches to about 4.41.
        const float half = kHalfDiagonal * std::fabs(p.scale);
        bounds.min.x = std::min(bounds.min.x, p.location.x - half);
        bounds.min.y = std::min(bounds.min.y, p.location.y - half);
        bounds.max.x = std::max(bounds.max.x, p.location.x + half);
        bounds.max.y = std::max(bounds.max.y, p.location.y + half);
    }
    // Emptied first: an update without particles draws nothing rather than the last
    // update's.
    mesh->clear();
    mesh->add(vertices.data(), vertices.size() * sizeof(float));
    mesh->flush();
    bounds.min.z = -0.0001f;
    bounds.max.z = 0.0001f;
    mesh->bounds = bounds;
}

}  // namespace engine::hydra::legacy
