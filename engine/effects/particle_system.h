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

#include "engine/foundation/math.h"
#include "engine/resources/vertex_description.h"
#include "engine/scene/actor.h"

namespace engine {

class ParticleSystem : public ActorBase {
    ENGINE_CLASS(ParticleSystem)
public:
    enum Shape : uint32_t { Sphere = 0, Cone = 1 };

    // Most particles a system may hold and draw: 6 vertices each must fit a 32-bit count.
    static constexpr uint32_t kMaxParticlesLimit = 1u << 20;
    // Bytes of one vertex: position (3 floats), colour (4 floats), texture (2 floats).
    static constexpr uint32_t kVertexStride = 36;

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
    // Null means the parent.
    void setReferenceActor(ActorBase* actor);
    // The reference actor; the current parent when it was deleted.
    ActorBase* getReferenceActor() const;
    void addScaleRange(const Vector2<float>& range) { scaleRanges.push_back(range); }
    void clearScaleRanges() { scaleRanges.clear(); }
    void addColorRange(const Color<float>& color) { colorRanges.push_back(color); }
    void clearColorRanges() { colorRanges.clear(); }
    float getSpawnTimer() const { return spawnTimer; }

    // Read and written in place.
    Vector2<float> accelerationRangeX;
    Vector2<float> accelerationRangeY;

    // Live particles, oldest first.
    size_t getParticleCount() const { return liveCount; }
    const Particle& getParticle(size_t index) const { return pool[index]; }

    // The particle layout of the mesh.
    static const VertexDescription& vertexDescription();

private:
    void update(Particle& p, float dt) const;
    void emit(float tx, float ty, float thetaS);
    void fillMesh(const Matrix4& inverse, float tz);

    uint32_t maxParticles = 0;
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
    ActorRef referenceActor;
    std::vector<Vector2<float>> scaleRanges;
    std::vector<Color<float>> colorRanges;
    // The first `liveCount` records are the live particles, oldest first; the rest
    // are dead records kept for reuse.
    std::vector<Particle> pool;
    size_t liveCount = 0;
    // The vertices of one tick, handed to the mesh in one piece.
    std::vector<float> vertices;
};

}  // namespace engine
