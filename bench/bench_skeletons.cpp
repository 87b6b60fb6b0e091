// The skeleton render poses of a world, beside their raw peer in the same run:
// updatePoses (the skeleton system's stage 241: every drawn instance sampled at the
// interpolated time with its object's matrix, its world box, the rigid matrices and
// the two-bone palettes of the skinned sub-meshes) for 1, 50 and 200 instances of
// the arm (3 bones) and of the 64-bone chain, against a raw loop over flat arrays of
// the same local transforms (sampled once) that makes the same matrices: world
// matrices chained to their parents, composites (inverse rest, then world) and the
// palettes' three rows per bone; and against the same loop sampling every frame
// (bench::RawSampler) at each instance's interpolated time, as the system does.
// "per_pose" is the time per instance;
// "allocs_per_frame" counts operator new calls inside the timed loop.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/bench_sprite_mesh.h"
#include "bench/raw_pose.h"
#include "engine/files/files.h"
#include "engine/foundation/log.h"
#include "engine/renderer/material.h"
#include "engine/resources/resources.h"
#include "engine/world/core/world.h"
#include "engine/world/render/render_component_system.h"
#include "engine/world/skeleton/skeleton_component.h"
#include "engine/world/skeleton/skeleton_render.h"
#include "engine/world/skeleton/skeleton_resource.h"
#include "engine/world/transform/transform_component.h"

namespace bench_skeletons {
namespace {

using namespace engine;
using namespace engine::hydra;
using namespace engine::anim::kit;

constexpr float kStep = 1.0f / 30.0f;

class QuietMaterial : public Material {
public:
    QuietMaterial() : Material(&NullLoader::instance()) { properties.renderQueue = 80; }
    std::shared_ptr<MaterialBinding> createBinding() override {
        return std::make_shared<NullMaterialBinding>(std::static_pointer_cast<Material>(shared_from_this()));
    }
    void render(RenderBatch&, const renderer::CameraMatrices&, const std::vector<RenderItem*>& items) override {
        benchmark::DoNotOptimize(items.data());
    }
    std::shared_ptr<Material> clone() override { return std::make_shared<QuietMaterial>(); }
};

class Loader : public ResourceLoader {
public:
    Result load(Resources&, const Lookup&, const URI& requested, const URI&, const ResourceOptions&) override {
        if (requested.path == "hardware_mesh_buffer") return {std::make_shared<bench::BenchBuffer>(++buffers), true};
        if (requested.path.rfind("material/", 0) == 0) return {material, true};
        return {};
    }
    std::shared_ptr<QuietMaterial> material = std::make_shared<QuietMaterial>();
    uint32_t buffers = 0;
};

void setUpProcess() {
    static bool done = false;
    if (done) return;
    done = true;
    dbg::setEchoToStderr(false);
    Files::Manifest manifest;
    manifest.addScheme({"skel", std::string(ENGINE_SKELETON_FIXTURES), "rw", false, {}});
    Files::instance().applyManifest(manifest);
    static Loader s_loader;
    Resources& resources = Resources::get();
    for (const char* name : {"hardware_mesh_buffer", "material/default_opaque"})
        resources.registerBuiltinLoader(name, &s_loader, 50);
}

// The fixture as a resource; null, with the benchmark skipped, when it is missing.
std::shared_ptr<SkeletonResource> load(benchmark::State& state, const char* file) {
    setUpProcess();
    auto resource =
        SkeletonResource::fastCastShared(Resources::get().load(URI(std::string("skel://") + file), nullptr, true));
    if (!resource) state.SkipWithError("fixture missing");
    return resource;
}

void perPose(benchmark::State& state, int count) {
    state.counters["per_pose"] = benchmark::Counter(double(state.iterations()) * count,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_WorldSkeletonPoses(benchmark::State& state, const char* file) {
    const int count = int(state.range(0));
    auto resource = load(state, file);
    if (!resource) return;
    World world;
    world.initialize();
    world.created();
    auto* skeletons =
        static_cast<SkeletonComponentSystem*>(world.addComponentSystem(SkeletonComponentSystem::s_classInfo));
    for (int i = 0; i < count; ++i) {
        GameObject* object = world.createGameObject().get();
        object->setLayers(1);
        object->getTransform()->local.position = {float(i % 20), float(i / 20), 0};
        auto* skeleton = object->addComponent<SkeletonComponent>(resource.get());
        object->addComponent<SkeletonRenderComponent>();
        skeleton->play(resource->getAnimations()[0].name);
        skeleton->getInstance()->setClock(0.013f * float(i));
    }
    world.tick(kStep);
    world.tick(kStep);
    float alpha = 0;
    const long before = bench::allocationCount();
    for (auto _ : state) {
        alpha = alpha > 0.9f ? 0.0f : alpha + 0.1f;
        skeletons->variableTick(241, kStep, alpha);
        benchmark::ClobberMemory();
    }
    state.counters["allocs_per_frame"] = double(bench::allocationCount() - before) / double(state.iterations());
    perPose(state, count);
}

// The peer: flat arrays of local transforms, parents, inverse rest matrices and the
// palettes' bone lists; world, composite and palette matrices made with the kit's
// matrix helpers. Sampled: the local transforms sampled anew every frame.
void rawPoses(benchmark::State& state, const char* file, bool sampled) {
    const int count = int(state.range(0));
    auto resource = load(state, file);
    if (!resource) return;
    const KitSkeleton& skeleton = *resource->getModel()->skeleton;
    const size_t bones = skeleton.bones.size();
    const bench::RawSkeleton raw(skeleton);
    std::vector<std::vector<int32_t>> palettes;
    for (const SkeletonSubMesh& subMesh : resource->getSubMeshes()) {
        if (subMesh.rigid || !subMesh.binding) continue;
        const int32_t* list = kitGetMeshBindingToBoneIndices(subMesh.binding);
        palettes.push_back({list[0], kitGetMeshBindingBoneCount(subMesh.binding) > 1 ? list[1] : list[0]});
    }
    KitModelInstance* instance = kitInstantiateModel(resource->getModel());
    KitControl* control = kitPlayControlledAnimation(0, resource->getAnimations()[0].animation, instance);
    kitSetControlLoopCount(control, 0);
    KitLocalPose* local = kitNewLocalPose(int(bones));
    std::vector<KitTransform> locals(size_t(count) * bones);
    for (int i = 0; i < count; ++i) {
        kitSetModelClock(instance, 0.013f * float(i));
        kitSampleModelAnimations(instance, 0, int(bones), local);
        for (size_t b = 0; b < bones; ++b) locals[size_t(i) * bones + b] = *kitGetLocalPoseTransform(local, int(b));
    }
    std::vector<float> worlds(locals.size() * 16), composites(locals.size() * 16);
    std::vector<float> out(size_t(count) * palettes.size() * 24);
    const bench::RawSampler sampler(skeleton, *resource->getAnimations()[0].animation);
    float clock = 0, alpha = 0;
    const long before = bench::allocationCount();
    for (auto _ : state) {
        alpha = alpha > 0.9f ? 0.0f : alpha + 0.1f;
        if (alpha == 0) clock += kStep;
        for (int i = 0; i < count; ++i) {
            float* world = &worlds[size_t(i) * bones * 16];
            float* composite = &composites[size_t(i) * bones * 16];
            KitTransform* l = &locals[size_t(i) * bones];
            if (sampled) sampler.sample(clock + alpha * kStep + 0.013f * float(i), l);
            raw.build(l, world, composite);
            float* palette = &out[size_t(i) * palettes.size() * 24];
            for (const auto& list : palettes)
                for (int32_t bone : list) {
                    // Three rows of the column-vector matrix: the columns of ours.
                    const float* m = composite + size_t(bone) * 16;
                    for (int r = 0; r < 3; ++r)
                        for (int c = 0; c < 4; ++c) *palette++ = m[4 * c + r];
                }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["allocs_per_frame"] = double(bench::allocationCount() - before) / double(state.iterations());
    kitFreeLocalPose(local);
    kitFreeModelInstance(instance);
    perPose(state, count);
}

void BM_RawSkeletonPoses(benchmark::State& state, const char* file) { rawPoses(state, file, false); }
void BM_RawSampledSkeletonPoses(benchmark::State& state, const char* file) { rawPoses(state, file, true); }

BENCHMARK_CAPTURE(BM_WorldSkeletonPoses, arm, "arm.gr2")->Arg(1)->Arg(50)->Arg(200);
BENCHMARK_CAPTURE(BM_RawSampledSkeletonPoses, arm, "arm.gr2")->Arg(1)->Arg(50)->Arg(200);
BENCHMARK_CAPTURE(BM_RawSkeletonPoses, arm, "arm.gr2")->Arg(1)->Arg(50)->Arg(200);
BENCHMARK_CAPTURE(BM_WorldSkeletonPoses, chain64, "chain64.gr2")->Arg(1)->Arg(50)->Arg(200);
BENCHMARK_CAPTURE(BM_RawSampledSkeletonPoses, chain64, "chain64.gr2")->Arg(1)->Arg(50)->Arg(200);
BENCHMARK_CAPTURE(BM_RawSkeletonPoses, chain64, "chain64.gr2")->Arg(1)->Arg(50)->Arg(200);

}  // namespace
}  // namespace bench_skeletons

BENCHMARK_MAIN();
