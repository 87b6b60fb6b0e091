/*
 * Runs the shared particle emitter as an actor that draws into a dynamic mesh. Each tick lets the
 * base class act, measures this actor against the reference actor, ages, spawns, refills the whole
 * mesh and may end with the actor destroying itself. With followSystem on, particles live in this
 * actor's space; with it off, they live in the reference actor's space and are transformed back
 * for drawing.
 */
#include "engine/effects/particle_system.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/foundation/log.h"
#include "engine/foundation/random.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"

ENGINE_CLASS_IMPL(engine::ParticleSystem, engine::ActorBase)

namespace engine {
namespace {

bool isFinite(const Matrix4& m) {
    for (float v : m.m)
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

ParticleSystem::~ParticleSystem() = default;

void ParticleSystem::initialize() {
    ActorBase::initialize();
    maxParticles = 256;
    particleSize = {1, 1};
    explosion = false;
    lifetime = remainingLifetime = 0;
    shape = Sphere;
    spawnTimer = 0;
    followSystem = true;
}

void ParticleSystem::created() {
    ActorBase::created();
    std::shared_ptr<DynamicMeshResource> mesh =
        DynamicMeshResource::fastCastShared(Resources::get().load(URI("builtin", "dynamic_mesh")));
    if (mesh) {
        // Six vertices per particle, so 256 particles ask for 1536. Without a mesh the particles
        // still age and spawn, and fillMesh returns early.
        mesh->reset(vertexDescription(), HardwareMeshBuffer::TriangleList, maxParticles * 6);
        setMesh(mesh);
    } else {
        dbg::print("ParticleSystem::created - ERROR - no dynamic mesh; particles are not drawn");
    }
    referenceActor = ActorRef(getParent());
}

void ParticleSystem::destroy() {
    releaseParticles();
    vertices = {};
    ActorBase::destroy();
}

bool ParticleSystem::setMaxParticles(uint32_t n) {
    if (n > kMaxParticlesLimit) {
        dbg::print("ParticleSystem::setMaxParticles - ERROR - %u particles is above the limit of %u", n,
                   kMaxParticlesLimit);
        return false;
    }
    maxParticles = n;
    // Lowering the limit drops the youngest live particles, and the mesh is then reset to the new
    // size. A refused value returns before anything has changed.
    keepOldest(n);
    if (auto* mesh = DynamicMeshResource::fastCast(getMesh().get()))
        mesh->reset(vertexDescription(), HardwareMeshBuffer::TriangleList, n * 6);
    return true;
}

void ParticleSystem::setReferenceActor(ActorBase* actor) { referenceActor = ActorRef(actor ? actor : getParent()); }

ActorBase* ParticleSystem::getReferenceActor() const {
    // Falls back to the current parent when the referenced actor is gone.
    ActorBase* actor = referenceActor.get();
    return actor ? actor : getParent();
}

void ParticleSystem::fillMesh(const Matrix4& inverse, float tz) {
    auto* mesh = DynamicMeshResource::fastCast(getMesh().get());
    if (!mesh) return;
    const size_t drawn = liveCount;
    vertices.resize(drawn * 6 * kFloatsPerVertex);
    float* out = vertices.data();
    for (size_t i = 0; i < drawn; ++i) {
        const Particle& p = pool[i];
        Matrix4 m;
        particleMatrix(p, m);
        if (!followSystem) {
            // Gives the particle this actor's depth in reference space, so the inverse cancels it:
            // with a plain move of (10, 0, 5), a particle at (10, 0) comes out at (0, 0, 0).
            m.m[11] = tz;
            Matrix4::multiply(m, inverse, m);
        }
        out = writeQuad(out, m, p.color);
    }
    // A tick without particles draws nothing rather than the last tick's.
    mesh->clear();
    mesh->add(vertices.data(), vertices.size() * sizeof(float));
    mesh->flush();
}

void ParticleSystem::tick(float dt) {
    ActorBase::tick(dt);
    // Its actions or its script's "tick" may have destroyed it.
    if (isDestroyed()) return;

    const Matrix4 relative = getRelativeTransform(this, getReferenceActor());
    const float tx = relative.m[3];
    const float ty = relative.m[7];
    const float tz = relative.m[11];
    const float thetaS = getEulerAnglesFromMatrix(relative).z;
    // A singular transform (a scale of 0) has no inverse: the particles are drawn
    // untransformed instead of as NaN.
    Matrix4 inverse = Matrix4::identity();
    const Vector3<float> scale = getScaleFromMatrix(relative);
    if (!followSystem && scale.x != 0 && scale.y != 0 && scale.z != 0) {
        inverse = relative;
        Matrix4::inverse(inverse);
        // Catches what the scale test lets through: a tiny scale can overflow the inverse, and NaN
        // also compares unequal to 0.
        if (!isFinite(inverse)) inverse = Matrix4::identity();
    }

    // Ageing comes first so that deaths free room for this tick's burst, and new particles are
    // drawn at their start position.
    ageParticles(dt);
    // The live particles never outnumber max_particles: a burst takes only the room
    // left, or a long-lived emitter would grow without bound.
    const size_t room = maxParticles > liveCount ? maxParticles - liveCount : 0;
    if (followSystem)
        spawnStep(dt, room, 0.0f, {}, getColor());
    else
        spawnStep(dt, room, thetaS, {tx, ty}, getColor());

    fillMesh(inverse, tz);

    // Comes last because destroy() releases the records that fillMesh reads.
    if (explosionFinished(dt)) destroy();
}

}  // namespace engine
