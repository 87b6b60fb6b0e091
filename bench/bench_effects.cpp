// Effects per frame. ParticleSystem::tick with 1k, 10k and 50k live particles (the
// simulation with scale and colour keys, the vertex fill and the flush), against a
// plain loop doing the same arithmetic into a flat vertex array. Effect evaluation
// of 1,000 playing instances of 10 objects with 20 keys on each of their 4 tracks,
// against the actions' eased move per actor (ns per animated actor per frame).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/effects/effect_resource.h"
#include "engine/effects/effect_writer.h"
#include "engine/effects/particle_system.h"
#include "engine/foundation/class_info.h"
#include "engine/foundation/log.h"
#include "engine/foundation/random.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"
#include "engine/scene/actor.h"
#include "engine/scene/interp_action.h"

namespace {

using engine::ActorBase;
using engine::ParticleSystem;

// Times the engine's particle tick and effect playback, and sets a cheaper or alternative path
// beside each. The particle pair shares the sizes 1,000, 10,000 and 50,000 and the same starting
// ranges, so their items per second can be read against each other. The effect pair shares a total
// of 10,000 animated actors and reports time per actor. In all four benchmarks the scene is built
// before the timed loop starts, so the loop holds just the per-frame work, stepped by the constant
// below.
constexpr float kDt = 1.0f / 60.0f;

// Puts `count` particles in one burst: the maximum and the particles per spawn are both `count`,
// and the lifetime of 1e6 seconds is far longer than a run. Ranges with equal ends leave no
// randomness in those settings, while speed, acceleration, rotation and the second scale key still
// vary per particle.
struct ParticleScene {
    explicit ParticleScene(int count) {
        dbg::setEchoToStderr(false);
        engine::casting::class_info_metadata::instance();
        // A fixed seed gives each scene the same random sequence, so sizes and repeated runs
        // compare like with like.
        engine::sharedRandom.seed(0);
        system = new ParticleSystem();
        ActorBase::spawn(&root, system);
        // A mesh without GPU buffer: the flush does everything but the upload.
        system->setMesh(
            std::make_shared<engine::DynamicMeshResource>(&engine::NullLoader::instance(), engine::URI(), nullptr));
        system->setMaxParticles(static_cast<uint32_t>(count));
        system->setParticlesPerSpawnRange({count, count});
        system->setSpawnFrequencyRange({1e9f, 1e9f});
        system->setLifetimeRange({1e6f, 1e6f});
        system->setSpeedRange({1, 2});
        system->accelerationRangeY = {-1, -0.5f};
        system->setRotationSpeedRange({-90, 90});
        system->addScaleRange({1, 1});
        system->addScaleRange({2, 3});
        system->addColorRange({1, 1, 1, 1});
        system->addColorRange({1, 0, 0, 0});
        // A zero-length step before the clock runs, which keeps whatever the first tick does out
        // of the figures.
        system->tick(0);
    }
    ActorBase root;
    ParticleSystem* system;
};

// Items are iterations times particles, so the reported rate is per particle and can be compared
// across the three sizes.
void ParticleSystemTick(benchmark::State& state) {
    ParticleScene scene(static_cast<int>(state.range(0)));
    for (auto _ : state) scene.system->tick(kDt);
    benchmark::DoNotOptimize(scene.system->getMesh().get());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ParticleSystemTick)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

// The same per-particle work with nothing around it: flat records, one key pair
// each, the quad written into a flat array.
struct FlatParticle {
    // 28 floats, 112 bytes a particle, held contiguously. Scale and colour each keep a key's
    // duration and a countdown; progress is derived from the two and not stored.
    float remaining, x, y, vx, vy, ax, ay, scale, rotation, rotationSpeed;
    float scaleFrom, scaleTo, scaleDuration, scaleRemaining;
    float colorFrom[4], colorTo[4], color[4], colorDuration, colorRemaining;
};

void ParticleBaselineLoop(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    engine::random random(0);
    std::vector<FlatParticle> particles(count);
    for (FlatParticle& p : particles) {
        // The direction is uniform over a full turn, 2 pi radians; the ranges for speed,
        // acceleration, rotation and final scale repeat those set in ParticleScene and must change
        // together with them.
        const float a = random.real(0, 6.2831853f);
        const float speed = random.real(1, 2);
        // The values follow the declaration order of FlatParticle, so moving a field there means
        // moving its value here. A braced list is evaluated left to right, which keeps the
        // sequence of random draws fixed.
        p = {1e6f,
             0,
             0,
             std::cos(a) * speed,
             std::sin(a) * speed,
             0,
             random.real(-1, -0.5f),
             1,
             0,
             random.real(-90, 90),
             1,
             random.real(2, 3),
             5e5f,
             5e5f,
             {1, 1, 1, 1},
             {1, 0, 0, 0},
             {1, 1, 1, 1},
             5e5f,
             5e5f};
    }
    // Two triangles as six unindexed corners, each x, y, u, v, centred on the origin so that
    // rotation turns the quad about its middle.
    static const float quad[6][4] = {{-0.5f, 0.5f, 0, 1}, {-0.5f, -0.5f, 0, 0}, {0.5f, -0.5f, 1, 0},
                                     {-0.5f, 0.5f, 0, 1}, {0.5f, -0.5f, 1, 0},  {0.5f, 0.5f, 1, 1}};
    // Nine floats a vertex: three for position, four for colour, two for texture coordinates.
    // 1,000 particles need 54,000 floats, allocated once so that the timed loop never allocates.
    std::vector<float> vertices(count * 6 * 9);
    for (auto _ : state) {
        float* out = vertices.data();
        for (FlatParticle& p : particles) {
            const float dt = kDt;
            p.remaining -= dt;
            // Velocity moves first and position uses the new value. From rest with ay = -1, one
            // step gives vy = -1/60 and y = -1/3600; the other order would leave y at 0.
            p.vx += p.ax * dt;
            p.vy += p.ay * dt;
            p.x += p.vx * dt;
            p.y += p.vy * dt;
            p.scaleRemaining -= dt;
            // Progress runs from 0 to 1 as the countdown falls, and the clamp holds the final key
            // once it passes zero. With 2.5e5 of 5e5 left, t is 0.5, and a scale going from 1 to 3
            // stands at 2.
            float t = std::max(0.0f, std::min(1.0f - p.scaleRemaining / p.scaleDuration, 1.0f));
            p.scale = p.scaleFrom + (p.scaleTo - p.scaleFrom) * t;
            p.colorRemaining -= dt;
            t = std::max(0.0f, std::min(1.0f - p.colorRemaining / p.colorDuration, 1.0f));
            for (int c = 0; c < 4; ++c)
                p.color[c] = std::max(0.0f, std::min(p.colorFrom[c] + (p.colorTo[c] - p.colorFrom[c]) * t, 1.0f));
            p.rotation += p.rotationSpeed * dt;
            // Rotation is kept in degrees, so 90 becomes about 1.5708 radians for the
            // trigonometry.
            const float angle = p.rotation * 0.017453292f;
            const float cs = std::cos(angle), sn = std::sin(angle);
            // The upper-left 2 x 2 of a row-major 4 x 4 matrix, worked out once a particle and
            // reused for its six corners.
            const float m0 = cs * p.scale, m1 = -sn * p.scale, m4 = sn * p.scale, m5 = cs * p.scale;
            for (const auto& q : quad) {
                // Rotate and scale first, then translate. At angle 0, scale 2 and position (3, 0),
                // the corner (-0.5, 0.5) lands on (2, 1).
                out[0] = m0 * q[0] + m1 * q[1] + p.x;
                out[1] = m4 * q[0] + m5 * q[1] + p.y;
                out[2] = 0;
                out[3] = p.color[0];
                out[4] = p.color[1];
                out[5] = p.color[2];
                out[6] = p.color[3];
                out[7] = q[2];
                out[8] = q[3];
                out += 9;
            }
        }
        // Together these two make the compiler treat the array as read after each frame; otherwise
        // it could drop the vertex writes as unused.
        benchmark::DoNotOptimize(vertices.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ParticleBaselineLoop)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

// Instances times objects is also the actor count of the eased-move baseline, so changing either
// constant resizes both sides.
constexpr int kInstances = 1000;
constexpr int kObjects = 10;
constexpr int kKeys = 20;

// Builds the effect in memory, writes it to bytes and has the loader parse them, so the benchmark
// needs no file on disk and plays a document that came through the normal parser.
std::shared_ptr<engine::qFXEffectSharedData> benchDocument() {
    using namespace engine::effects;
    DocumentSpec spec;
    spec.frameCount = kKeys * 10;
    spec.fps = 30;
    for (int o = 0; o < kObjects; ++o) {
        ObjectSpec object;
        for (int k = 0; k < kKeys; ++k) {
            KeySpec key;
            // Keys sit at frames 10, 20 and so on to 200, so the last one falls exactly on
            // frameCount.
            key.frame = k * 10 + 10;
            const float v = static_cast<float>(k + o);
            key.location = engine::Vector3<float>{v, -v, 0};
            // Cycles through modes 0 to 3 along the keys, so that no single location mode decides
            // the cost.
            key.locationMode = k % 4;
            key.rotation = engine::Vector3<float>{0, 0, v * 10};
            key.scale = engine::Vector3<float>{1 + v / 10, 1, 1};
            key.color = engine::Color<float>{1, v / 40, 0.5f, 1};
            key.colorMode = 1;
            object.keys.push_back(key);
        }
        spec.objects.push_back(object);
    }
    const std::string bytes = writeEffectDocument(spec);
    const engine::URI uri("bench", "effect.qfx");
    return engine::qFXEffectResourceLoader::instance().parse(uri, uri, bytes.data(), bytes.size());
}

void EffectEvaluation(benchmark::State& state) {
    dbg::setEchoToStderr(false);
    engine::casting::class_info_metadata::instance();
    auto document = benchDocument();
    ActorBase root;
    std::vector<std::shared_ptr<engine::qFXEffectResource>> effects;
    for (int i = 0; i < kInstances; ++i) {
        // The instances all receive the same parsed document; what differs between them is their
        // playback position.
        effects.push_back(
            std::make_shared<engine::qFXEffectResource>(&engine::qFXEffectResourceLoader::instance(), document));
        effects.back()->spawn(&root);
        // At 30 frames a second the 200 frames last about 6.7 seconds, or 400 steps of kDt;
        // without looping a longer run would time finished effects.
        effects.back()->setLoops(true);
        // Staggers the starts over the 200 frames: instance 0 begins at 0 s, instance 199 at about
        // 6.63 s, instance 200 at 0 s again. The instances therefore sit between different keys
        // within one frame.
        effects.back()->seek(static_cast<float>(i % 200) / 30.0f);
        effects.back()->play();
    }
    for (auto _ : state)
        for (const auto& effect : effects) effect->advance(kDt);
    state.SetItemsProcessed(state.iterations() * kInstances * kObjects);
    // kIsRate divides the count by elapsed time and kInvert turns that into seconds per actor. A
    // frame of 500 microseconds over 10,000 actors gives 5e-8, which is 50 ns.
    state.counters["ns_per_actor"] = benchmark::Counter(static_cast<double>(state.iterations()) * kInstances * kObjects,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(EffectEvaluation)->Unit(benchmark::kMicrosecond);

// The actions' eased move per actor: every actor runs a loop of two smooth moves,
// ticked as the engine ticks the tree.
void EasedMoveActionBaseline(benchmark::State& state) {
    dbg::setEchoToStderr(false);
    ActorBase root;
    ActorBase* group = nullptr;
    for (int i = 0; i < kInstances * kObjects; ++i) {
        // Starts a new parent for each thousand actors, ten in all. The test holds at i = 0, so
        // group is set before its first use.
        if (i % 1000 == 0) {
            group = new ActorBase;
            group->setParent(&root);
        }
        auto* actor = new ActorBase;
        actor->setParent(group);
        const float v = static_cast<float>(i % 97);
        auto* loop = new engine::actions::LoopAction;
        loop->addAction(new engine::actions::MoveAction(2.0f, engine::actions::InterpAction::Smooth, {v, -v, 0}));
        loop->addAction(new engine::actions::MoveAction(2.0f, engine::actions::InterpAction::Smooth, {0, 0, 0}));
        actor->addAction(loop);
    }
    // The walk also visits the root and the ten groups, but the figures divide by the 10,000
    // animated actors alone.
    for (auto _ : state) engine::tickTree(&root, kDt);
    state.SetItemsProcessed(state.iterations() * kInstances * kObjects);
    state.counters["ns_per_actor"] = benchmark::Counter(static_cast<double>(state.iterations()) * kInstances * kObjects,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(EasedMoveActionBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
