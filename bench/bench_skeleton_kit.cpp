// The animation kit's per-frame work and its file reading, each beside a raw peer:
// - sample and build the world pose of 1, 50 and 200 instances of the arm (3 bones,
//   one animated) and of a 64-bone chain (every bone animated), and build alone from
//   a pose sampled once, against a raw loop over a flat array of the same local
//   transforms (matrix from translation, rotation and scale, times the parent's; no
//   sampling, no blending, no composite), and the whole pose against a raw loop that
//   also samples (bench::RawSampler) and makes the composites; "allocs_per_frame"
//   counts operator new calls inside the timed loop of the whole pose;
// - read arm.gr2 with all the kit's checks and mapping, against tinygltf's
//   LoadBinaryFromMemory alone on the same bytes.
#include <benchmark/benchmark.h>
#include <tiny_gltf.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/raw_pose.h"
#include "engine/world/animation_kit/animation_kit.h"

namespace {

using namespace engine::anim::kit;

std::vector<uint8_t> readFixture(const char* name) {
    std::ifstream in(std::string(ENGINE_SKELETON_FIXTURES) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `count` instances of a file's model, each playing its first animation (looping)
// at its own phase.
struct Crowd {
    Crowd(const char* name, int count) {
        const auto bytes = readFixture(name);
        file = kitReadFileFromMemory(bytes.size(), bytes.data());
        if (!file) return;
        const KitFileInfo* info = kitGetFileInfo(file);
        model = &info->models[0];
        bones = int(model->skeleton->bones.size());
        local = kitNewLocalPose(bones);
        for (int i = 0; i < count; ++i) {
            KitModelInstance* instance = kitInstantiateModel(model);
            KitControl* control = kitPlayControlledAnimation(-0.013f * float(i), &info->animations[0], instance);
            kitSetControlLoopCount(control, 0);
            instances.push_back(instance);
            worlds.push_back(kitNewWorldPose(bones));
        }
    }
    ~Crowd() {
        for (auto* instance : instances) kitFreeModelInstance(instance);
        for (auto* world : worlds) kitFreeWorldPose(world);
        kitFreeLocalPose(local);
        kitFreeFile(file);
    }

    KitFile* file = nullptr;
    const KitModel* model = nullptr;
    int bones = 0;
    KitLocalPose* local = nullptr;
    std::vector<KitModelInstance*> instances;
    std::vector<KitWorldPose*> worlds;
};

// Seconds per pose (one instance's whole skeleton).
void timePerPose(benchmark::State& state, const Crowd& crowd) {
    state.counters["per_pose"] = benchmark::Counter(double(state.iterations()) * double(crowd.instances.size()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_KitPose(benchmark::State& state, const char* file) {
    Crowd crowd(file, int(state.range(0)));
    if (!crowd.file) {
        state.SkipWithError("fixture missing");
        return;
    }
    float t = 0;
    const long before = bench::allocationCount();
    for (auto _ : state) {
        t += 1.0f / 60;
        for (size_t i = 0; i < crowd.instances.size(); ++i) {
            kitSetModelClock(crowd.instances[i], t);
            kitSampleAndBuildWorldPose(crowd.instances[i], crowd.bones, nullptr, crowd.local, crowd.worlds[i]);
        }
        benchmark::DoNotOptimize(kitGetWorldPose4x4Array(crowd.worlds.back()));
        benchmark::ClobberMemory();
    }
    state.counters["allocs_per_frame"] = double(bench::allocationCount() - before) / double(state.iterations());
    timePerPose(state, crowd);
}

// The build alone (world and composite matrices) from a pose sampled once: the
// part of the kit's work the raw peer also does.
void BM_KitBuildOnly(benchmark::State& state, const char* file) {
    Crowd crowd(file, int(state.range(0)));
    if (!crowd.file) {
        state.SkipWithError("fixture missing");
        return;
    }
    std::vector<KitLocalPose*> locals;
    for (auto* instance : crowd.instances) {
        locals.push_back(kitNewLocalPose(crowd.bones));
        kitSetModelClock(instance, 0.25f);
        kitSampleModelAnimations(instance, 0, crowd.bones, locals.back());
    }
    for (auto _ : state) {
        for (size_t i = 0; i < crowd.instances.size(); ++i)
            kitBuildWorldPose(crowd.model->skeleton, crowd.bones, locals[i], nullptr, crowd.worlds[i]);
        benchmark::DoNotOptimize(kitGetWorldPose4x4Array(crowd.worlds.back()));
        benchmark::ClobberMemory();
    }
    for (auto* local : locals) kitFreeLocalPose(local);
    timePerPose(state, crowd);
}

// The peer: the same local transforms (sampled once) in a flat array, turned into
// matrices and chained to their parents with the kit's own matrix helpers.
void BM_RawPose(benchmark::State& state, const char* file) {
    Crowd crowd(file, int(state.range(0)));
    if (!crowd.file) {
        state.SkipWithError("fixture missing");
        return;
    }
    const size_t bones = size_t(crowd.bones);
    const bench::RawSkeleton raw(*crowd.model->skeleton);
    std::vector<KitTransform> locals(crowd.instances.size() * bones);
    for (size_t i = 0; i < crowd.instances.size(); ++i) {
        kitSetModelClock(crowd.instances[i], 0.25f);
        kitSampleModelAnimations(crowd.instances[i], 0, crowd.bones, crowd.local);
        for (size_t b = 0; b < bones; ++b) locals[i * bones + b] = *kitGetLocalPoseTransform(crowd.local, int(b));
    }
    std::vector<float> worlds(locals.size() * 16);
    for (auto _ : state) {
        for (size_t i = 0; i < crowd.instances.size(); ++i) raw.build(&locals[i * bones], &worlds[i * bones * 16]);
        benchmark::DoNotOptimize(worlds.data());
        benchmark::ClobberMemory();
    }
    timePerPose(state, crowd);
}

// The peer of the whole pose: every frame each instance sampled by the raw sampler
// at its own phase, its world matrices chained to their parents and its composites
// (inverse rest, then world) made, as the kit's pose holds them.
void BM_RawSampledPose(benchmark::State& state, const char* file) {
    Crowd crowd(file, int(state.range(0)));
    if (!crowd.file) {
        state.SkipWithError("fixture missing");
        return;
    }
    const KitSkeleton& skeleton = *crowd.model->skeleton;
    const bench::RawSampler sampler(skeleton, kitGetFileInfo(crowd.file)->animations[0]);
    const size_t bones = size_t(crowd.bones);
    std::vector<KitTransform> locals(bones);
    // The same work only if the same pose: instance 1 starts 0.013 s early.
    kitSetModelClock(crowd.instances.back(), 0.37f);
    kitSampleModelAnimations(crowd.instances.back(), 0, crowd.bones, crowd.local);
    sampler.sample(0.37f + 0.013f * float(crowd.instances.size() - 1), locals.data());
    for (size_t b = 0; b < bones; ++b) {
        const KitTransform& kit = *kitGetLocalPoseTransform(crowd.local, int(b));
        for (int k = 0; k < 4; ++k)
            if (std::fabs(kit.orientation[k] - locals[b].orientation[k]) > 1e-4f ||
                (k < 3 && std::fabs(kit.position[k] - locals[b].position[k]) > 1e-4f)) {
                state.SkipWithError("the raw sampler's pose differs from the kit's");
                return;
            }
    }
    const bench::RawSkeleton raw(skeleton);
    std::vector<float> worlds(crowd.instances.size() * bones * 16), composites(worlds.size());
    float t = 0;
    for (auto _ : state) {
        t += 1.0f / 60;
        for (size_t i = 0; i < crowd.instances.size(); ++i) {
            sampler.sample(t + 0.013f * float(i), locals.data());
            raw.build(locals.data(), &worlds[i * bones * 16], &composites[i * bones * 16]);
        }
        benchmark::DoNotOptimize(composites.data());
        benchmark::ClobberMemory();
    }
    timePerPose(state, crowd);
}

BENCHMARK_CAPTURE(BM_KitPose, arm, "arm.gr2")->Arg(1)->Arg(50)->Arg(200);
BENCHMARK_CAPTURE(BM_RawSampledPose, arm, "arm.gr2")->Arg(1)->Arg(50)->Arg(200);
BENCHMARK_CAPTURE(BM_KitBuildOnly, arm, "arm.gr2")->Arg(1)->Arg(50)->Arg(200);
BENCHMARK_CAPTURE(BM_RawPose, arm, "arm.gr2")->Arg(1)->Arg(50)->Arg(200);
BENCHMARK_CAPTURE(BM_KitPose, chain64, "chain64.gr2")->Arg(1)->Arg(50)->Arg(200);
BENCHMARK_CAPTURE(BM_RawSampledPose, chain64, "chain64.gr2")->Arg(1)->Arg(50)->Arg(200);
BENCHMARK_CAPTURE(BM_KitBuildOnly, chain64, "chain64.gr2")->Arg(1)->Arg(50)->Arg(200);
BENCHMARK_CAPTURE(BM_RawPose, chain64, "chain64.gr2")->Arg(1)->Arg(50)->Arg(200);

void BM_ReadArmKit(benchmark::State& state) {
    const auto bytes = readFixture("arm.gr2");
    for (auto _ : state) {
        KitFile* file = kitReadFileFromMemory(bytes.size(), bytes.data());
        if (!file) {
            state.SkipWithError("arm.gr2 did not read");
            return;
        }
        kitFreeFile(file);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_ReadArmKit);

void BM_ReadArmTinyGltfAlone(benchmark::State& state) {
    const auto bytes = readFixture("arm.gr2");
    for (auto _ : state) {
        tinygltf::TinyGLTF parser;
        tinygltf::Model model;
        std::string err, warn;
        if (!parser.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(), unsigned(bytes.size()), "")) {
            state.SkipWithError(err.c_str());
            return;
        }
        benchmark::DoNotOptimize(model.nodes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_ReadArmTinyGltfAlone);

}  // namespace

BENCHMARK_MAIN();
