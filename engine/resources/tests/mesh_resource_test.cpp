/*
 * Exercises dynamic, manual and static mesh resources without a GPU. The fixture installs a
 * recording loader in the resource manager, so a mesh buffer loaded through the builtin URI keeps
 * its uploaded bytes in memory and writes uploads, binds and draws as text lines into a shared
 * journal. Tests fill a mesh, flush or set its data, bind it, draw it, and then compare the
 * journal, the stored bytes and the captured log. Buffers are numbered in the order they are
 * loaded, which is why the expected lines name buffer1 and buffer2. The manager is shut down after
 * each fixture test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/testing/log_capture.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_stream.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"
#include "engine/resources/testing/recording_mesh_buffer.h"

namespace engine {
namespace {

using testing::RecordingMeshBuffer;
using VD = VertexDescription;
using HMB = HardwareMeshBuffer;

class MeshTest : public ::testing::Test {
protected:
    void SetUp() override { bufferLoader.install(resources); }
    // Runs before the fixture's members are destroyed, so the manager lets go of its resources
    // while bufferLoader and the journal still exist.
    void TearDown() override { Resources::shutdown(); }

    // Loads a fresh buffer from the installed loader and resets the mesh to the given layout. The
    // reset already checks the layout, so an unfillable one logs its error in here, before the
    // test adds anything.
    std::shared_ptr<DynamicMeshResource> makeDynamic(const VD& description, uint32_t maxVertices,
                                                     HMB::PrimitiveType primitive = HMB::TriangleList) {
        auto buffer = HMB::fastCastShared(resources.load(HMB::builtinUri()));
        auto mesh =
            std::make_shared<DynamicMeshResource>(&NullLoader::instance(), URI("builtin://dynamic_mesh"), buffer);
        mesh->reset(description, primitive, maxVertices);
        return mesh;
    }
    // The cast result is dereferenced unchecked: the buffer must come from the recording loader.
    static RecordingMeshBuffer& recorded(HMB* buffer) { return *RecordingMeshBuffer::exactCast(buffer); }
    // The uploaded bytes of a buffer, as floats/bytes are easier to compare as a vector.
    static std::vector<uint8_t> uploaded(HMB* buffer, size_t bytes) {
        auto& s = recorded(buffer).storage;
        // Clamped to what is stored, so a short upload gives a shorter vector and a failed
        // comparison, not a read past the end.
        return {s.begin(), s.begin() + std::min(bytes, s.size())};
    }
    // Appends the raw bytes of the arguments from left to right with no padding between them. The
    // argument type sets the width: 1.f adds four bytes, uint8_t{255} adds one.
    template <class... T>
    static std::vector<uint8_t> bytesOf(const T&... values) {
        std::vector<uint8_t> out;
        (
            [&] {
                const auto* p = reinterpret_cast<const uint8_t*>(&values);
                out.insert(out.end(), p, p + sizeof(values));
            }(),
            ...);
        return out;
    }

    // Must stay above bufferLoader, which is initialised from it; members are constructed in
    // declaration order.
    testing::Journal journal = testing::makeJournal();
    testing::RecordingMeshBufferLoader bufferLoader{journal};
    // Fetched anew for each test, because gtest constructs a new fixture after the previous one
    // has shut the manager down.
    Resources& resources = Resources::get();
    testing::LogCapture log;
    RenderBatch batch;
};

TEST_F(MeshTest, DynamicMeshWritesEachFitLayoutPacked) {
    const DynamicMeshVertex v({1, 2, 3}, {4, 5, 6}, {1.0f, 0.5f, 0.0f, 1.0f}, {7, 8});
    // The expected bytes of one vertex. Attributes the source vertex has no value for, such as
    // tex_coord2 and point_size, are expected as zeros, so the fourth case is 11 floats, 44 bytes.
    struct Case {
        VD description;
        std::vector<uint8_t> expected;
    } cases[] = {
        {VD::VertexTexCoords, bytesOf(1.f, 2.f, 3.f, 7.f, 8.f)},
        {VD::VertexColor, bytesOf(1.f, 2.f, 3.f, 1.0f, 0.5f, 0.0f, 1.0f)},
        // Byte colours truncate: 0.5 · 255 = 127.5 → 127.
        {VD::fromString("vertex<f32,3>|color<u8,4>|tex_coord<f32,2>"),
         bytesOf(1.f, 2.f, 3.f, uint8_t{255}, uint8_t{127}, uint8_t{0}, uint8_t{255}, 7.f, 8.f)},
        {VD::fromString("vertex<f32,3>|normal<f32,3>|tex_coord<f32,2>|tex_coord2<f32,2>|point_size<f32,1>"),
         bytesOf(1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f, 8.f, 0.f, 0.f, 0.f)},
        // Bones and trailing padding are not written: they stay zero.
        {VD::fromString("vertex<f32,3>|bone_weights<f32,1>|padding<u8,4>"), bytesOf(1.f, 2.f, 3.f, 0.f, 0.f)},
    };
    for (const Case& c : cases) {
        auto mesh = makeDynamic(c.description, 8);
        // Added twice to show that the second vertex starts exactly one stride after the first: at
        // byte 20 for VertexTexCoords, at byte 24 for the layout with byte colours.
        mesh->add(v);
        mesh->add(v);
        ASSERT_EQ(mesh->flush(), 2u) << c.description.stride;
        std::vector<uint8_t> twice = c.expected;
        twice.insert(twice.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(uploaded(mesh->getBuffer(), 2 * c.description.stride), twice) << c.description.stride;
    }
    // An unfillable layout would have logged an error in reset, so an empty log shows that all
    // five were accepted.
    EXPECT_TRUE(log.lines().empty()) << log.joined();
}

TEST_F(MeshTest, FlushUploadsAtMostMaxVerticesAndTheNextAddStartsOver) {
    auto mesh = makeDynamic(VD::VertexTexCoords, 32, HMB::TriangleStrip);
    // x carries the index, so a vertex can be recognised later from its first float. The mesh
    // takes all 40 although its maximum is 32; the limit applies at the flush.
    for (int i = 0; i < 40; ++i) mesh->add(DynamicMeshVertex({float(i), 0, 0}));
    EXPECT_EQ(mesh->flush(), 32u);
    EXPECT_EQ(mesh->getVertexCount(), 32u);
    // 32 vertices of 20 bytes make the 640 bytes uploaded at offset 0.
    EXPECT_EQ(*journal, (std::vector<std::string>{"upload buffer1 640@0 usage=1 target=0 realloc=640"}));
    float last;
    // Vertex 31 is the last one uploaded and starts at byte 31 * 20 = 620, where its x lies.
    std::memcpy(&last, recorded(mesh->getBuffer()).storage.data() + 31 * 20, 4);
    EXPECT_EQ(last, 31.f);
    // Kept for re-upload until the next add, which drops all 40.
    EXPECT_EQ(mesh->getVertexByteCount(), 40u * 20u);
    mesh->add(DynamicMeshVertex({100, 0, 0}));
    // One vertex of 20 bytes, not 41 * 20 = 820: the add after a flush emptied the old batch
    // first.
    EXPECT_EQ(mesh->getVertexByteCount(), 20u);
    EXPECT_EQ(mesh->flush(), 1u);
    // The reallocate flag remakes the storage every upload, never smaller than before.
    EXPECT_EQ(journal->back(), "upload buffer1 20@0 usage=1 target=0 realloc=640");
}

TEST_F(MeshTest, BindThenDrawOnlyWhatWasUploaded) {
    auto mesh = makeDynamic(VD::VertexColor, 16, HMB::LineList);
    // Nothing has been added, so there is no upload, and the bind and draw that follow have
    // nothing to act on.
    EXPECT_EQ(mesh->flush(), 0u);
    mesh->bind(batch);
    mesh->draw(batch);
    EXPECT_TRUE(journal->empty()) << "an empty flush uploads and draws nothing";

    mesh->add(DynamicMeshVertex({0, 0, 0}));
    mesh->add(DynamicMeshVertex({1, 0, 0}));
    mesh->flush();
    mesh->clear();  // the uploaded vertices still draw
    // Drops the upload line, leaving just the bind and the draw to compare.
    journal->clear();
    mesh->bind(batch);
    mesh->draw(batch);
    EXPECT_EQ(*journal,
              (std::vector<std::string>{"bind_vertex buffer1 stride=28", "draw buffer1 prim=2 first=0 count=2"}));
    // The count follows the last upload, not the pending bytes, which clear() has emptied.
    EXPECT_EQ(mesh->getVertexCount(), 2u);
    EXPECT_FALSE(mesh->getBounds().has_value());
}

TEST_F(MeshTest, AddOfNothingKeepsFlushedVertices) {
    auto mesh = makeDynamic(VD::Vertex, 4);
    mesh->add(DynamicMeshVertex({1, 2, 3}));
    mesh->flush();
    // Two forms of nothing: a null pointer with a size, then a real pointer with size zero.
    // Neither may start a new batch, or the 12 flushed bytes would be lost.
    mesh->add(nullptr, 12);
    const float raw[3] = {4, 5, 6};
    mesh->add(raw, 0);
    EXPECT_EQ(mesh->getVertexByteCount(), 12u);
    EXPECT_TRUE(mesh->isFlushed());
    mesh->add(raw, sizeof raw);  // real bytes start a new batch
    EXPECT_FALSE(mesh->isFlushed());
    EXPECT_EQ(mesh->getVertexByteCount(), 12u);
    // The old and new batches are both 12 bytes long, so the contents have to be compared to prove
    // that 4, 5, 6 replaced 1, 2, 3.
    EXPECT_EQ(std::memcmp(mesh->getVertexBytes(), raw, 12), 0);
}

TEST_F(MeshTest, LayoutsAddCannotFillAreRefusedNotOverrun) {
    VD shortStride = VD::VertexColor;
    shortStride.stride = 20;  // the colour's 16 bytes would run past the vertex
    VD narrowColor = VD::fromString("vertex<f32,3>|color<u16,4>");
    VD noVertex = VD::fromString("normal<f32,3>|tex_coord<f32,2>");
    // After the short stride come a vertex that is not first, padding ahead of another attribute,
    // a two-component vertex, a 16-bit colour, no vertex at all, and an empty description.
    // Trailing padding and byte or float colours are accepted in the packed-layout test above.
    const VD layouts[] = {shortStride,
                          VD::fromString("tex_coord<f32,2>|vertex<f32,3>"),
                          VD::fromString("vertex<f32,3>|padding<u8,4>|tex_coord<f32,2>"),
                          VD::fromString("vertex<f32,2>|tex_coord<f32,2>"),
                          narrowColor,
                          noVertex,
                          VD()};
    for (const VD& layout : layouts) {
        // Cleared per layout, so that an error from the previous one cannot satisfy the check
        // below.
        log.clear();
        auto mesh = makeDynamic(layout, 8);
        EXPECT_TRUE(log.contains("DynamicMeshResource::reset - ERROR")) << layout.stride;
        mesh->add(DynamicMeshVertex({1, 2, 3}, {4, 5, 6}, {1, 1, 1, 1}, {7, 8}));
        // The reset's refusal leaves the mesh usable, but add(vertex) writes no bytes, where a
        // partial write could run over the stride.
        EXPECT_EQ(mesh->getVertexByteCount(), 0u) << layout.stride;
        // Raw bytes are the caller's business and still go in.
        const uint8_t raw[20] = {};
        mesh->add(raw, sizeof raw);
        EXPECT_EQ(mesh->getVertexByteCount(), 20u);
    }
}

TEST_F(MeshTest, ManualMeshTakesDataOnceAndDrawsOnlyWithIt) {
    auto mesh = std::make_shared<ManualStaticMeshResource>(&NullLoader::instance(), URI("app://manual"));
    mesh->bind(batch);
    mesh->draw(batch);
    EXPECT_TRUE(journal->empty());

    const float vertices[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint16_t indices[3] = {0, 1, 2};
    // The last two arguments are the index count and the bytes per index; here the count is 0.
    mesh->setData(HMB::TriangleFan, VD::Vertex, vertices, sizeof vertices, indices, sizeof indices, 0, 2);
    EXPECT_TRUE(log.lines().empty()) << "a zero count returns silently";
    EXPECT_FALSE(mesh->hasData());

    mesh->setData(HMB::TriangleFan, VD::fromString("normal<f32,3>"), vertices, sizeof vertices, indices, sizeof indices,
                  3, 2);
    EXPECT_TRUE(log.contains(
        "ManualStaticMeshResource::setData - ERROR - trying to set data with an invalid vertex description"));
    // A refused call must not count as the one time data is taken, or the valid call below would
    // be rejected as a repeat.
    EXPECT_FALSE(mesh->hasData());
    EXPECT_TRUE(journal->empty());

    mesh->setData(HMB::TriangleFan, VD::Vertex, vertices, sizeof vertices, indices, sizeof indices, 3, 2);
    ASSERT_TRUE(mesh->hasData());
    // The mesh holds its vertex and index buffers as dependencies.
    EXPECT_EQ(mesh->getDependencyCount(), 2u);
    EXPECT_EQ(mesh->getVertexDescriptionHash(), hash_value(VD::Vertex));
    mesh->bind(batch);
    mesh->draw(batch);
    // Nine floats give 36 vertex bytes and three 16-bit indices give 6 index bytes. The vertices
    // are uploaded first, but the index buffer is bound first.
    EXPECT_EQ(*journal, (std::vector<std::string>{
                            "upload buffer1 36@0 usage=0 target=0 realloc=36",
                            "upload buffer2 6@0 usage=0 target=1 realloc=6",
                            "bind_index buffer2",
                            "bind_vertex buffer1 stride=12",
                            "draw_indexed buffer2 prim=4 count=3 size=2 offset=0",
                        }));

    // All zeros, so the check of first[3], which is 1 in the original vertices, shows that the
    // second call overwrote nothing.
    const float other[9] = {};
    mesh->setData(HMB::LineList, VD::Vertex, other, sizeof other, indices, sizeof indices, 3, 2);
    EXPECT_TRUE(log.contains("ManualStaticMeshResource::setData - ERROR - trying to set data more than once"));
    EXPECT_EQ(mesh->getPrimitiveType(), HMB::TriangleFan);
    float first[9];
    std::memcpy(first, recorded(mesh->getVertexBuffer()).storage.data(), 36);
    EXPECT_EQ(first[3], 1.f);

    // After a context loss the same buffers are filled again.
    mesh->dropData();
    mesh->setData(HMB::TriangleFan, VD::Vertex, vertices, sizeof vertices, indices, sizeof indices, 3, 2);
    EXPECT_TRUE(mesh->hasData());
    // Still the two buffers from the first setData; refilling must not load another pair.
    EXPECT_EQ(bufferLoader.made, 2);
}

TEST_F(MeshTest, StaticMeshBindsIndicesThenVerticesAndDrawsTriangles) {
    auto vertexBuffer = HMB::fastCastShared(resources.load(HMB::builtinUri()));
    auto indexBuffer = HMB::fastCastShared(resources.load(HMB::builtinUri()));
    auto mesh = std::make_shared<StaticMeshResource>(&NullLoader::instance(), URI("app://cube.obj"));
    ASSERT_TRUE(mesh->getBounds().has_value()) << "zero box before loading";
    // The numbers are 36 indices of 2 bytes, hence 72 index bytes, and 24 vertices of 12 bytes. 36
    // indices at three per triangle give the 12 triangles checked below.
    mesh->setContents({vertexBuffer, indexBuffer, 36, 2, 72, 24 * 12, AABB<float>::fromMinMax({-1, -1, -1}, {1, 1, 1})},
                      VD::Vertex);
    EXPECT_EQ(mesh->getTriangleCount(), 12u);
    EXPECT_EQ(mesh->getBounds()->max, (Vector3<float>{1, 1, 1}));
    // Being dependencies keeps both buffers alive for as long as the mesh.
    EXPECT_TRUE(mesh->hasDependency(vertexBuffer.get()));
    EXPECT_TRUE(mesh->hasDependency(indexBuffer.get()));
    mesh->bind(batch);
    mesh->draw(batch);
    EXPECT_EQ(*journal, (std::vector<std::string>{"bind_index buffer2", "bind_vertex buffer1 stride=12",
                                                  "draw_indexed buffer2 prim=5 count=36 size=2 offset=0"}));
    // The same, as the records the renderer executes.
    EXPECT_EQ(renderer::formatRenderBatch(batch),
              "BindIndexBuffer name=2\n"
              "SetVertexDescription stride=12 vertex<type=6,count=3,offset=0,size=12>\n"
              "BindVertexBuffer name=1\n"
              "DrawElements primitive=5 index_width=2 count=36 offset=0\n");
}

// Too little storage grows to the new size, and nullopt means the present storage is kept. With 20
// bytes held and 10 needed, reallocate remakes it at 20, exact shrinks it to 10, and with both set
// exact decides the size.
TEST(HardwareMeshBuffer, StorageIsRemadeOnlyWhenTheRuleSaysSo) {
    struct Case {
        size_t current, bytes;
        bool reallocate, exact;
        std::optional<size_t> expected;
    } cases[] = {
        {0, 10, false, false, 10},
        {10, 10, false, false, std::nullopt},
        {20, 10, false, false, std::nullopt},
        {20, 10, true, false, 20},
        {20, 10, false, true, 10},
        {5, 10, true, false, 10},
        {10, 10, false, true, std::nullopt},
        {20, 10, true, true, 10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HMB::storageSize(c.current, c.bytes, c.reallocate, c.exact), c.expected)
            << c.current << " " << c.bytes << " " << c.reallocate << c.exact;
    }
}

// A description set on a dynamic mesh after its reset (later mesh operations do
// this) is the one add(vertex) writes: two vertices of 28 bytes, 56 bytes, 2 drawn.
class DynamicMeshRedescribe : public MeshTest {};

TEST_F(DynamicMeshRedescribe, AddWritesTheCurrentDescription) {
    auto mesh = makeDynamic(VD::VertexTexCoords, 8);
    // Changes the stride from 20 to 28 bytes. Writing with the layout given to reset would leave
    // 40 bytes after two adds, not 56.
    mesh->setVertexDescription(VD::VertexColor);
    const DynamicMeshVertex v({1, 2, 3}, {4, 5, 6}, {1.0f, 0.5f, 0.0f, 1.0f});
    mesh->add(v);
    mesh->add(v);
    EXPECT_EQ(mesh->getVertexByteCount(), 56u);
    EXPECT_EQ(mesh->flush(), 2u);
    const std::vector<uint8_t> one = bytesOf(1.f, 2.f, 3.f, 1.0f, 0.5f, 0.0f, 1.0f);
    std::vector<uint8_t> twice = one;
    twice.insert(twice.end(), one.begin(), one.end());
    EXPECT_EQ(uploaded(mesh->getBuffer(), 56), twice);

    // A description add(vertex) cannot fill is refused as reset refuses it: the add
    // writes nothing; raw bytes still go in.
    mesh->setVertexDescription(VD::fromString("color<f32,4>|vertex<f32,3>"));
    mesh->add(v);
    // The refused add also leaves the flushed batch in place; it does not start a new one.
    EXPECT_EQ(mesh->getVertexByteCount(), 56u);
    EXPECT_TRUE(log.contains("DynamicMeshResource::reset - ERROR")) << log.joined();
    mesh->add(one.data(), one.size());
    // Raw bytes after a flush start over, so 28 bytes remain and not 56 + 28 = 84.
    EXPECT_EQ(mesh->getVertexByteCount(), 28u);
}

}  // namespace
}  // namespace engine
