// A suspend that destroys the GL context, and the resume after it: GL objects get
// new names and show the same pixels as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/files/files.h"
#include "engine/foundation/device_info.h"
#include "engine/images/image.h"
#include "engine/images/testing/image_encoder.h"
#include "engine/meshes/mesh_loaders.h"
#include "engine/opengl/opengl_hardware_mesh_buffer.h"
#include "engine/opengl/opengl_texture.h"
#include "engine/opengl/testing/gl_harness.h"
#include "engine/resources/resources.h"

namespace engine {
namespace {

using gl::testing::Pixels;

// The texture side of a texture loader, as far as context loss goes: PNG files
// into textures, one instance per texture; release on suspend, rebuild on resume.
class TestTextureLoader : public ResourceLoader {
    ENGINE_CLASS(TestTextureLoader)
public:
    Result load(Resources& resources, const Lookup&, const URI& requested, const URI& file,
                const ResourceOptions&) override {
        Image image(file);
        // The texture goes by the requested URI, while sourceURI holds the file that was really
        // read; the two may differ. A failed upload returns an empty result and leaves nothing
        // registered.
        auto texture = std::make_shared<OpenGLTexture>(this, requested);
        texture->sourceURI = file;
        if (!texture->uploadImage(image, {5, false, false})) return {};
        // The test passes its other textures to track() itself; this one becomes known to the
        // resources here, which is how suspendAll() and resumeAll() reach it.
        resources.insertAlive(texture);
        return {texture, true};
    }
    void suspend(Resources&, const Lookup&, const std::shared_ptr<Resource>& resource) override {
        // Instances come through here as well. They only carry the name of their texture, so there
        // is nothing of their own to release.
        if (auto* texture = OpenGLTexture::fastCast(resource.get())) texture->releaseGLObject();
    }
    void resume(Resources&, const Lookup&, const std::shared_ptr<Resource>& resource) override {
        if (auto* texture = OpenGLTexture::fastCast(resource.get())) texture->rebuild();
        // refresh() copies the name from the texture, so the texture must have been rebuilt by
        // then; the dependency the test adds ties the instance to it.
        if (auto* instance = OpenGLTextureInstance::fastCast(resource.get())) instance->refresh();
    }
};

}  // namespace
}  // namespace engine

ENGINE_CLASS_IMPL(engine::TestTextureLoader, engine::ResourceLoader)

namespace engine {
namespace {

// Red grows with x and green with y, so no two pixels are alike and a flipped, mirrored or shifted
// picture shows up. At size 8 the largest red or green is 7 * 30 = 210 and the smallest blue is
// 200 - 49 = 151, so nothing wraps around in a byte.
void pattern(Image& image, int size) {
    image.resize({size, size}, 32);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            uint8_t* p = image.getRow(y) + x * 4;
            p[0] = uint8_t(x * 30), p[1] = uint8_t(y * 30), p[2] = uint8_t(200 - x * y), p[3] = 255;
        }
}

class OpenGLTextureContextLoss : public gl::testing::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // A skip in the base SetUp() only returns from that function, so this one has to stop by
        // itself before it touches files or device keys.
        if (IsSkipped()) return;
        // mkdtemp() writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/gl_context_loss_XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        m_dir = pattern;
        Files::Manifest manifest;
        manifest.addScheme({"data", m_dir, "rw", false, {}});
        Files::instance().applyManifest(manifest);
        // Set after the base SetUp(), which fills the device keys from the live context and could
        // otherwise overwrite it.
        DeviceInfo::instance().set("platform.suspend.nukes_opengl_context", true);
    }
    void TearDown() override {
        std::error_code ec;
        // m_dir is empty when the test was skipped before the directory was made. The error code
        // keeps a failed removal from throwing out of TearDown().
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
        GlTest::TearDown();
    }
    void put(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream out(m_dir + "/" + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Target and texture are both 8 by 8, so each texel lands on one pixel and pictures can be
    // compared with tolerance 0.
    Pixels drawTexture(GLuint name) {
        beginTarget(8, 8);
        rawQuad().drawTexture(name);
        return readPixels(0, 0, 8, 8);
    }
    // Takes the buffer names from the mesh at each call, so the same mesh object is drawn from its
    // old buffers before the suspend and from its new ones after the resume.
    Pixels drawMesh(const StaticMeshResource& mesh) {
        beginTarget(32, 32);
        auto* vertices = OpenGLHardwareMeshBuffer::fastCast(mesh.getVertexBuffer());
        auto* indices = OpenGLHardwareMeshBuffer::fastCast(mesh.getIndexBuffer());
        rawQuad().drawTriangles(vertices->glName, 32, indices->glName, GLsizei(mesh.getIndexCount()), GL_UNSIGNED_SHORT,
                                Color<float>{0, 1, 0, 1});
        return readPixels(0, 0, 32, 32);
    }

    std::string m_dir;
};

// Takes one texture loaded from a file, one made by a generator and one mesh through suspend and
// resume. Names and pictures are noted before, and the names must differ and the pictures match
// exactly afterwards.
TEST_P(OpenGLTextureContextLoss, NamesChangePixelsStay) {
    TestTextureLoader textures;
    Resources& resources = Resources::get();
    // Ahead of the texture loader, which also takes "png".
    resources.registerExtensionLoader("png", &textures, 0);

    Image picture;
    pattern(picture, 8);
    engine::testing::PngSpec spec;
    spec.width = spec.height = 8;
    spec.colorType = 6;
    std::vector<uint8_t> topDown;
    // PNG stores the top row first, while row 0 of an Image is the bottom one, so the rows go in
    // from 7 down to 0. A row is 8 pixels of 4 bytes, 32 bytes.
    for (int y = 7; y >= 0; --y) topDown.insert(topDown.end(), picture.getRow(y), picture.getRow(y) + 32);
    put("picture.png", engine::testing::encodePng(spec, topDown));
    put("mesh.obj",
        std::vector<uint8_t>({'v', ' ', '-',  '1', ' ', '-', '1', ' ', '0', '\n', 'v', ' ',  '1', ' ', '-', '1',
                              ' ', '0', '\n', 'v', ' ', '-', '1', ' ', '1', ' ',  '0', '\n', 'v', 't', ' ', '0',
                              ' ', '0', '\n', 'v', 'n', ' ', '0', ' ', '0', ' ',  '1', '\n', 'f', ' ', '1', '/',
                              '1', '/', '1',  ' ', '2', '/', '1', '/', '1', ' ',  '3', '/',  '1', '/', '1', '\n'}));

    auto file = OpenGLTexture::fastCastShared(resources.load(URI("data://picture.png")));
    ASSERT_TRUE(file);
    auto instance = std::make_shared<OpenGLTextureInstance>(&textures, file.get());
    // Links the instance to its texture, which the constructor was given only as a bare pointer.
    instance->addDependency(file);
    instance->refresh();
    resources.track(instance);

    int generated = 0;
    auto generatedTexture = std::make_shared<OpenGLTexture>(&textures);
    // Counts its runs. The first is the direct call below, since uploading needs a filled image;
    // the second has to come from the resume.
    generatedTexture->generator = [&generated](Image& image) {
        ++generated;
        pattern(image, 8);
    };
    {
        Image image;
        generatedTexture->generator(image);
        ASSERT_TRUE(generatedTexture->uploadImage(image, {0, false, false}));
    }
    resources.track(generatedTexture);

    auto mesh = StaticMeshResource::fastCastShared(resources.load(URI("data://mesh.obj")));
    ASSERT_TRUE(mesh);

    const GLuint names[] = {file->name, generatedTexture->name,
                            OpenGLHardwareMeshBuffer::fastCast(mesh->getVertexBuffer())->glName,
                            OpenGLHardwareMeshBuffer::fastCast(mesh->getIndexBuffer())->glName};
    // Taken while the first context objects still exist; these are the references for the pictures
    // after the resume.
    const Pixels before[] = {drawTexture(instance->glName), drawTexture(generatedTexture->name), drawMesh(*mesh)};
    // The picture itself, read back top row first: the image's last row on top.
    Pixels expected = Pixels::filled(8, 8, 0);
    for (int y = 0; y < 8; ++y) std::copy_n(picture.getRow(7 - y), 32, expected.rgba.data() + size_t(y) * 32);
    EXPECT_TRUE(gl::testing::imagesMatch(before[0], expected, 0, "file_pattern"));
    EXPECT_TRUE(gl::testing::imagesMatch(before[1], expected, 0, "generator_pattern"));

    resources.suspendAll();
    // Deferred work has to run before the checks that texture and vertex buffer have given up
    // their names.
    resources.runDeferred();
    EXPECT_EQ(file->name, 0u);
    EXPECT_EQ(OpenGLHardwareMeshBuffer::fastCast(mesh->getVertexBuffer())->glName, 0u);
    resources.resumeAll();

    const GLuint after[] = {file->name, generatedTexture->name,
                            OpenGLHardwareMeshBuffer::fastCast(mesh->getVertexBuffer())->glName,
                            OpenGLHardwareMeshBuffer::fastCast(mesh->getIndexBuffer())->glName};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(after[i], 0u) << i;
        // Not 0 shows that the object exists again, and a changed name shows that it was made anew
        // and not merely kept.
        EXPECT_NE(after[i], names[i]) << i;
    }
    // Fails if the instance was refreshed before its texture was rebuilt, or not at all.
    EXPECT_EQ(instance->glName, file->name);
    EXPECT_EQ(generated, 2);
    // Keeps the pictures written by a failing ES 1.1 run apart from those of ES 2.0.
    const std::string api = "_es" + std::to_string(apiVersion());
    EXPECT_TRUE(gl::testing::imagesMatch(drawTexture(instance->glName), before[0], 0, "resumed_file" + api));
    EXPECT_TRUE(gl::testing::imagesMatch(drawTexture(generatedTexture->name), before[1], 0, "resumed_generator" + api));
    EXPECT_TRUE(gl::testing::imagesMatch(drawMesh(*mesh), before[2], 0, "resumed_mesh" + api));
    // The mesh covered a triangle of its target.
    EXPECT_EQ(before[2].word(2, 29), 0x00FF00FFu);
    // The pixel near the top right lies outside the triangle and keeps the cleared value. Together
    // with the covered one near the bottom left it shows that the mesh was really drawn, so the
    // comparisons above are not between two empty pictures.
    EXPECT_EQ(before[2].word(29, 2), 0x00000000u);
}

ENGINE_GL_INSTANTIATE(OpenGLTextureContextLoss);

}  // namespace
}  // namespace engine
