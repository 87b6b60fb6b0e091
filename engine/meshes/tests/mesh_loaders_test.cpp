/*
 * Exercises the two mesh loaders through the resource manager, with recording buffers standing in
 * for GPU ones, so that uploads can be read back from a journal, an upload counter and the stored
 * bytes. The fixture writes files for the data scheme, loads them by URI and casts the result to
 * the expected mesh type. The tests go through file loading, refusals that must log the file's
 * name, builtin meshes that are shared or made anew, and a suspend and resume with the GL context
 * first kept, then lost. Corrupt files go straight to the loader, because the handled flag is in
 * its own result.
 */
#include "engine/meshes/mesh_loaders.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/device_info.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/images/tests/texture_data_fixture.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_stream.h"
#include "engine/resources/resources.h"
#include "engine/resources/testing/recording_mesh_buffer.h"
#include "proto/engine.pb.h"

namespace engine {
namespace {

using testing::LogCapture;
using testing::RecordingMeshBuffer;

// Three positions share one texture coordinate and one normal, so the reader makes 3 vertices of
// 32 bytes (96) and 3 indices of 2 bytes (6). The truncated.obj row below cuts this text after 20
// characters, so a change here moves that cut.
const char* kTriangleObj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1\n";

class StaticMeshLoaders : public testing::DataScheme {
protected:
    void SetUp() override {
        DataScheme::SetUp();
        // The recording loader has to be in place before the first mesh is loaded, otherwise
        // recorded() would not find recording buffers behind the meshes.
        buffers.install(resources);
    }
    void TearDown() override {
        // The manager goes first, while the journal and the buffer loader it was given are still
        // alive: the fixture's members are destroyed only after TearDown returns.
        Resources::shutdown();
        DataScheme::TearDown();
    }
    template <class T>
    std::shared_ptr<T> load(const std::string& uri) {
        // A refused file comes back as a null pointer, which is what the refusal tests check for.
        return T::fastCastShared(resources.load(URI(uri), nullptr, true));
    }
    static RecordingMeshBuffer& recorded(HardwareMeshBuffer* buffer) { return *RecordingMeshBuffer::exactCast(buffer); }

    // Members are built in the order of declaration, and the buffer loader below takes the
    // journal, so the journal stays first.
    testing::Journal journal = testing::makeJournal();
    testing::RecordingMeshBufferLoader buffers{journal};
    // GoogleTest builds a new fixture object for each test, so this reference is taken again after
    // the shutdown in the previous TearDown.
    Resources& resources = Resources::get();
};

// An OBJ file: one mesh under its URI, its bytes in two new buffers (index buffer
// made first), drawn as triangles with 16-bit indices.
TEST_F(StaticMeshLoaders, ObjFileLoadsIntoBuffers) {
    put("tri.obj", kTriangleObj);
    auto mesh = load<StaticMeshResource>("data://tri.obj");
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh, load<StaticMeshResource>("data://tri.obj"));
    EXPECT_EQ(mesh->source, URI("data://tri.obj"));
    EXPECT_EQ(mesh->getIndexCount(), 3u);
    EXPECT_EQ(mesh->getIndexSize(), 2u);
    EXPECT_EQ(mesh->getVertexBytes(), 96u);
    EXPECT_EQ(recorded(mesh->getIndexBuffer()).name, "buffer1");
    EXPECT_EQ(recorded(mesh->getVertexBuffer()).name, "buffer2");
    // The comparison is exact, so it also shows that the second load of the same URI uploaded
    // nothing. The vertices go up before the indices, although the index buffer was made first.
    EXPECT_EQ(*journal, (std::vector<std::string>{"upload buffer2 96@0 usage=0 target=0 realloc=96",
                                                  "upload buffer1 6@0 usage=0 target=1 realloc=6"}));
    EXPECT_EQ(mesh->getBounds()->max, (Vector3<float>{1, 1, 0}));
    RenderBatch batch;
    mesh->bind(batch);
    mesh->draw(batch);
    EXPECT_NE(renderer::formatRenderBatch(batch).find("DrawElements primitive=5 index_width=2 count=3"),
              std::string::npos);
}

// A file without a triangle used to load as a mesh that draws nothing, silently.
using SilentMistakes = StaticMeshLoaders;
// The OBJ reader accepts all four texts and reports zero triangles: "f 1 2 3" and "f 1/1 2/1 3/1"
// lack the p/t/n form and are skipped like comments. The refusal therefore has to come from the
// loading code after the reader.
TEST_F(SilentMistakes, AnObjFileWithoutATriangleIsRefusedNamingIt) {
    const struct {
        const char* file;
        const char* content;
    } rows[] = {
        {"points.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n"},
        {"bare_faces.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
        {"no_normals.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/1\n"},
        {"comments.obj", "# nothing here\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        put(row.file, row.content);
        // One capture per row, so a message logged for an earlier file cannot satisfy this one.
        LogCapture log;
        EXPECT_FALSE(load<StaticMeshResource>(std::string("data://") + row.file));
        EXPECT_TRUE(log.contains(std::string("unable to read mesh 'data://") + row.file + "': no triangle"))
            << log.joined();
    }
}

// An "imesh" file.
TEST_F(StaticMeshLoaders, ImeshFileLoads) {
    serialization::protobuf::IndexedMesh message;
    message.set_vertex_description("vertex<f32,3>|tex_coord<f32,2>");
    // Three position floats and two texture floats make a stride of 20, so 60 bytes are 3
    // vertices. The 12 index bytes over 6 indices give 2 bytes each, and 6 indices make 2
    // triangles.
    message.set_vertex_data(std::string(60, '\0'));
    message.set_index_data(std::string(12, '\0'));
    message.set_index_count(6);
    put("quad.imesh", message.SerializeAsString());
    auto mesh = load<StaticMeshResource>("data://quad.imesh");
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->getIndexSize(), 2u);
    EXPECT_EQ(mesh->getTriangleCount(), 2u);
    EXPECT_EQ(mesh->getVertexDescription().stride, 20u);
    // The message carries no bounds and the reader then reports none, so this box comes from the
    // vertex positions, all zero here.
    EXPECT_EQ(mesh->getBounds()->max, (Vector3<float>{0, 0, 0}));
}

// Corrupt or unreadable files: no mesh, not handled, a log line naming the file.
TEST_F(StaticMeshLoaders, CorruptFilesAreRefusedWithTheirName) {
    // The consistent base for the rows: 36 bytes are 3 vertices of 12, and 6 bytes are 3 indices
    // of 2. Each variant is a copy with one thing changed.
    serialization::protobuf::IndexedMesh good;
    good.set_vertex_description("vertex<f32,3>");
    good.set_vertex_data(std::string(36, '\0'));
    good.set_index_data(std::string(6, '\0'));
    good.set_index_count(3);
    const std::string goodBytes = good.SerializeAsString();
    serialization::protobuf::IndexedMesh shortIndices = good;
    shortIndices.set_index_data(std::string(5, '\0'));
    serialization::protobuf::IndexedMesh pastEnd = good;
    // The length is passed because the literal contains zero bytes, at which a plain C string
    // would end. As little-endian 16-bit values the indices are 0, 1 and 3, and 3 vertices allow 2
    // at most.
    pastEnd.set_index_data(std::string("\x00\x00\x01\x00\x03\x00", 6));
    // In truncated.obj the cut leaves "v 0 " as its third line, so only two positions and no
    // texture coordinate or normal remain, and the first face already refers to missing data. In
    // zero.obj the index 0 fails because indices start at 1.
    struct Row {
        const char* file;
        std::string content;
        const char* why;
    } rows[] = {
        {"truncated.obj", std::string(kTriangleObj).substr(0, 20) + "\nf 1/1/1 2/1/1 3/1/1\n", "face 1 refers"},
        {"zero.obj", "v 0 0 0\nvt 0 0\nvn 0 0 1\nf 0/1/1 1/1/1 1/1/1\n", "face 1 refers"},
        {"empty.obj", "", "missing or empty"},
        {"missing.obj", "", "missing or empty"},
        {"truncated.imesh", goodBytes.substr(0, goodBytes.size() / 2), "not an IndexedMesh"},
        {"short.imesh", shortIndices.SerializeAsString(), "index_data is 5 bytes"},
        {"past.imesh", pastEnd.SerializeAsString(), "index 2 is 3, past the 3 vertices"},
        {"garbage.imesh", std::string("\xff\xff\xff\xff\x0f", 5), "not an IndexedMesh"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        // The missing file is never written, while empty.obj is written with no content; both must
        // end in the same message.
        if (std::string(row.file) != "missing.obj") put(row.file, row.content);
        LogCapture log;
        const URI uri("data", row.file);
        // Calling the loader itself exposes the handled flag, which a load through the manager
        // would not return.
        auto result = StaticMeshLoader::instance().load(resources, resources.getLookup(), uri, uri, {});
        EXPECT_FALSE(result.resource);
        EXPECT_FALSE(result.handled);
        EXPECT_TRUE(
            log.contains("StaticMeshLoader - ERROR - unable to read mesh 'data://" + std::string(row.file) + "': "))
            << log.joined();
        EXPECT_TRUE(log.contains(row.why)) << log.joined();
        EXPECT_FALSE(resources.findLoaded(uri));
    }
    // Another extension, another builtin path: not this loader's.
    put("mesh.txt", kTriangleObj);
    // The content is a valid OBJ triangle, so only the extension can make the loader pass this
    // file on. No mesh is expected, just an unhandled result.
    EXPECT_FALSE(StaticMeshLoader::instance()
                     .load(resources, resources.getLookup(), URI("data://mesh.txt"), URI("data://mesh.txt"), {})
                     .handled);
    EXPECT_FALSE(StaticMeshLoader::instance()
                     .load(resources, resources.getLookup(), URI("builtin://nothing"), URI("builtin://nothing"), {})
                     .handled);
}

// The builtin meshes: the sprite and cube are shared, manual and dynamic meshes
// are new per load.
TEST_F(StaticMeshLoaders, BuiltinMeshes) {
    auto sprite = load<StaticMeshResource>("builtin://sprite");
    ASSERT_TRUE(sprite);
    // The first pointer is still held here, so equality means that the manager handed out the same
    // object again.
    EXPECT_EQ(sprite, load<StaticMeshResource>("builtin://sprite"));
    EXPECT_EQ(sprite->getIndexCount(), 6u);
    EXPECT_EQ(sprite->getIndexSize(), 1u);
    EXPECT_EQ(sprite->getVertexBytes(), 128u);
    EXPECT_EQ(sprite->getBounds()->min, (Vector3<float>{-0.5f, -0.5f, -0.00001f}));

    auto cube = load<ManualStaticMeshResource>("builtin://unit_cube_mesh");
    ASSERT_TRUE(cube);
    EXPECT_EQ(cube, load<ManualStaticMeshResource>("builtin://unit_cube_mesh"));
    EXPECT_TRUE(cube->hasData());
    // The same figures as the reader gives for unitCubeObj(): 12 triangles of 3 indices, and 24
    // shared vertices of 32 bytes, which is 768.
    EXPECT_EQ(cube->getIndexCount(), 36u);
    EXPECT_EQ(cube->getIndexSize(), 2u);
    EXPECT_EQ(recorded(cube->getVertexBuffer()).storage.size(), 768u);
    EXPECT_EQ(cube->getBounds()->min, (Vector3<float>{-0.5f, -0.5f, -0.5f}));
    EXPECT_EQ(cube->getBounds()->max, (Vector3<float>{0.5f, 0.5f, 0.5f}));

    auto sky = load<ManualStaticMeshResource>("builtin://skyplane_mesh");
    ASSERT_TRUE(sky);
    EXPECT_EQ(sky->getVertexDescription(), VertexDescription::VertexTexCoords);
    EXPECT_EQ(recorded(sky->getVertexBuffer()).storage.size(), 80u);
    EXPECT_FALSE(sky->getBounds().has_value());

    auto manual = load<ManualStaticMeshResource>("builtin://manual_static_mesh");
    ASSERT_TRUE(manual);
    // The first mesh stays alive during the second load, so a new object cannot reuse its address
    // and different pointers prove different meshes.
    EXPECT_NE(manual, load<ManualStaticMeshResource>("builtin://manual_static_mesh"));
    EXPECT_FALSE(manual->hasData());

    auto dynamic = load<DynamicMeshResource>("builtin://dynamic_mesh");
    ASSERT_TRUE(dynamic);
    EXPECT_NE(dynamic, load<DynamicMeshResource>("builtin://dynamic_mesh"));
    EXPECT_EQ(dynamic->getMaxVertices(), 32u);
    EXPECT_EQ(dynamic->getPrimitiveType(), HardwareMeshBuffer::TriangleList);
    EXPECT_EQ(dynamic->getVertexDescription(), VertexDescription::VertexTexCoords);
    // This is how an empty URI prints: the mesh does not carry the builtin URI it was loaded by.
    EXPECT_EQ(dynamic->getUri().toString(), "://");
}

// After a lost context every mesh uploads again: files from their source, the
// sprite and the cube from their builders, dynamic meshes their kept bytes; a
// manual mesh without a callback says so.
TEST_F(StaticMeshLoaders, ResumeAfterALostContextUploadsAgain) {
    put("tri.obj", kTriangleObj);
    auto obj = load<StaticMeshResource>("data://tri.obj");
    auto sprite = load<StaticMeshResource>("builtin://sprite");
    auto cube = load<ManualStaticMeshResource>("builtin://unit_cube_mesh");
    auto manual = load<ManualStaticMeshResource>("builtin://manual_static_mesh");
    const float corner[3] = {1, 2, 3};
    const uint8_t index = 0;
    // One vertex of 12 bytes and one index of 1 byte are enough for hasData() to be true. No
    // resume callback is set, so nothing can restore this mesh later.
    manual->setData(HardwareMeshBuffer::TriangleList, VertexDescription::Vertex, corner, 12, &index, 1, 1, 1);
    auto dynamic = load<DynamicMeshResource>("builtin://dynamic_mesh");
    dynamic->add(DynamicMeshVertex({1, 2, 3}));
    dynamic->flush();

    // The kept round has to run first. In the lost round the manual mesh drops its data for good,
    // and the hasData() check of a later kept round would fail.
    for (bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "context lost" : "context kept");
        DeviceInfo::instance().set("platform.suspend.nukes_opengl_context", lost);
        const int before[] = {recorded(obj->getVertexBuffer()).uploads, recorded(sprite->getVertexBuffer()).uploads,
                              recorded(cube->getVertexBuffer()).uploads, recorded(dynamic->getBuffer()).uploads};
        LogCapture log;
        resources.suspendAll();
        // Checked between suspend and resume, when manual meshes have already dropped their data.
        // The cube is one of them, but its data is back after the resume.
        EXPECT_EQ(manual->hasData(), !lost);
        EXPECT_EQ(cube->hasData(), !lost);
        resources.resumeAll();
        const int after[] = {recorded(obj->getVertexBuffer()).uploads, recorded(sprite->getVertexBuffer()).uploads,
                             recorded(cube->getVertexBuffer()).uploads, recorded(dynamic->getBuffer()).uploads};
        // Exactly one more upload for each vertex buffer after a lost context, and none when it
        // was kept: a second upload would fail this as well.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(after[i], before[i] + (lost ? 1 : 0)) << i;
        EXPECT_TRUE(cube->hasData());
        // The message must also be absent in the kept round, where the manual mesh still has its
        // data.
        EXPECT_EQ(log.contains("StaticMeshLoader::resume - ERROR - ManualStaticMeshResource does not have a resume "
                               "callback to regenerate data"),
                  lost)
            << log.joined();
    }
    // The same buffers were used again.
    EXPECT_EQ(recorded(obj->getVertexBuffer()).name, "buffer2");
    // An unchanged name and 96 bytes show that the file was read into the existing buffer instead
    // of a new one.
    EXPECT_EQ(recorded(obj->getVertexBuffer()).storage.size(), 96u);
}

}  // namespace
}  // namespace engine
