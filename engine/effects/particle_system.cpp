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

constexpr float kUnit = 0x1p-31f;
constexpr float kDegreesPerDraw = 1.6763806e-07f;
constexpr float kRadiansPerDegree = 0.017453292f;
constexpr uint32_t kFloatsPerVertex = ParticleSystem::kVertexStride / 4;

// The unit quad every particle is drawn as: two triangles, (x, y, u, v) each.
constexpr float kQuad[6][4] = {
    {-0.5f, 0.5f, 0, 1}, {-0.5f, -0.5f, 0, 0}, {0.5f, -0.5f, 1, 0},
    {-0.5f, 0.5f, 0, 1}, {0.5f, -0.5f, 1, 0},  {0.5f, 0.5f, 1, 1},
};

float unit() { return static_cast<float>(sharedRandom.draw()) * kUnit; }
float lerp(const Vector2<float>& range) { return range.x + (range.y - range.x) * unit(); }

// t = 1 - remaining / duration within [0, 1]; a key of no duration is complete.
float keyFraction(float remaining, float duration) {
    if (!(duration > 0)) return 1.0f;
    float t = 1.0f - remaining / duration;
    t = std::min(t, 1.0f);
    return std::max(t, 0.0f);
}

float clamp01(float v) { return std::max(0.0f, std::min(v, 1.0f)); }

bool isFinite(const Matrix4& m) {
    for (float v : m.m)
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

void ParticleSystem::Particle::reset() {
    lifetime = remaining = 0;
    location = {};
    scale = 1.0f;
    scaleKeys.clear();
    scaleFront = 0;
    color = {1, 1, 1, 1};
    colorKeys.clear();
    colorFront = 0;
    rotation = rotationSpeed = 0;
}

const VertexDescription& ParticleSystem::vertexDescription() {
    static const VertexDescription description =
        VertexDescription::fromString("vertex<f32,3>|color<f32,4>|tex_coord<f32,2>");
    return description;
}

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
        mesh->reset(vertexDescription(), HardwareMeshBuffer::TriangleList, maxParticles * 6);
        setMesh(mesh);
    } else {
        dbg::print("ParticleSystem::created - ERROR - no dynamic mesh; particles are not drawn");
    }
    referenceActor = ActorRef(getParent());
}

void ParticleSystem::destroy() {
    pool.clear();
    pool.shrink_to_fit();
    liveCount = 0;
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
    // The oldest n stay alive.
    liveCount = std::min<size_t>(liveCount, n);
    if (pool.size() > n) {
        pool.resize(n);
        pool.shrink_to_fit();
    }
    if (auto* mesh = DynamicMeshResource::fastCast(getMesh().get()))
        mesh->reset(vertexDescription(), HardwareMeshBuffer::TriangleList, n * 6);
    return true;
}

void ParticleSystem::setReferenceActor(ActorBase* actor) { referenceActor = ActorRef(actor ? actor : getParent()); }

ActorBase* ParticleSystem::getReferenceActor() const {
    ActorBase* actor = referenceActor.get();
    return actor ? actor : getParent();
}

void ParticleSystem::update(Particle& p, float dt) const {
    p.remaining -= dt;
    p.velocity.x += p.acceleration.x * dt;
    p.velocity.y += p.acceleration.y * dt;
    p.location.x += p.velocity.x * dt;
    p.location.y += p.velocity.y * dt;
    if (p.scaleKeys.size() - p.scaleFront >= 2) {
        ScaleKey& a = p.scaleKeys[p.scaleFront];
        const ScaleKey& b = p.scaleKeys[p.scaleFront + 1];
        a.remaining -= dt;
        const float t = keyFraction(a.remaining, a.duration);
        p.scale = a.value + (b.value - a.value) * t;
        if (a.remaining <= 0) {
            p.scale = b.value;
            ++p.scaleFront;
        }
    }
    if (p.colorKeys.size() - p.colorFront >= 2) {
        ColorKey& a = p.colorKeys[p.colorFront];
        const ColorKey& b = p.colorKeys[p.colorFront + 1];
        a.remaining -= dt;
        const float t = keyFraction(a.remaining, a.duration);
        p.color = {clamp01(a.color.r + (b.color.r - a.color.r) * t), clamp01(a.color.g + (b.color.g - a.color.g) * t),
                   clamp01(a.color.b + (b.color.b - a.color.b) * t), clamp01(a.color.a + (b.color.a - a.color.a) * t)};
        if (a.remaining <= 0) {
            p.color = b.color;
            ++p.colorFront;
        }
    }
    p.rotation += p.rotationSpeed * dt;
}

void ParticleSystem::emit(float tx, float ty, float thetaS) {
    spawnTimer = lerp(spawnFrequencyRange);
    const int32_t draw = static_cast<int32_t>(sharedRandom.draw());
    const int32_t min = particlesPerSpawnRange.x;
    const int32_t max = particlesPerSpawnRange.y;
    // A range with max below min would divide by zero or a negative number.
    int64_t count = max >= min ? min + draw % (int64_t(max) - min + 1) : min;
    // The live pool never holds more than max_particles: a burst takes only the room
    // left, or a long-lived emitter would grow without bound.
    count = std::min(count, static_cast<int64_t>(maxParticles) - static_cast<int64_t>(liveCount));
    for (int64_t i = 0; i < count; ++i) {
        if (liveCount == pool.size()) pool.emplace_back();
        Particle& p = pool[liveCount];
        p.reset();
        p.lifetime = p.remaining = lerp(lifetimeRange);
        float alpha = shape == Sphere ? static_cast<float>(sharedRandom.draw()) * kDegreesPerDraw : lerp(coneAngleRange);
        alpha *= kRadiansPerDegree;
        if (!followSystem) alpha += thetaS;
        Vector3<float> d{std::cos(alpha), std::sin(alpha), 0};
        d.normalize();
        const float r = lerp(positionRange);
        const float speed = lerp(speedRange);
        const float w = spawnRectangleSize.x;
        const float h = spawnRectangleSize.y;
        const float ox = w * unit() - w / 2;
        const float oy = h * unit() - h / 2;
        p.location = {d.x * r + ox, d.y * r + oy};
        if (!followSystem) {
            p.location.x += tx;
            p.location.y += ty;
        }
        p.velocity = {d.x * speed, d.y * speed};
        const float ax = lerp(accelerationRangeX);
        const float ay = lerp(accelerationRangeY);
        p.acceleration = {ax, ay};
        if (!scaleRanges.empty()) {
            const float each = p.lifetime / static_cast<float>(scaleRanges.size());
            for (const Vector2<float>& range : scaleRanges) p.scaleKeys.push_back({lerp(range), each, each});
            p.scale = p.scaleKeys.front().value;
        }
        if (colorRanges.empty()) {
            p.color = getColor();
        } else {
            const float each = p.lifetime / static_cast<float>(colorRanges.size());
            for (const Color<float>& c : colorRanges) p.colorKeys.push_back({c, each, each});
            p.color = p.colorKeys.front().color;
        }
        p.rotation = lerp(initialRotationRange);
        p.rotationSpeed = lerp(rotationSpeedRange);
        ++liveCount;
    }
}

void ParticleSystem::fillMesh(const Matrix4& inverse, float tz) {
    auto* mesh = DynamicMeshResource::fastCast(getMesh().get());
    if (!mesh) return;
    const size_t drawn = liveCount;
    vertices.resize(drawn * 6 * kFloatsPerVertex);
    float* out = vertices.data();
    for (size_t i = 0; i < drawn; ++i) {
        const Particle& p = pool[i];
        const float angle = p.rotation * kRadiansPerDegree;
        const float c = std::cos(angle);
        const float s = std::sin(angle);
        const float sx = particleSize.x * p.scale;
        const float sy = particleSize.y * p.scale;
        // T · R · S written out.
        Matrix4 m;
        m.m[0] = c * sx;
        m.m[1] = -s * sy;
        m.m[3] = p.location.x;
        m.m[4] = s * sx;
        m.m[5] = c * sy;
        m.m[7] = p.location.y;
        m.m[10] = 1.0f;
        m.m[11] = followSystem ? 0.0f : tz;
        m.m[15] = 1.0f;
        if (!followSystem) Matrix4::multiply(m, inverse, m);
        for (const auto& q : kQuad) {
            out[0] = m.m[0] * q[0] + m.m[1] * q[1] + m.m[3];
            out[1] = m.m[4] * q[0] + m.m[5] * q[1] + m.m[7];
            out[2] = m.m[8] * q[0] + m.m[9] * q[1] + m.m[11];
            out[3] = p.color.r;
            out[4] = p.color.g;
            out[5] = p.color.b;
            out[6] = p.color.a;
            out[7] = q[2];
            out[8] = q[3];
            out += kFloatsPerVertex;
        }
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
        if (!isFinite(inverse)) inverse = Matrix4::identity();
    }

    size_t kept = 0;
    for (size_t i = 0; i < liveCount; ++i) {
        Particle& p = pool[i];
        update(p, dt);
        if (p.remaining <= 0) continue;
        if (kept != i) std::swap(pool[kept], p);
        ++kept;
    }
    liveCount = kept;

    if (!explosion || remainingLifetime > 0) {
        spawnTimer -= dt;
        if (spawnTimer <= 0) emit(tx, ty, thetaS);
    }

    fillMesh(inverse, tz);

    if (explosion) {
        remainingLifetime -= dt;
        if (remainingLifetime <= 0 && liveCount == 0) destroy();
    }
}

}  // namespace engine
