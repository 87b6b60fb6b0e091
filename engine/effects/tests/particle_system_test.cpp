// The particle system: draws, emission, keys, spaces and the mesh it writes.

#include <gtest/gtest.h>

#include <boost/random/mersenne_twister.hpp>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/effects/particle_system.h"
#include "engine/effects/tests/effects_fixture.h"
#include "engine/foundation/random.h"
#include "engine/resources/mesh_resource.h"
#include "engine/scene/action.h"

namespace engine::effects::testing {
namespace {

using V2 = Vector2<float>;

// Ticks particle systems by hand, with no engine or renderer, and checks what each tick leaves in
// the live pool and in the vertex bytes of the mesh. Each test starts from a reseeded shared
// generator and an empty root actor, spawns systems below that root, sets their ranges and then
// ticks them. Ranges whose two ends are equal take chance out of the results; the draw-order test
// opens the ranges instead and replays the generator beside the system.
class ParticleSystemTest : public EffectsTest {
protected:
    void SetUp() override {
        EffectsTest::SetUp();
        // The generator is shared by the process, so without this a test's draws would depend on
        // the tests run before it.
        sharedRandom.seed(0);
    }
    void TearDown() override {
        // The actors have to go while the base fixture is still set up; left to the member's
        // destructor, they would outlive its TearDown.
        root.reset();
        EffectsTest::TearDown();
    }
    ParticleSystem* spawnSystem(ActorBase* parent = nullptr) {
        auto* system = new ParticleSystem();
        // EXPECT, not ASSERT: a fatal assertion needs a function returning void.
        EXPECT_TRUE(ActorBase::spawn(parent ? parent : root.get(), system));
        return system;
    }
    static DynamicMeshResource& mesh(ParticleSystem* s) { return *DynamicMeshResource::fastCast(s->getMesh().get()); }
    // Vertex `i`'s 9 floats.
    static std::vector<float> vertex(ParticleSystem* s, size_t i) {
        // Nine floats of 4 bytes make the 36-byte stride: position in 0 to 2, colour in 3 to 6,
        // texture coordinates in 7 and 8. Vertex 6, the first of the second particle, starts at
        // byte 216.
        std::vector<float> v(9);
        std::memcpy(v.data(), mesh(s).getVertexBytes() + i * 36, 36);
        return v;
    }

    std::unique_ptr<ActorBase> root = std::make_unique<ActorBase>();
};

TEST_F(ParticleSystemTest, SharedGeneratorDrawsTheTwisterShiftedRight) {
    // Same seed as SetUp's, so the two sequences line up only as long as nothing draws from the
    // shared generator before the loop.
    boost::random::mt11213b reference(0);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(sharedRandom.draw(), static_cast<uint32_t>(reference()) >> 1) << i;
}

// The first burst of a system with every range open, against the same draws taken
// here in the documented order.
TEST_F(ParticleSystemTest, FirstBurstFollowsTheDrawOrder) {
    for (uint32_t shape : {0u, 1u}) {
        SCOPED_TRACE(shape);
        // The first shape's pass has used up draws, so both sides start again from seed 0 for each
        // shape.
        sharedRandom.seed(0);
        ParticleSystem* s = spawnSystem();
        s->setShape(shape);
        s->setParticlesPerSpawnRange({3, 6});
        s->setSpawnFrequencyRange({0.5f, 1.5f});
        s->setLifetimeRange({1, 3});
        s->setConeAngleRange({10, 80});
        s->setPositionRange({0.5f, 2});
        s->setSpeedRange({1, 4});
        s->setSpawnRectangleSize({2, 3});
        s->accelerationRangeX = {-1, 1};
        s->accelerationRangeY = {-2, -1};
        s->addScaleRange({1, 2});
        s->addScaleRange({3, 5});
        s->setInitialRotationRange({0, 90});
        s->setRotationSpeedRange({-10, 10});
        s->setColor({0.5f, 0.25f, 1, 1});
        // A tick of no length still emits, but nothing ages or moves, so the particles can be
        // compared with their values at emission.
        s->tick(0);

        boost::random::mt11213b eng(0);
        auto draw = [&] { return static_cast<uint32_t>(eng()) >> 1; };
        // A draw has 31 bits, so this scales it to 0..1. The top end is reachable: 2147483647
        // rounds up to 2^31 as a float, which gives exactly 1.
        auto u = [&] { return static_cast<float>(draw()) * 0x1p-31f; };
        auto lerp = [&](V2 r) { return r.x + (r.y - r.x) * u(); };
        // From here on the order of the statements is the order of the draws: timer and count once
        // per burst, then the values of each particle in turn. Moving, adding or dropping one draw
        // shifts all that follow.
        const float timer = lerp({0.5f, 1.5f});
        // Both ends count: 3..6 has four values, so a draw of 7 gives 3 + 7 % 4 = 6.
        const int count = 3 + static_cast<int32_t>(draw()) % 4;
        EXPECT_EQ(s->getSpawnTimer(), timer);
        ASSERT_EQ(s->getParticleCount(), static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            const auto& p = s->getParticle(i);
            const float life = lerp({1, 3});
            // Shape 0 takes any angle of the circle, the factor being 360 / 2^31 degrees per step;
            // shape 1 keeps to the cone range. Either way it costs one draw, so the later draws
            // stay in step.
            float alpha = shape == 0 ? static_cast<float>(draw()) * 1.6763806e-07f : lerp({10, 80});
            alpha *= 0.017453292f;
            Vector3<float> d{std::cos(alpha), std::sin(alpha), 0};
            d.normalize();
            const float r = lerp({0.5f, 2});
            const float speed = lerp({1, 4});
            // The 2 x 3 rectangle is centred on the system: x offsets run from -1 to 1 and y
            // offsets from -1.5 to 1.5. A u of 0.25 gives -0.5 in x, and in y -0.75.
            const float ox = 2 * u() - 1.0f;
            const float oy = 3 * u() - 1.5f;
            const float ax = lerp({-1, 1});
            const float ay = lerp({-2, -1});
            const float s0 = lerp({1, 2});
            const float s1 = lerp({3, 5});
            const float rot = lerp({0, 90});
            const float rotSpeed = lerp({-10, 10});
            // Compared exactly, not nearly: the arithmetic above has to round as the system's
            // does, so even an algebraically equal rewrite may fail here.
            EXPECT_EQ(p.lifetime, life);
            EXPECT_EQ(p.remaining, life);
            EXPECT_EQ(p.location, (V2{d.x * r + ox, d.y * r + oy}));
            // The rectangle's offset shifts the starting point only; the direction of flight comes
            // from the angle alone.
            EXPECT_EQ(p.velocity, (V2{d.x * speed, d.y * speed}));
            EXPECT_EQ(p.acceleration, (V2{ax, ay}));
            ASSERT_EQ(p.scaleKeys.size(), 2u);
            EXPECT_EQ(p.scaleKeys[0].value, s0);
            EXPECT_EQ(p.scaleKeys[1].value, s1);
            // Two keys share the lifetime equally, so a life of 3 s gives 1.5 s. Key 0 supplies
            // the scale at emission.
            EXPECT_EQ(p.scaleKeys[1].duration, life / 2);
            EXPECT_EQ(p.scale, s0);
            EXPECT_EQ(p.color, (Color<float>{0.5f, 0.25f, 1, 1}));
            EXPECT_EQ(p.rotation, rot);
            EXPECT_EQ(p.rotationSpeed, rotSpeed);
        }
        s->destroy();
    }
}

TEST_F(ParticleSystemTest, DefaultsAndSpawnTimes) {
    ParticleSystem* s = spawnSystem();
    EXPECT_EQ(s->getMaxParticles(), 256u);
    EXPECT_EQ(s->getParticleSize(), (V2{1, 1}));
    // No range has been set, and by default nothing is emitted.
    for (int i = 0; i < 5; ++i) s->tick(0.1f);
    EXPECT_EQ(s->getParticleCount(), 0u);
    EXPECT_EQ(mesh(*&s).getVertexCount(), 0u);

    ParticleSystem* t = spawnSystem();
    t->setParticlesPerSpawnRange({1, 1});
    // The "frequency" is the time in seconds between bursts, not a rate. At 0.125 s a tick, 0.5 s
    // is four ticks, hence bursts in ticks 1, 5 and 9; both numbers are exact in binary, so no
    // rounding moves a burst.
    t->setSpawnFrequencyRange({0.5f, 0.5f});
    // Longer than the 1.25 s ticked in all, so no death can hide a burst from the count below.
    t->setLifetimeRange({10, 10});
    std::vector<int> bursts;
    for (int tick = 1; tick <= 10; ++tick) {
        const size_t before = t->getParticleCount();
        t->tick(0.125f);
        if (t->getParticleCount() > before) bursts.push_back(tick);
    }
    EXPECT_EQ(bursts, (std::vector<int>{1, 5, 9}));
}

TEST_F(ParticleSystemTest, ExplosionsEmitDuringTheirLifetimeThenDestroyThemselves) {
    // With no lifetime of its own set, an explosion is over in its first tick, before it emits.
    ParticleSystem* none = spawnSystem();
    none->setExplosion(true);
    none->setParticlesPerSpawnRange({2, 2});
    none->setLifetimeRange({0.25f, 0.25f});
    none->tick(0.1f);
    EXPECT_EQ(none->getParticleCount(), 0u);
    EXPECT_TRUE(none->isDestroyed());

    ParticleSystem* one = spawnSystem();
    one->setExplosion(true);
    one->setLifetime(0.05f);
    one->setParticlesPerSpawnRange({2, 2});
    // Ten intervals fit into one 0.1 s tick, yet a tick emits one burst at most, so the peak stays
    // at 2.
    one->setSpawnFrequencyRange({0.01f, 0.01f});
    one->setLifetimeRange({0.25f, 0.25f});
    int ticks = 0;
    size_t most = 0;
    // The system destroys itself inside tick() but can still be asked afterwards, since nothing
    // purges it here. The bound of 10 ends the loop should it never go.
    while (!one->isDestroyed() && ticks < 10) {
        one->tick(0.1f);
        most = std::max(most, one->getParticleCount());
        ++ticks;
    }
    EXPECT_EQ(most, 2u);
    // Emits in tick 1; its particles die, and it goes, in tick 4.
    EXPECT_EQ(ticks, 4);
}

// Destroyed during its own tick (here by an action; a script's "tick" runs at the
// same point), a system emits nothing more and leaves its mesh alone.
class ParticleTickAfterDestroy : public ParticleSystemTest {};

TEST_F(ParticleTickAfterDestroy, EmitsNothingOnceDestroyed) {
    ParticleSystem* s = spawnSystem();
    // These settings would put five particles into the first tick, so a count of 0 below can only
    // come from the destruction.
    s->setParticlesPerSpawnRange({5, 5});
    s->setSpawnFrequencyRange({100, 100});
    s->setLifetimeRange({5, 5});
    s->addAction(new actions::DestroyAction(0));
    s->tick(0.1f);
    EXPECT_TRUE(s->isDestroyed());
    EXPECT_EQ(s->getParticleCount(), 0u);
    EXPECT_EQ(DynamicMeshResource::fastCast(s->getMesh().get())->getVertexCount(), 0u);
}

TEST_F(ParticleSystemTest, ScaleKeysAndColourAtEmission) {
    ParticleSystem* s = spawnSystem();
    s->setParticlesPerSpawnRange({1, 1});
    // One burst in the first tick and the next 100 s later: particle 0 stays the only one.
    s->setSpawnFrequencyRange({100, 100});
    s->setLifetimeRange({2, 2});
    s->addScaleRange({1, 1});
    s->addScaleRange({3, 3});
    s->setColor({0.2f, 0.4f, 0.6f, 0.8f});
    s->tick(0);
    EXPECT_EQ(s->getParticle(0).scale, 1.0f);
    // Changed after the emission to show that a live particle keeps the colour it was emitted
    // with.
    s->setColor({1, 1, 1, 1});
    std::vector<float> scales;
    for (int i = 0; i < 6; ++i) {
        s->tick(0.25f);
        scales.push_back(s->getParticle(0).scale);
    }
    // Over a 2 s life the second key lasts 1 s, so the scale climbs from 1 to 3 by 0.5 per 0.25 s
    // tick, then holds 3.
    const std::vector<float> expected{1.5f, 2, 2.5f, 3, 3, 3};
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(scales[i], expected[i], 1e-5f) << i;
    EXPECT_EQ(s->getParticle(0).color, (Color<float>{0.2f, 0.4f, 0.6f, 0.8f}));
    // The mesh carries the particle's colour and the quad's texture coordinates.
    const auto v = vertex(s, 0);
    EXPECT_EQ(v[3], 0.2f);
    EXPECT_EQ(v[6], 0.8f);
    EXPECT_EQ(v[7], 0.0f);
    EXPECT_EQ(v[8], 1.0f);
}

// A burst of 300 into room for 256: the live pool holds 256 (it used to hold all
// 300, drawing 256), and every live particle moves and is drawn.
TEST_F(ParticleSystemTest, HoldsAndDrawsAtMostMaxParticlesAndRebuildsTheMesh) {
    ParticleSystem* s = spawnSystem();
    s->setParticlesPerSpawnRange({300, 300});
    s->setSpawnFrequencyRange({100, 100});
    s->setLifetimeRange({5, 5});
    s->setSpeedRange({1, 1});
    s->tick(0.1f);
    EXPECT_EQ(s->getParticleCount(), 256u);
    // Each particle is a quad of two separate triangles, six vertices: 256 particles make 1536.
    EXPECT_EQ(mesh(s).getVertexCount(), 256u * 6);
    EXPECT_EQ(mesh(s).getMaxVertices(), 256u * 6);
    EXPECT_EQ(mesh(s).getPrimitiveType(), HardwareMeshBuffer::TriangleList);
    EXPECT_EQ(mesh(s).getVertexDescription().stride, 36u);
    // The last slot of the pool, to show that movement reaches the whole of it.
    const V2 before = s->getParticle(255).location;
    s->tick(0.1f);
    EXPECT_NE(s->getParticle(255).location, before);
    const V2 oldest = s->getParticle(0).location;
    EXPECT_TRUE(s->setMaxParticles(10));
    EXPECT_EQ(s->getParticleCount(), 10u);
    // Lowering the maximum drops particles from the back and keeps the front. The mesh is emptied
    // and resized to 10 * 6 = 60 vertices, and is filled again only by the next tick.
    EXPECT_EQ(s->getParticle(0).location, oldest);
    EXPECT_EQ(mesh(s).getVertexByteCount(), 0u);
    EXPECT_EQ(mesh(s).getMaxVertices(), 60u);
    s->tick(0.1f);
    EXPECT_EQ(mesh(s).getVertexCount(), 60u);
    // Every particle gone: the mesh draws nothing.
    s->setLifetimeRange({0.01f, 0.01f});
    // Longer than the 5 s the particles live, but only some 10 s into the 100 s interval, so all
    // die and no burst replaces them.
    s->tick(10);
    s->tick(0.02f);
    EXPECT_EQ(s->getParticleCount(), 0u);
    EXPECT_EQ(mesh(s).getVertexCount(), 0u);
}

TEST_F(ParticleSystemTest, ReferenceActorDefaultsToTheParent) {
    auto* other = new ActorBase();
    ASSERT_TRUE(ActorBase::spawn(root.get(), other));
    ParticleSystem* s = spawnSystem();
    EXPECT_EQ(s->getReferenceActor(), root.get());
    s->setReferenceActor(other);
    EXPECT_EQ(s->getReferenceActor(), other);
    s->setReferenceActor(nullptr);
    EXPECT_EQ(s->getReferenceActor(), root.get());
    // A deleted reference actor falls back to the current parent.
    s->setReferenceActor(other);
    other->destroy();
    // destroy() only marks the actor; the purge deletes it, so the system must not hand out its
    // old pointer, nor use it in the tick below.
    purgeDestroyed(root.get());
    EXPECT_EQ(s->getReferenceActor(), root.get());
    s->setParticlesPerSpawnRange({1, 1});
    s->setFollowSystem(false);
    s->tick(0.1f);
    EXPECT_EQ(s->getParticleCount(), 1u);
}

// Faults mended: no division by a bad range, no runaway burst, no wrapping
// capacity, no NaN from a singular transform.
TEST_F(ParticleSystemTest, BadSettingsAreContained) {
    ParticleSystem* s = spawnSystem();
    s->setLifetimeRange({1, 1});
    s->setSpawnFrequencyRange({100, 100});
    // A reversed range yields its first number, a negative one emits nothing, and a billion is cut
    // to the default maximum of 256.
    struct Row {
        Vector2<int> range;
        size_t count;
    } rows[] = {{{3, 1}, 3}, {{-4, -9}, 0}, {{1000000000, 1000000000}, 256}};
    for (const Row& r : rows) {
        s->destroy();
        // A fresh system for each row, because with 100 s between bursts only the first tick
        // emits.
        s = spawnSystem();
        s->setLifetimeRange({1, 1});
        s->setSpawnFrequencyRange({100, 100});
        s->setParticlesPerSpawnRange(r.range);
        log.clear();
        s->tick(0.1f);
        EXPECT_EQ(s->getParticleCount(), r.count) << r.range.x << ".." << r.range.y;
    }
    // At six vertices each, 2^31 particles would come to 0 in 32-bit arithmetic. The call is
    // refused and the former maximum stays.
    EXPECT_FALSE(s->setMaxParticles(2147483648u));
    EXPECT_EQ(s->getMaxParticles(), 256u);
    EXPECT_TRUE(log.contains("ParticleSystem::setMaxParticles - ERROR"));

    ParticleSystem* flat = spawnSystem();
    flat->setFollowSystem(false);
    // A scale of zero has no inverse, which placing particles outside the system's own space would
    // call for.
    flat->setScale({0, 0, 0});
    flat->setParticlesPerSpawnRange({1, 1});
    flat->setLifetimeRange({1, 1});
    flat->tick(0.1f);
    for (size_t i = 0; i < 6; ++i)
        for (float f : vertex(flat, i)) EXPECT_TRUE(std::isfinite(f));
}

// With follow_system false, emitted particles stay where they are in the
// parent's space when the system moves; with true they move with it.
TEST_F(ParticleSystemTest, FollowSystemDecidesWhetherParticlesMoveWithIt) {
    for (bool follow : {false, true}) {
        SCOPED_TRACE(follow);
        ParticleSystem* s = spawnSystem();
        s->setFollowSystem(follow);
        s->setParticlesPerSpawnRange({1, 1});
        s->setSpawnFrequencyRange({100, 100});
        s->setLifetimeRange({10, 10});
        s->setLocation({5, 0, 0});
        s->tick(0);
        // The vertex in the parent's space: the system's translation applied.
        auto parentX = [&] { return vertex(s, 0)[0] + s->getLocation().x; };
        const float before = parentX();
        s->setLocation({8, 0, 0});
        // The mesh is written by a tick, so one of no length brings it up to date without ageing
        // the particle. Moving from 5 to 8 leaves the local x alone when following, so the
        // parent's x grows by 3; otherwise the local x drops by 3 and cancels the move.
        s->tick(0);
        EXPECT_NEAR(parentX() - before, follow ? 3.0f : 0.0f, 1e-4f);
        s->destroy();
    }
}

// A long-lived emitter that bursts every tick (spawn frequency 0) used to grow its
// live pool by a burst a frame until the process died; it stays at max_particles,
// and a lowered maximum shrinks the pool's storage too.
using ParticlePoolBound = ParticleSystemTest;
TEST_F(ParticlePoolBound, ALongLivedEmitterNeverHoldsMoreThanMaxParticles) {
    ParticleSystem* s = spawnSystem();
    s->setParticlesPerSpawnRange({65536, 65536});
    s->setSpawnFrequencyRange({0, 0});
    // Far beyond the 100 ticks, under 2 s in all, so no particle dies and only the maximum holds
    // the pool down.
    s->setLifetimeRange({1000, 1000});
    for (int tick = 0; tick < 100; ++tick) s->tick(1.0f / 60);
    EXPECT_EQ(s->getParticleCount(), 256u);
    EXPECT_EQ(mesh(s).getVertexCount(), 256u * 6);
    ASSERT_TRUE(s->setMaxParticles(65536));
    EXPECT_FALSE(s->setMaxParticles(65537)) << "the limit";
    for (int tick = 0; tick < 3; ++tick) s->tick(1.0f / 60);
    EXPECT_EQ(s->getParticleCount(), 65536u);
    ASSERT_TRUE(s->setMaxParticles(16));
    // Checked before the next tick: the pool shrinks within the call itself.
    EXPECT_EQ(s->getParticleCount(), 16u);
    s->tick(1.0f / 60);
    EXPECT_EQ(s->getParticleCount(), 16u);
    EXPECT_EQ(mesh(s).getVertexCount(), 16u * 6);
}

}  // namespace
}  // namespace engine::effects::testing
