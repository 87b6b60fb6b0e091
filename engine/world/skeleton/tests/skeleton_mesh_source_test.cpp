// Mesh sources of skeleton resources: what lands in the shared buffers, index
// widths per kind, sharing by layout, bounds, and the rebuild after a lost context.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/foundation/device_info.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_stream.h"
#include "engine/world/skeleton/tests/skeleton_fixture.h"

namespace skeleton_tests {
namespace {

using engine::HardwareMeshBuffer;
using engine::SkeletonResource;
using engine::URI;
using engine::VertexDescription;
using engine::testing::LogCapture;
using engine::testing::RecordingMeshBuffer;

// The skeleton render layout: position, texture coordinates, two 16-bit weights and
// two 16-bit bone indices, 28 bytes.
VertexDescription defaultLayout() {
    return VertexDescription::fromString("vertex<f32,3>|tex_coord<f32,2>|bone_weights<u16,2>|bone_indices<u16,2>");
}

class SkeletonMeshSource : public engine::testing::SkeletonFiles {
protected:
    static const std::vector<uint8_t>& storage(HardwareMeshBuffer* buffer) {
        return RecordingMeshBuffer::exactCast(buffer)->storage;
    }
    template <class T>
    static T at(const std::vector<uint8_t>& bytes, size_t offset) {
        T value;
        std::memcpy(&value, bytes.data() + offset, sizeof value);
        return value;
    }
    static std::string drawn(engine::MeshResource& mesh) {
        RenderBatch batch;
        mesh.bind(batch);
        mesh.draw(batch);
        return engine::renderer::formatRenderBatch(batch);
    }
};

// The arm's deformable tubes share one pair of buffers in the 28-byte layout, the
// rigid hand another in the same layout without its bone elements.
TEST_F(SkeletonMeshSource, SubMeshesShareTheirKindsBuffers) {
    auto arm = load("arm.gr2");
    ASSERT_TRUE(arm);
    auto source = arm->getMeshSource(defaultLayout());
    ASSERT_TRUE(source);
    const auto& deformable = source->getDeformable();
    const auto& rigid = source->getRigid();
    ASSERT_TRUE(deformable.vertexBuffer && rigid.vertexBuffer);
    EXPECT_EQ(deformable.layout.stride, 28u);
    EXPECT_EQ(rigid.layout.stride, 20u);
    EXPECT_FALSE(rigid.layout.has(VertexDescription::SlotBoneWeights));
    const auto& vertices = storage(deformable.vertexBuffer);
    ASSERT_EQ(vertices.size(), 32u * 28);
    EXPECT_EQ(storage(rigid.vertexBuffer).size(), 24u * 20);
    // The upper tube's first vertex (ring y = 0, Root alone) and a vertex of its
    // second ring (y = 0.5: Root 0.75, Upper 0.25).
    EXPECT_FLOAT_EQ(at<float>(vertices, 0), 0.2f);
    EXPECT_FLOAT_EQ(at<float>(vertices, 4), 0.0f);
    EXPECT_EQ(at<uint16_t>(vertices, 20), 65535);
    EXPECT_EQ(at<uint16_t>(vertices, 22), 0);
    EXPECT_FLOAT_EQ(at<float>(vertices, 4 * 28 + 4), 0.5f);
    EXPECT_EQ(at<uint16_t>(vertices, 4 * 28 + 20) + at<uint16_t>(vertices, 4 * 28 + 22), 65535);
    EXPECT_NEAR(at<uint16_t>(vertices, 4 * 28 + 22), 16384, 1);
    EXPECT_EQ(at<uint16_t>(vertices, 4 * 28 + 24), 0);
    EXPECT_EQ(at<uint16_t>(vertices, 4 * 28 + 26), 1);

    const auto& ranges = source->getRanges();
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[0].firstIndex, 0u);
    EXPECT_EQ(ranges[0].indexCount, 96u);
    EXPECT_EQ(ranges[1].firstIndex, 96u);
    EXPECT_EQ(ranges[1].indexCount, 48u);
    EXPECT_EQ(ranges[2].firstIndex, 0u);
    EXPECT_EQ(ranges[2].indexCount, 36u);
    // The lower tube's indices count from after the upper tube's 20 vertices.
    const auto& indices = storage(deformable.indexBuffer);
    ASSERT_EQ(indices.size(), 144u);
    uint8_t lowest = 255;
    for (size_t i = 96; i < 144; ++i) lowest = std::min(lowest, indices[i]);
    EXPECT_EQ(lowest, 20);
    EXPECT_FLOAT_EQ(ranges[2].bounds.min.y, 3.0f);
    EXPECT_FLOAT_EQ(ranges[2].bounds.max.y, 3.3f);
    EXPECT_FLOAT_EQ(ranges[0].bounds.max.y, 2.0f);
    EXPECT_FLOAT_EQ(ranges[0].bounds.min.x, -0.2f);

    auto hand = source->getMesh(2);
    ASSERT_TRUE(engine::RigidSkeletalMeshProxy::exactCast(hand.get()));
    EXPECT_EQ(hand->getVertexDescription().stride, 20u);
    EXPECT_EQ(hand->getBounds()->max.y, ranges[2].bounds.max.y);
    auto lower = source->getMesh(1);
    ASSERT_TRUE(engine::DeformableSkeletalMeshProxy::exactCast(lower.get()));
    EXPECT_NE(drawn(*lower).find("DrawElements primitive=5 index_width=1 count=48 offset=96"), std::string::npos)
        << drawn(*lower);
    EXPECT_EQ(source->getMesh(1), lower);
    EXPECT_FALSE(source->getMesh(3));
}

// Each kind picks its index width from its own vertex count: the rigid fans of 255,
// 256 and 65,536 vertices against the 32 deformable tube vertices.
TEST_F(SkeletonMeshSource, IndexWidthsFollowEachKindsVertexCount) {
    const struct {
        const char* file;
        uint32_t rigid;
        uint32_t deformable;
    } rows[] = {{"arm.gr2", 1, 1}, {"rigid_255.gr2", 1, 1}, {"rigid_256.gr2", 2, 1}, {"rigid_65536.gr2", 4, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        auto file = load(row.file);
        ASSERT_TRUE(file);
        auto source = file->getMeshSource(defaultLayout());
        EXPECT_EQ(source->getRigid().indexWidth, row.rigid);
        EXPECT_EQ(source->getDeformable().indexWidth, row.deformable);
        const std::string rigid = drawn(*source->getMesh(2));
        EXPECT_NE(rigid.find("index_width=" + std::to_string(row.rigid)), std::string::npos) << rigid;
        const std::string deformable = drawn(*source->getMesh(0));
        EXPECT_NE(deformable.find("index_width=" + std::to_string(row.deformable)), std::string::npos) << deformable;
        EXPECT_EQ(storage(source->getRigid().indexBuffer).size(),
                  size_t(source->getRanges()[2].indexCount) * row.rigid);
    }
}

// Equal layouts share a source while it is alive, even when an element's component
// count differs; another layout gets its own; a source no one holds is remade.
TEST_F(SkeletonMeshSource, EqualLayoutsShareOneSourceWhileItIsAlive) {
    auto arm = load("arm.gr2");
    ASSERT_TRUE(arm);
    const VertexDescription layout = defaultLayout();
    VertexDescription wider = layout;
    const auto indices = layout.element(VertexDescription::SlotBoneIndices);
    wider.setElement(VertexDescription::SlotBoneIndices,
                     VertexDescription::Element::make(indices.type(), 1, indices.offset(), indices.size()));
    ASSERT_TRUE(wider == layout);
    auto first = arm->getMeshSource(layout);
    EXPECT_EQ(arm->getMeshSource(wider), first);
    auto other = arm->getMeshSource(VertexDescription::fromString("vertex<f32,3>|normal<f32,3>"));
    EXPECT_NE(other, first);
    EXPECT_EQ(arm->getMeshSources().size(), 2u);
    const engine::SkeletonMeshSource* old = first.get();
    first.reset();
    auto again = arm->getMeshSource(layout);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->getRanges().size(), 3u);
    EXPECT_EQ(arm->getMeshSources().size(), 2u);
    (void)old;
    // The rigid-only layout of "other" has no bone elements to strip.
    EXPECT_EQ(other->getRigid().layout.stride, 24u);
}

// All z equal: the box still gets 1e-05 of depth, centred on the plane.
TEST_F(SkeletonMeshSource, FlatMeshBoundsAreGivenSomeDepth) {
    auto flat = load("flat.gr2");
    ASSERT_TRUE(flat);
    auto source = flat->getMeshSource(defaultLayout());
    const auto& bounds = source->getRanges()[2].bounds;
    EXPECT_NEAR(bounds.max.z - bounds.min.z, 1e-05f, 1e-9f);
    EXPECT_NEAR(bounds.max.z + bounds.min.z, 0.0f, 1e-9f);
}

// A layout without a position has no kit vertex type: the source has no ranges.
// So has one made after the file went away; neither hands out meshes.
TEST_F(SkeletonMeshSource, WithoutAVertexTypeOrAFileTheSourceHasNoMeshes) {
    auto arm = load("arm.gr2");
    ASSERT_TRUE(arm);
    auto positionless = arm->getMeshSource(VertexDescription::fromString("tex_coord<f32,2>"));
    ASSERT_TRUE(positionless);
    EXPECT_TRUE(positionless->getRanges().empty());
    EXPECT_FALSE(positionless->getMesh(0));

    copyToData("arm.gr2", "gone.gr2");
    auto gone = SkeletonResource::fastCastShared(resources.load(URI("data://gone.gr2"), nullptr, true));
    ASSERT_TRUE(gone);
    remove("gone.gr2");
    LogCapture log;
    auto source = gone->getMeshSource(defaultLayout());
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->getRanges().empty());
    EXPECT_FALSE(source->getMesh(0));
    EXPECT_TRUE(log.contains("'data://gone.gr2' could not be read again")) << log.joined();
    // The resource itself goes on serving its animations.
    EXPECT_EQ(gone->getAnimations().size(), 2u);
}

// Buffers that lose their storage with the context and refuse data until they are
// resumed, as GL buffers without a name would.
class ContextBufferLoader : public engine::testing::RecordingMeshBufferLoader {
public:
    void suspend(engine::Resources&, const Lookup&, const std::shared_ptr<engine::Resource>& resource) override {
        if (auto* buffer = RecordingMeshBuffer::exactCast(resource.get())) buffer->storage.clear();
    }
    void resume(engine::Resources&, const Lookup&, const std::shared_ptr<engine::Resource>& resource) override {
        if (auto* buffer = RecordingMeshBuffer::exactCast(resource.get()))
            if (buffer->storage.empty()) ++emptyResumes;
    }
    int emptyResumes = 0;
};

TEST_F(SkeletonMeshSource, ResumeAfterAContextLossRefillsLiveSources) {
    ContextBufferLoader lossy;
    resources.registerBuiltinLoader("hardware_mesh_buffer", &lossy, 40);
    auto arm = load("arm.gr2");
    ASSERT_TRUE(arm);
    auto source = arm->getMeshSource(defaultLayout());
    auto hand = source->getMesh(2);
    HardwareMeshBuffer* buffers[] = {source->getDeformable().vertexBuffer, source->getDeformable().indexBuffer,
                                     source->getRigid().vertexBuffer, source->getRigid().indexBuffer};
    std::vector<std::vector<uint8_t>> before;
    for (auto* buffer : buffers) before.push_back(storage(buffer));
    const std::string handDraw = drawn(*hand);

    engine::DeviceInfo::instance().set("platform.suspend.nukes_opengl_context", true);
    resources.suspendAll();
    for (auto* buffer : buffers) EXPECT_TRUE(storage(buffer).empty());
    resources.resumeAll();
    engine::DeviceInfo::instance().set("platform.suspend.nukes_opengl_context", false);
    // Refilled only once each buffer was back: none was written while suspended.
    EXPECT_EQ(lossy.emptyResumes, 4);
    for (size_t i = 0; i < std::size(buffers); ++i) EXPECT_EQ(storage(buffers[i]), before[i]) << "buffer " << i;
    EXPECT_EQ(drawn(*hand), handDraw);
}

}  // namespace
}  // namespace skeleton_tests
