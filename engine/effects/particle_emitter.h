#pragma once
// What every CPU particle emitter shares: its settings, its particles and the
// steps of one update. The scene graph's particle actor and the world's legacy
// particle component are both emitters; each decides where its particles live and
// which mesh they are drawn into, and both draw their random values from the
// engine's shared generator in one documented order, so that a seeded run repeats.
//
// Particles are records in one list whose first `getParticleCount()` entries are
// alive, oldest first; the dead ones after them are reused, so a running emitter
// allocates only when it holds more particles than ever before. A particle is
// drawn as a unit quad (two triangles of 36-byte vertices: position, float colour,
// texture coordinates) moved, turned and scaled by its own matrix.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/foundation/math.h"
#include "engine/resources/vertex_description.h"

namespace engine {

class ParticleEmitter {
public:
    enum Shape : uint32_t { Sphere = 0, Cone = 1 };

    // Bytes of one vertex: position (3 floats), colour (4 floats), texture (2 floats).
    static constexpr uint32_t kVertexStride = 36;
    static constexpr uint32_t kFloatsPerVertex = kVertexStride / 4;
    static constexpr uint32_t kVerticesPerParticle = 6;

    struct ScaleKey {
        float value;
        float duration;
        float remaining;
    };
    struct ColorKey {
        Color<float> color;
        float duration;
        float remaining;
    };
    struct Particle {
        float lifetime = 0;
        float remaining = 0;
        Vector2<float> location;
        float scale = 1.0f;
        // Pending keys from index `scaleFront` on; the vectors keep their capacity
        // when a record is reused.
        std::vector<ScaleKey> scaleKeys;
        uint32_t scaleFront = 0;
        Color<float> color{1, 1, 1, 1};
        std::vector<ColorKey> colorKeys;
        uint32_t colorFront = 0;
        Vector2<float> velocity;
        Vector2<float> acceleration;
        float rotation = 0;
        float rotationSpeed = 0;

        void reset();
    };

    void setParticleSize(const Vector2<float>& v) { particleSize = v; }
    const Vector2<float>& getParticleSize() const { return particleSize; }
    void setExplosion(bool on) { explosion = on; }
    bool getExplosion() const { return explosion; }
    // Restarts an explosion's countdown.
    void setLifetime(float t) { lifetime = remainingLifetime = t; }
    float getLifetime() const { return lifetime; }
    float getRemainingLifetime() const { return remainingLifetime; }
    void setShape(uint32_t s) { shape = s; }
    uint32_t getShape() const { return shape; }
    void setLifetimeRange(const Vector2<float>& v) { lifetimeRange = v; }
    const Vector2<float>& getLifetimeRange() const { return lifetimeRange; }
    void setParticlesPerSpawnRange(const Vector2<int>& v) { particlesPerSpawnRange = v; }
    const Vector2<int>& getParticlesPerSpawnRange() const { return particlesPerSpawnRange; }
    void setSpawnFrequencyRange(const Vector2<float>& v) { spawnFrequencyRange = v; }
    const Vector2<float>& getSpawnFrequencyRange() const { return spawnFrequencyRange; }
    void setSpeedRange(const Vector2<float>& v) { speedRange = v; }
    const Vector2<float>& getSpeedRange() const { return speedRange; }
    void setPositionRange(const Vector2<float>& v) { positionRange = v; }
    const Vector2<float>& getPositionRange() const { return positionRange; }
    void setInitialRotationRange(const Vector2<float>& v) { initialRotationRange = v; }
    const Vector2<float>& getInitialRotationRange() const { return initialRotationRange; }
    void setRotationSpeedRange(const Vector2<float>& v) { rotationSpeedRange = v; }
    const Vector2<float>& getRotationSpeedRange() const { return rotationSpeedRange; }
    void setSpawnRectangleSize(const Vector2<float>& v) { spawnRectangleSize = v; }
    const Vector2<float>& getSpawnRectangleSize() const { return spawnRectangleSize; }
    void setConeAngleRange(const Vector2<float>& v) { coneAngleRange = v; }
    const Vector2<float>& getConeAngleRange() const { return coneAngleRange; }
    void setFollowSystem(bool on) { followSystem = on; }
    bool getFollowSystem() const { return followSystem; }
    // Every particle spawned carries a copy of each key, so the keys multiply the
    // spawn's work and memory: past kMaxKeys of a kind the add throws
    // std::length_error naming the limit (a script's error), and nothing is added.
    static constexpr size_t kMaxKeys = 64;
    void addScaleRange(const Vector2<float>& range);
    void clearScaleRanges() { scaleRanges.clear(); }
    void addColorRange(const Color<float>& color);
    void clearColorRanges() { colorRanges.clear(); }
    float getSpawnTimer() const { return spawnTimer; }

    // Live particles, oldest first.
    size_t getParticleCount() const { return liveCount; }
    const Particle& getParticle(size_t index) const { return pool[index]; }

    // The particle layout of the meshes.
    static const VertexDescription& vertexDescription();

    // Read and written in place.
    Vector2<float> accelerationRangeX;
    Vector2<float> accelerationRangeY;

protected:
    ParticleEmitter() = default;
    ~ParticleEmitter() = default;

    // Ages every live particle by `dt` and drops those whose life ran out, keeping
    // the order of the others.
    void ageParticles(float dt);
    // The spawn step of one update: nothing once an explosion's time is over;
    // otherwise the timer runs down by `dt` and, when it is due, a burst of at most
    // `room` particles spawns. A burst draws the next interval first; an interval
    // that is not a number spawns nothing and is tried again next update.
    // `angleOffset` (radians) turns every emission direction and `offset` moves
    // every start position; `fallbackColor` is the colour of particles when no
    // colour ranges are set.
    void spawnStep(float dt, size_t room, float angleOffset, const Vector2<float>& offset,
                   const Color<float>& fallbackColor);
    // Runs an explosion's countdown: true once its time is over and no particle is
    // left, when the emitter is to go. Always false for an emitter that is not an
    // explosion.
    bool explosionFinished(float dt);
    // Frees every particle record.
    void releaseParticles();
    // Keeps the `count` oldest particles alive and lets the others go.
    void keepOldest(size_t count);

    // T · R · S of a live particle: its location (z 0), its rotation about z and its
    // size times its scale.
    void particleMatrix(const Particle& p, Matrix4& out) const;
    // The particle's six vertices, moved by `m`, into `out`; answers the end.
    static float* writeQuad(float* out, const Matrix4& m, const Color<float>& color);

    Vector2<float> particleSize;
    bool explosion = false;
    float lifetime = 0;
    float remainingLifetime = 0;
    uint32_t shape = Sphere;
    Vector2<float> lifetimeRange;
    Vector2<int> particlesPerSpawnRange;
    Vector2<float> spawnFrequencyRange;
    float spawnTimer = 0;
    Vector2<float> speedRange;
    Vector2<float> positionRange;
    Vector2<float> initialRotationRange;
    Vector2<float> rotationSpeedRange;
    Vector2<float> spawnRectangleSize;
    Vector2<float> coneAngleRange;
    bool followSystem = false;
    std::vector<Vector2<float>> scaleRanges;
    std::vector<Color<float>> colorRanges;
    // The first `liveCount` records are the live particles, oldest first; the rest
    // are dead records kept for reuse.
    std::vector<Particle> pool;
    size_t liveCount = 0;

private:
    // Draws the start of one particle into `p`; false (nothing kept) when its life
    // is not a number, which would keep it alive for ever.
    bool spawnParticle(Particle& p, float angleOffset, const Vector2<float>& offset,
                       const Color<float>& fallbackColor) const;
};

}  // namespace engine
