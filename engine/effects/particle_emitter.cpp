/*
 * Simulates CPU particles and turns them into vertices. An update ages the live particles, lets
 * spawnStep add a burst, draws through particleMatrix and writeQuad, and asks explosionFinished
 * last. The steps share pool and liveCount, with the live records in front. Random values come
 * from sharedRandom, so the order and number of draws are part of the behaviour: changing either
 * changes what a seeded run shows.
 */
#include "engine/effects/particle_emitter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "engine/foundation/random.h"

namespace engine {
namespace {

// kUnit is 2^-31 and kDegreesPerDraw is 360 times that, so a draw of 2^30 becomes 0.5 or 180
// degrees.
constexpr float kUnit = 0x1p-31f;
constexpr float kDegreesPerDraw = 1.6763806e-07f;
constexpr float kRadiansPerDegree = 0.017453292f;

// The unit quad every particle is drawn as: two triangles, (x, y, u, v) each.
constexpr float kQuad[6][4] = {
    {-0.5f, 0.5f, 0, 1}, {-0.5f, -0.5f, 0, 0}, {0.5f, -0.5f, 1, 0},
    {-0.5f, 0.5f, 0, 1}, {0.5f, -0.5f, 1, 0},  {0.5f, 0.5f, 1, 1},
};

float unit() { return static_cast<float>(sharedRandom.draw()) * kUnit; }
// Takes one draw even when both ends are equal, so a fixed setting does not shift later random
// values. The ends may be reversed: {5, 1} at 0.25 gives 4.
float lerp(const Vector2<float>& range) { return range.x + (range.y - range.x) * unit(); }

// t = 1 - remaining / duration within [0, 1]; a key of no duration is complete.
float keyFraction(float remaining, float duration) {
    // Written as a negation so that a NaN duration is caught along with 0, before the division.
    if (!(duration > 0)) return 1.0f;
    float t = 1.0f - remaining / duration;
    t = std::min(t, 1.0f);
    return std::max(t, 0.0f);
}

float clamp01(float v) { return std::max(0.0f, std::min(v, 1.0f)); }

// Velocity is updated before location, so a step already moves at the new speed. The front key
// counts down while the value moves towards the next key; one call passes at most one key. The
// front index advances only while two keys remain, so the last value holds: three keys over 3
// seconds reach the third at about 2 seconds and keep it.
void age(ParticleEmitter::Particle& p, float dt) {
    p.remaining -= dt;
    p.velocity.x += p.acceleration.x * dt;
    p.velocity.y += p.acceleration.y * dt;
    p.location.x += p.velocity.x * dt;
    p.location.y += p.velocity.y * dt;
    if (p.scaleKeys.size() - p.scaleFront >= 2) {
        ParticleEmitter::ScaleKey& a = p.scaleKeys[p.scaleFront];
        const ParticleEmitter::ScaleKey& b = p.scaleKeys[p.scaleFront + 1];
        a.remaining -= dt;
        const float t = keyFraction(a.remaining, a.duration);
        p.scale = a.value + (b.value - a.value) * t;
        if (a.remaining <= 0) {
            p.scale = b.value;
            ++p.scaleFront;
        }
    }
    if (p.colorKeys.size() - p.colorFront >= 2) {
        ParticleEmitter::ColorKey& a = p.colorKeys[p.colorFront];
        const ParticleEmitter::ColorKey& b = p.colorKeys[p.colorFront + 1];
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

}  // namespace

void ParticleEmitter::Particle::reset() {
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

namespace {

// Takes the count before the add, so 63 held keys pass and 64 throw. Callers run it before
// push_back, which leaves the list unchanged on a refusal.
void refuseKeyPast(size_t held, const char* what) {
    if (held < ParticleEmitter::kMaxKeys) return;
    throw std::length_error(std::string(what) + ": a key past " + std::to_string(ParticleEmitter::kMaxKeys) +
                            " is refused: every particle carries each key");
}

}  // namespace

void ParticleEmitter::addScaleRange(const Vector2<float>& range) {
    refuseKeyPast(scaleRanges.size(), "addScaleRange");
    scaleRanges.push_back(range);
}

void ParticleEmitter::addColorRange(const Color<float>& color) {
    refuseKeyPast(colorRanges.size(), "addColorRange");
    colorRanges.push_back(color);
}

const VertexDescription& ParticleEmitter::vertexDescription() {
    static const VertexDescription description =
        VertexDescription::fromString("vertex<f32,3>|color<f32,4>|tex_coord<f32,2>");
    return description;
}

void ParticleEmitter::ageParticles(float dt) {
    size_t kept = 0;
    for (size_t i = 0; i < liveCount; ++i) {
        Particle& p = pool[i];
        age(p, dt);
        if (p.remaining <= 0) continue;
        // Swapping keeps the dead record and its vectors for reuse, and the survivors in order:
        // with B dead, A B C becomes A C B and liveCount 2.
        if (kept != i) std::swap(pool[kept], p);
        ++kept;
    }
    liveCount = kept;
}

void ParticleEmitter::spawnStep(float dt, size_t room, float angleOffset, const Vector2<float>& offset,
                                const Color<float>& fallbackColor) {
    if (explosion && !(remainingLifetime > 0)) return;
    spawnTimer -= dt;
    if (!(spawnTimer <= 0)) return;
    // The new interval replaces the timer, so overdue time is not carried over and one call gives
    // at most one burst.
    spawnTimer = lerp(spawnFrequencyRange);
    // A NaN timer would fail the test above on every later update and end spawning for good.
    if (std::isnan(spawnTimer)) {
        spawnTimer = 0;
        return;
    }
    // Drawn even when min equals max, to keep the sequence the same. In 64 bits max - min + 1
    // cannot overflow; with min 2, max 5 and a draw of 10 the count is 2 + 10 % 4 = 4.
    const int64_t draw = sharedRandom.draw();
    const int64_t min = particlesPerSpawnRange.x;
    const int64_t max = particlesPerSpawnRange.y;
    // A range with max below min counts as max = min: the remainder would be by zero
    // or by a negative number.
    int64_t count = max >= min ? min + draw % (max - min + 1) : min;
    count = std::min(count, static_cast<int64_t>(room));
    for (int64_t i = 0; i < count; ++i) {
        // A refused particle leaves liveCount as it was, so the next turn writes over the same
        // record.
        if (liveCount == pool.size()) pool.emplace_back();
        if (spawnParticle(pool[liveCount], angleOffset, offset, fallbackColor)) ++liveCount;
    }
}

bool ParticleEmitter::spawnParticle(Particle& p, float angleOffset, const Vector2<float>& offset,
                                    const Color<float>& fallbackColor) const {
    p.reset();
    p.lifetime = p.remaining = lerp(lifetimeRange);
    if (std::isnan(p.lifetime)) return false;
    float alpha = shape == Sphere ? static_cast<float>(sharedRandom.draw()) * kDegreesPerDraw : lerp(coneAngleRange);
    alpha = alpha * kRadiansPerDegree + angleOffset;
    Vector3<float> d{std::cos(alpha), std::sin(alpha), 0};
    d.normalize();
    const float r = lerp(positionRange);
    const float speed = lerp(speedRange);
    const float w = spawnRectangleSize.x;
    const float h = spawnRectangleSize.y;
    const float ox = w * unit() - w / 2;
    const float oy = h * unit() - h / 2;
    p.location = {d.x * r + ox + offset.x, d.y * r + oy + offset.y};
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
        p.color = fallbackColor;
    } else {
        const float each = p.lifetime / static_cast<float>(colorRanges.size());
        for (const Color<float>& c : colorRanges) p.colorKeys.push_back({c, each, each});
        p.color = p.colorKeys.front().color;
    }
    p.rotation = lerp(initialRotationRange);
    p.rotationSpeed = lerp(rotationSpeedRange);
    return true;
}

// Run after the spawn step, so an update whose dt exceeds the time left can still spawn before the
// countdown reaches 0.
bool ParticleEmitter::explosionFinished(float dt) {
    if (!explosion) return false;
    remainingLifetime -= dt;
    return remainingLifetime <= 0 && liveCount == 0;
}

void ParticleEmitter::releaseParticles() {
    pool.clear();
    pool.shrink_to_fit();
    liveCount = 0;
}

// Live records are in front, so cutting the tail drops the youngest. With 10 records and 6 alive,
// a count of 8 leaves 6 alive and 2 spare.
void ParticleEmitter::keepOldest(size_t count) {
    liveCount = std::min(liveCount, count);
    if (pool.size() > count) {
        pool.resize(count);
        pool.shrink_to_fit();
    }
}

void ParticleEmitter::particleMatrix(const Particle& p, Matrix4& m) const {
    const float angle = p.rotation * kRadiansPerDegree;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float sx = particleSize.x * p.scale;
    const float sy = particleSize.y * p.scale;
    m = Matrix4();
    m.m[0] = c * sx;
    m.m[1] = -s * sy;
    m.m[3] = p.location.x;
    m.m[4] = s * sx;
    m.m[5] = c * sy;
    m.m[7] = p.location.y;
    m.m[10] = 1.0f;
    m.m[15] = 1.0f;
}

float* ParticleEmitter::writeQuad(float* out, const Matrix4& m, const Color<float>& color) {
    for (const auto& q : kQuad) {
        // The quad's z is 0, so the third column is skipped; the fourth row is not applied, so m
        // must be affine. The nine floats follow the order of vertexDescription().
        out[0] = m.m[0] * q[0] + m.m[1] * q[1] + m.m[3];
        out[1] = m.m[4] * q[0] + m.m[5] * q[1] + m.m[7];
        out[2] = m.m[8] * q[0] + m.m[9] * q[1] + m.m[11];
        out[3] = color.r;
        out[4] = color.g;
        out[5] = color.b;
        out[6] = color.a;
        out[7] = q[2];
        out[8] = q[3];
        out += kFloatsPerVertex;
    }
    return out;
}

}  // namespace engine
