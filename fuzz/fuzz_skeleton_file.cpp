// Skeleton files on any bytes: what the kit reads can be built into a resource,
// filled into mesh buffers, instanced, played and posed without reading past
// anything. Buffers here only count bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/foundation/log.h"
#include "engine/resources/resources.h"
#include "engine/world/animation_kit/animation_kit.h"
#include "engine/world/skeleton/skeleton_resource.h"

namespace {

using namespace engine;
using namespace engine::anim::kit;

// Takes the place of a device buffer: binding and drawing do nothing, so setData is the one place
// where mesh bytes are looked at.
class CountingBuffer : public HardwareMeshBuffer {
    ENGINE_CLASS(CountingBuffer)
public:
    using HardwareMeshBuffer::HardwareMeshBuffer;
    // Null data or zero bytes are skipped, because bytes - 1 would wrap around at zero. A single
    // byte of value 5 is both first and last and adds 10.
    void setData(const void* data, size_t bytes, Usage, Target, size_t, bool, bool) override {
        // Touch the first and last byte: a short source shows under ASan.
        if (data && bytes)
            checksum += static_cast<const uint8_t*>(data)[0] + static_cast<const uint8_t*>(data)[bytes - 1];
    }
    void bindVertexBuffer(RenderBatch&, const VertexDescription&) override {}
    void bindIndexBuffer(RenderBatch&) override {}
    void draw(RenderBatch&, PrimitiveType, uint32_t, uint32_t) override {}
    void drawIndexed(RenderBatch&, PrimitiveType, uint32_t, uint32_t, uint32_t) override {}
    uint32_t checksum = 0;
};

// Answers every load with a new CountingBuffer, whatever the name or options asked for.
class CountingBufferLoader : public ResourceLoader {
    ENGINE_CLASS(CountingBufferLoader)
public:
    Result load(Resources&, const Lookup&, const URI&, const URI&, const ResourceOptions&) override {
        return {std::make_shared<CountingBuffer>(this), true};
    }
};

}  // namespace

ENGINE_CLASS_IMPL(CountingBuffer, engine::HardwareMeshBuffer)
ENGINE_CLASS_IMPL(CountingBufferLoader, engine::ResourceLoader)

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dbg::setEchoToStderr(false);
    // Registered by address, so it has static storage and outlives this call.
    static CountingBufferLoader loader;
    Resources::get().registerBuiltinLoader("hardware_mesh_buffer", &loader, 10);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string why;
    KitFile* file = kitReadFileFromMemory(size, data, &why);
    if (!file) {
        if (why.empty()) std::abort();
        return 0;
    }
    SkeletonLoadStatistics statistics;
    auto resource = SkeletonResourceLoader::build(file, URI("fuzz://file.gr2"), "fuzz://file.gr2", statistics);
    if (!resource) return 0;
    // Two bone influences per vertex; the components add up to 12 + 8 + 4 + 4 = 28 bytes.
    const auto layout =
        VertexDescription::fromString("vertex<f32,3>|tex_coord<f32,2>|bone_weights<u16,2>|bone_indices<u16,2>");
    auto source = resource->getMeshSource(layout);
    for (size_t i = 0; i < resource->getSubMeshes().size(); ++i) {
        // A submesh may yield no mesh; that is accepted, not a failure.
        auto mesh = source->getMesh(int(i));
        if (mesh) mesh->getBounds();
    }
    resource->ensureRestPose(nullptr);
    // This one count sizes both poses and is passed to the sampling below, so the three must stay
    // equal.
    const int bones = resource->getBoneCount();
    KitModelInstance* instance = kitInstantiateModel(resource->getModel());
    KitLocalPose* local = kitNewLocalPose(bones);
    KitWorldPose* world = kitNewWorldPose(bones);
    // Every animation is started on the same instance before any sampling, so the poses are built
    // with all of them playing.
    for (const auto& animation : resource->getAnimations()) {
        KitControl* control = kitPlayControlledAnimation(0, animation.animation, instance);
        kitSetControlLoopCount(control, 0);
        float value = 0;
        // Visibility curves have one dimension, so a single float holds the result. The value is
        // dropped; only the evaluation matters.
        if (animation.rootVisibility) kitEvaluateCurve(1, animation.rootVisibility, 0.5f, &value);
        for (const auto* curve : animation.boneVisibility)
            if (curve) kitEvaluateCurve(1, curve, 0.5f, &value);
    }
    // The world pose is overwritten at each time, so the palettes below use the one for 1.7.
    for (float t : {0.0f, 0.3f, 1.7f}) {
        kitSetModelClock(instance, t);
        kitSampleAndBuildWorldPose(instance, bones, nullptr, local, world);
    }
    for (const auto& subMesh : resource->getSubMeshes()) {
        const int count = kitGetMeshBindingBoneCount(subMesh.binding);
        // The binding's bone count sizes the palette and limits the fill: 10 bones need 10
        // matrices of 12 floats.
        float* palette = kitAllocateCompositeBuffer(count, KitCompositeKind::Matrix3x4);
        kitBuildIndexedCompositeBuffer(resource->getModel()->skeleton, world,
                                       kitGetMeshBindingToBoneIndices(subMesh.binding), count, palette);
        kitFreeCompositeBuffer(palette);
    }
    // The instance was made from the resource's model, so it goes before the resource. The purge
    // comes last, once the references held here are dropped.
    kitFreeWorldPose(world);
    kitFreeLocalPose(local);
    kitFreeModelInstance(instance);
    source.reset();
    resource.reset();
    Resources::get().purgeTracked();
    return 0;
}
