// The legacy particle component: a seeded run against reviewed goldens, the mesh it
// fills (six vertices a particle, at most max_particles of them, empty once every
// particle died), an explosion that removes its object, and the settings scripts
// may get wrong (reversed and huge ranges, NaN, negative sizes, huge counts).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/foundation/random.h"
#include "engine/resources/mesh_resource.h"
#include "engine/world/particles/particle_system_component.h"
#include "engine/world/tests/camera_fixture.h"

namespace engine::hydra::testing {
namespace {

using legacy::ParticleSystemComponent;
using legacy::ParticleSystemComponentSystem;

class WorldParticles : public CameraWorldTest {
protected:
    void SetUp() override {
        CameraWorldTest::SetUp();
        sharedRandom.seed(1);
        // A world makes no particle system of its own: its scripts add one.
        scene->addComponentSystem(new ParticleSystemComponentSystem());
        ortho();
    }
    // An emitter that spawns a burst of 2 to 4 every 0.1 to 0.2 s, each living 0.5 to 1 s,
    // along +x in a cone of +-0.3 degrees.
    ParticleSystemComponent* emitter(const Vector3<float>& position = {}) {
        auto* made = object("fountain", position)->addComponent<ParticleSystemComponent>();
        made->setLifetimeRange({0.5f, 1});
        made->setParticlesPerSpawnRange({2, 4});
        made->setSpawnFrequencyRange({0.1f, 0.2f});
        made->setSpeedRange({20, 40});
        made->setConeAngleRange({-0.3f, 0.3f});
        made->setShape(ParticleSystemComponent::Cone);
        return made;
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    static uint32_t drawnVertices(const ParticleSystemComponent* p) { return p->getMesh()->getVertexCount(); }
};

// With the generator seeded, the count and the first particles' places after a
// number of frames repeat; the values were computed once and reviewed (a burst of
// 2 to 4 each 0.1 to 0.2 s, along +x within +-0.3 degrees at 20 to 40 units a
// second, living 0.5 to 1 s: after 0.4 s the oldest is about 14 units out).
TEST_P(WorldParticles, ASeededRunRepeatsItsGoldens) {
    ParticleSystemComponent* fountain = emitter();
    ASSERT_NE(fountain->getMesh(), nullptr);
    EXPECT_NE(fountain->getOwner()->getComponent<MeshRenderComponent>(), nullptr);
    frames(12);
    ASSERT_EQ(fountain->getParticleCount(), 6u);
    EXPECT_EQ(drawnVertices(fountain), 6u * 6);
    const struct { float x, y; } first[] = {{13.8635f, -0.0647f}, {8.7469f, 0.0374f}, {3.5832f, 0.0049f}};
    for (size_t i = 0; i < std::size(first); ++i) {
        const Vector2<float>& at = fountain->getParticle(i).location;
        EXPECT_NEAR(at.x, first[i].x, 1e-3f) << i;
        EXPECT_NEAR(at.y, first[i].y, 1e-3f) << i;
    }
}

// The mesh holds the oldest max_particles; with every particle dead it is flushed
// empty rather than showing the last update's quads.
TEST_P(WorldParticles, TheMeshHoldsTheOldestMaxParticlesAndEmptiesWhenAllDied) {
    ParticleSystemComponent* fountain = emitter();
    fountain->setMaxParticles(4);
    frames(12);
    ASSERT_GT(fountain->getParticleCount(), 4u);
    EXPECT_EQ(drawnVertices(fountain), 4u * 6);
    // No more spawning: the live ones die out within their second.
    fountain->setSpawnFrequencyRange({1000, 1000});
    fountain->setLifetimeRange({0.01f, 0.01f});
    frames(40);
    EXPECT_EQ(fountain->getParticleCount(), 0u);
    EXPECT_EQ(drawnVertices(fountain), 0u);
    EXPECT_EQ(fountain->getMesh()->getVertexByteCount(), 0u);
}

// An explosion spawns while its lifetime lasts, then its object goes once the
// last particle died, at the world's next flush.
TEST_P(WorldParticles, AnExplosionDestroysItsObjectAfterTheLastParticle) {
    ParticleSystemComponent* blast = emitter();
    GameObjectHandle owner(blast->getOwner());
    blast->setExplosion(true);
    blast->setLifetime(0.2f);
    blast->setLifetimeRange({0.5f, 0.5f});
    frames(8);
    ASSERT_GT(blast->getParticleCount(), 0u);
    ASSERT_TRUE(owner);
    int frame = 0;
    while (owner && frame < 120) {
        this->frame();
        ++frame;
    }
    EXPECT_FALSE(owner);
    // Destroyed at stage 209 of the last frame, freed at the next flush: still readable.
    EXPECT_EQ(blast->getParticleCount(), 0u) << "the object went while particles were alive";
    EXPECT_LT(frame, 60);
    // Freed at the next flush; its system lists no destroyed component.
    this->frame();
    EXPECT_TRUE(scene->getComponentSystem<ParticleSystemComponentSystem>()->getComponents().empty());
}

// A destroyed component leaves the system's list at its flush, and the system's
// count follows; others keep their order.
TEST_P(WorldParticles, ADestroyedComponentLeavesTheListAtOnce) {
    ParticleSystemComponent* a = emitter();
    ParticleSystemComponent* b = emitter();
    ParticleSystemComponent* c = emitter();
    auto* system = scene->getComponentSystem<ParticleSystemComponentSystem>();
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->getComponents(), (std::vector<ParticleSystemComponent*>{a, b, c}));
    b->getOwner()->destroy();
    frame();
    EXPECT_EQ(system->getComponents(), (std::vector<ParticleSystemComponent*>{a, c}));
    EXPECT_EQ(system->getCount(), 2);
    c->destroy();
    frame();
    EXPECT_EQ(system->getComponents(), (std::vector<ParticleSystemComponent*>{a}));
}

// Settings scripts can get wrong: none crashes, none grows without bound, and the
// reversed spawn range counts as max = min.
TEST_P(WorldParticles, BadSettingsNeitherCrashNorGrowWithoutBound) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        void (*set)(ParticleSystemComponent&);
        size_t liveAfter;  // SIZE_MAX: any
    } rows[] = {
        {"reversed spawn range: three a burst",
         [](ParticleSystemComponent& p) {
             p.setParticlesPerSpawnRange({3, 1});
             p.setSpawnFrequencyRange({1000, 1000});
         },
         3},
        {"negative spawn range",
         [](ParticleSystemComponent& p) {
             p.setParticlesPerSpawnRange({-5, -9});
         },
         0},
        {"NaN spawn interval",
         [](ParticleSystemComponent& p) {
             p.setSpawnFrequencyRange({nan, nan});
         },
         0},
        {"NaN lifetime",
         [](ParticleSystemComponent& p) {
             p.setLifetimeRange({nan, 1});
         },
         0},
        {"huge bursts",
         [](ParticleSystemComponent& p) {
             p.setParticlesPerSpawnRange({1 << 30, 1 << 30});
             p.setLifetimeRange({100, 100});
         },
         ParticleSystemComponent::kMaxLiveParticles},
        {"negative sizes and scales",
         [](ParticleSystemComponent& p) {
             p.setParticleSize({-3, -4});
             p.addScaleRange({-2, -1});
         },
         SIZE_MAX},
        {"no particles drawn", [](ParticleSystemComponent& p) { p.setMaxParticles(0); }, SIZE_MAX},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ParticleSystemComponent* p = emitter();
        row.set(*p);
        frames(3);
        if (row.liveAfter != SIZE_MAX) {
            EXPECT_EQ(p->getParticleCount(), row.liveAfter);
        }
        EXPECT_EQ(drawnVertices(p), std::min<size_t>(p->getParticleCount(), p->getMaxParticles()) * 6);
        EXPECT_LE(p->getParticleCount(), ParticleSystemComponent::kMaxLiveParticles);
        p->getOwner()->destroy();
        frame();
    }
    // Counts above what a dynamic mesh draws are capped.
    ParticleSystemComponent* p = emitter();
    p->setMaxParticles(10'000'000);
    EXPECT_EQ(p->getMaxParticles(), ParticleSystemComponent::kMaxParticlesLimit);
}

// Without a render component on its object an emitter holds still.
TEST_P(WorldParticles, WithoutItsRenderComponentAnEmitterFreezes) {
    ParticleSystemComponent* fountain = emitter();
    frames(6);
    const size_t count = fountain->getParticleCount();
    ASSERT_GT(count, 0u);
    fountain->getOwner()->getComponent<MeshRenderComponent>()->destroy();
    frames(30);
    EXPECT_EQ(fountain->getParticleCount(), count);
}

WORLD_INSTANTIATE_POOL_MODES(WorldParticles);

class PurgeInOnePassParticles : public WorldParticles {};

// Removed components leave the system's list together, whether the step's compaction
// or the first destroy of a flush finds them listed; the others keep their order and
// no freed one stays listed for the next update to reach.
TEST_P(PurgeInOnePassParticles, RemovedComponentsLeaveTheListTogetherAndTheRestKeepTheirOrder) {
    auto* system = scene->getComponentSystem<ParticleSystemComponentSystem>();
    std::vector<ParticleSystemComponent*> made, kept;
    for (int i = 0; i < 120; ++i) made.push_back(emitter());
    // Removed outside a step, by the component or with its object: the flush finds
    // them all still listed.
    for (size_t i = 0; i < made.size(); ++i) {
        if (i % 3 == 0)
            made[i]->destroy();
        else if (i % 4 == 1)
            made[i]->getOwner()->destroy();
        else
            kept.push_back(made[i]);
    }
    scene->flush();
    EXPECT_EQ(system->getComponents(), kept);
    EXPECT_EQ(system->getCount(), static_cast<int32_t>(kept.size()));
    frames(3);
    // Removed between steps: the step's compaction takes them, the flush frees them.
    made = kept;
    kept.clear();
    for (size_t i = 0; i < made.size(); ++i) {
        if (i % 2 == 0)
            made[i]->destroy();
        else
            kept.push_back(made[i]);
    }
    frames(3);
    EXPECT_EQ(system->getComponents(), kept);
    EXPECT_EQ(system->getCount(), static_cast<int32_t>(kept.size()));
    EXPECT_GT(kept.front()->getParticleCount(), 0u) << "the survivors go on emitting";
}

WORLD_INSTANTIATE_POOL_MODES(PurgeInOnePassParticles);

}  // namespace
}  // namespace engine::hydra::testing
