#include "engine/opengl/opengl_texture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/foundation/device_info.h"
#include "engine/foundation/test_hooks.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/images/image.h"
#include "engine/images/testing/image_encoder.h"
#include "engine/images/tests/texture_data_fixture.h"
#include "engine/meshes/mesh_loaders.h"
#include "engine/opengl/opengl_hardware_mesh_buffer.h"
#include "engine/opengl/testing/gl_harness.h"
#include "engine/opengl/testing/gl_layers.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_stream.h"
#include "engine/resources/resources.h"

namespace engine::texture_tests {

using Texture = engine::OpenGLTexture;

using engine::testing::LogCapture;
using gl::testing::CountingLayer;
using gl::testing::Pixels;
using gl::testing::RecordingLayer;

// A picture whose every pixel differs from its neighbours: (x, y, x ^ y, 255) in
// RGBA, row 0 the bottom row as images store them.
void fillPattern(Image& image, Vector2<int> size, uint32_t bits = 32) {
    image.resize(size, bits);
    const uint32_t channels = bits / 8;
    for (int y = 0; y < size.y; ++y) {
        uint8_t* row = image.getRow(y);
        for (int x = 0; x < size.x; ++x) {
            const uint8_t texel[4] = {uint8_t(x * 2 + 1), uint8_t(y * 3 + 1), uint8_t((x ^ y) | 1), 255};
            std::memcpy(row + x * channels, texel, channels);
        }
    }
}

// What the picture looks like read back top-down.
Pixels expectedPixels(const Image& image) {
    const Vector2<int> size = image.getSize();
    Pixels out = Pixels::filled(size.x, size.y, 0);
    for (int y = 0; y < size.y; ++y) {
        const uint8_t* row = image.getRow(size.y - 1 - y);
        std::memcpy(out.rgba.data() + size_t(y) * size.x * 4, row, size_t(size.x) * 4);
    }
    return out;
}

std::shared_ptr<Texture> makeTexture() { return std::make_shared<Texture>(nullptr); }

class OpenGLTexture : public gl::testing::GlTest {
protected:
    void setKeys(bool npot, bool limited) {
        DeviceInfo::instance().set("opengl.textures.non_power_of_two_supported", npot);
        DeviceInfo::instance().set("opengl.textures.limited_non_power_of_two_supported", limited);
    }
    // Draws the texture over a width x height target and reads it back.
    Pixels draw(const Texture& texture, int width, int height, bool throughMatrix) {
        beginTarget(width, height);
        rawQuad().drawTexture(texture.name, throughMatrix && texture.textureMatrix ? &*texture.textureMatrix : nullptr);
        return readPixels(0, 0, width, height);
    }
};

// Without non-power-of-two support a 100x60 picture gets 128x64 storage: drawn
// through its texture matrix it fills the target exactly; the storage beyond it
// holds zeros.
TEST_P(OpenGLTexture, PaddedStorageAndItsTextureMatrix) {
    setKeys(false, false);
    Image image;
    fillPattern(image, {100, 60});
    auto texture = makeTexture();
    ASSERT_TRUE(texture->uploadImage(image, {5, false, false}));
    EXPECT_EQ(texture->allocatedSize, (Vector2<int>{128, 64}));
    EXPECT_EQ(texture->size, (Vector2<int>{100, 60}));
    EXPECT_EQ(texture->options.format, 0);
    ASSERT_TRUE(texture->textureMatrix.has_value());
    EXPECT_FLOAT_EQ(texture->textureMatrix->m[0], 0.78125f);
    EXPECT_FLOAT_EQ(texture->textureMatrix->m[5], 0.9375f);
    EXPECT_FLOAT_EQ(texture->textureMatrix->m[10], 1.0f);

    EXPECT_TRUE(gl::testing::imagesMatch(draw(*texture, 100, 60, true), expectedPixels(image), 0,
                                         "padded_through_matrix_es" + std::to_string(apiVersion())));

    // The whole storage: the picture at the origin, zeros in the strips.
    const Pixels storage = draw(*texture, 128, 64, false);
    int nonZeroPadding = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 128; ++x) {
            const bool padding = x >= 100 || y < 64 - 60;
            if (padding && storage.word(x, y) != 0) ++nonZeroPadding;
        }
    EXPECT_EQ(nonZeroPadding, 0);
    EXPECT_EQ(storage.word(0, 63), expectedPixels(image).word(0, 59));
}

// Rows upload as images store them: row 0 is the picture's bottom row, so
// texture coordinate (0, 0) shows the bottom-left pixel.
TEST_P(OpenGLTexture, BottomRowFirstOrientation) {
    Image image;
    image.resize({2, 2}, 32);
    const uint8_t bottomLeft[4] = {255, 0, 0, 255}, bottomRight[4] = {0, 255, 0, 255};
    const uint8_t topLeft[4] = {0, 0, 255, 255}, topRight[4] = {255, 255, 0, 255};
    std::memcpy(image.getRow(0), bottomLeft, 4);
    std::memcpy(image.getRow(0) + 4, bottomRight, 4);
    std::memcpy(image.getRow(1), topLeft, 4);
    std::memcpy(image.getRow(1) + 4, topRight, 4);
    auto texture = makeTexture();
    ASSERT_TRUE(texture->uploadImage(image, {0, false, false}));
    const Pixels pixels = draw(*texture, 2, 2, true);
    EXPECT_EQ(pixels.word(0, 0), 0x0000FFFFu);  // top-left
    EXPECT_EQ(pixels.word(1, 0), 0xFFFF00FFu);  // top-right
    EXPECT_EQ(pixels.word(0, 1), 0xFF0000FFu);  // bottom-left
    EXPECT_EQ(pixels.word(1, 1), 0x00FF00FFu);  // bottom-right
}

// Rows of 9 bytes arrive whole whatever unpack alignment GL was left with: the
// upload sets it to 1 itself.
TEST_P(OpenGLTexture, RowsOfAnyLengthWhateverTheAlignmentWas) {
    setKeys(false, false);
    ENGINE_GL(glPixelStorei, GL_UNPACK_ALIGNMENT, 8);
    Image image;
    fillPattern(image, {3, 3}, 24);
    auto texture = makeTexture();
    ASSERT_TRUE(texture->uploadImage(image, {5, false, false}));
    EXPECT_EQ(texture->options.format, 1);
    const Pixels pixels = draw(*texture, 3, 3, true);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            const uint8_t* expected = image.getRow(2 - y) + x * 3;
            EXPECT_EQ(pixels.word(x, y),
                      uint32_t(expected[0]) << 24 | uint32_t(expected[1]) << 16 | uint32_t(expected[2]) << 8 | 0xFF)
                << x << "," << y;
        }
}

// The format table: automatic takes the first format of the image's depth, so an
// 8-bit image is grey unless alpha is asked for; a mismatch is refused.
TEST_P(OpenGLTexture, FormatResolution) {
    Image grey;
    grey.resize({2, 2}, 8);
    std::memset(grey.getData(), 0x80, 4);

    auto luminance = makeTexture();
    ASSERT_TRUE(luminance->uploadImage(grey, {5, false, false}));
    EXPECT_EQ(luminance->options.format, 3);
    Pixels pixels = draw(*luminance, 2, 2, false);
    EXPECT_EQ(pixels.word(0, 0), 0x808080FFu);

    auto alpha = makeTexture();
    ASSERT_TRUE(alpha->uploadImage(grey, {4, false, false}));
    EXPECT_EQ(alpha->options.format, 4);
    pixels = draw(*alpha, 2, 2, false);
    EXPECT_EQ(pixels.at(0, 0)[3], 0x80);

    struct Row {
        uint32_t bits;
        int32_t format;
        bool ok;
        int32_t resolved;
        const char* message;
    } rows[] = {
        {32, 5, true, 0, nullptr},
        {24, 5, true, 1, nullptr},
        {16, 5, true, 2, nullptr},
        {24, 0, false, 0, "texture: image format does not match texture format!"},
        {32, 1, false, 0, "texture: image format does not match texture format!"},
        {8, 7, false, 0, "texture: image format does not match texture format!"},
        {8, -1, false, 0, "texture: image format does not match texture format!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.bits) + " bits, format " + std::to_string(row.format));
        Image image;
        fillPattern(image, {4, 4}, row.bits);
        auto texture = makeTexture();
        LogCapture log;
        EXPECT_EQ(texture->uploadImage(image, {row.format, false, false}), row.ok);
        if (row.ok) {
            EXPECT_EQ(texture->options.format, row.resolved);
        }
        if (row.message) {
            EXPECT_TRUE(log.contains(row.message)) << log.joined();
        }
    }
}

// An upload whose storage exceeds the device's maximum fails before any GL call:
// no black texture, no GL error left behind.
TEST_P(OpenGLTexture, StorageAboveTheMaximumSizeIsRefused) {
    DeviceInfo::instance().set("opengl.textures.max_size", Vector2<int>{64, 64});
    Image image;
    fillPattern(image, {128, 128});
    auto texture = makeTexture();
    LogCapture log;
    CountingLayer counting;
    EXPECT_FALSE(texture->uploadImage(image, {5, false, false}));
    EXPECT_TRUE(log.contains("above the device's maximum of 64x64")) << log.joined();
    EXPECT_EQ(counting.total(), 0);
    EXPECT_EQ(takeGLErrors(), "");
    // Padding counts: 60x60 would need 64x64 and fits; 65x10 pads to 128x16.
    Image fits;
    fillPattern(fits, {60, 60});
    setKeys(false, false);
    EXPECT_TRUE(makeTexture()->uploadImage(fits, {5, false, false}));
    Image wide;
    fillPattern(wide, {65, 10});
    EXPECT_FALSE(makeTexture()->uploadImage(wide, {5, false, false}));
    EXPECT_FALSE(makeTexture()->allocate(GL_RGBA, GL_RGBA, {128, 8}, false, GL_UNSIGNED_BYTE));
    EXPECT_EQ(takeGLErrors(), "");
}

// Mipmaps: limited support keeps a non-power-of-two picture exact and drops the
// mipmaps with a warning; forcing powers of two pads it and keeps them. ES 1.1
// asks GL to generate the levels before the upload, ES 2.0 after it.
TEST_P(OpenGLTexture, MipmapsAndNonPowerOfTwoRules) {
    setKeys(false, true);
    Image image;
    fillPattern(image, {100, 60});
    {
        auto texture = makeTexture();
        texture->sourceURI = URI("data://picture.png");
        LogCapture log;
        ASSERT_TRUE(texture->uploadImage(image, {5, true, false}));
        EXPECT_EQ(texture->allocatedSize, (Vector2<int>{100, 60}));
        EXPECT_FALSE(texture->options.mipmaps);
        EXPECT_FALSE(texture->textureMatrix.has_value());
        EXPECT_TRUE(
            log.contains("OpenGLTextureLoader - WARNING - Requesting mipmaps for a non-power-of-two "
                         "texture (data://picture.png) on hardware that doesn't support it"))
            << log.joined();
        OpenGLTextureInstance instance(nullptr, texture.get());
        EXPECT_EQ(instance.getFilter(), TextureResource::Linear);
    }
    {
        setKeys(true, true);
        auto texture = makeTexture();
        CountingLayer counting;
        ASSERT_TRUE(texture->uploadImage(image, {5, true, true}));
        EXPECT_EQ(texture->allocatedSize, (Vector2<int>{128, 64}));
        EXPECT_TRUE(texture->options.mipmaps);
        EXPECT_EQ(counting.count("glGenerateMipmap"), apiVersion() == 2 ? 1 : 0);
        OpenGLTextureInstance instance(nullptr, texture.get());
        EXPECT_EQ(instance.getFilter(), TextureResource::LinearMipmapNearest);
        // 128 x 64 x 4 = 32768, times 1.3333334 truncated.
        EXPECT_EQ(texture->getMemorySize(), 43690u + sizeof(engine::OpenGLTexture));
    }
    if (apiVersion() == 1) {
        GLint generate = 0;
        ENGINE_GL(glGetTexParameteriv, GL_TEXTURE_2D, GL_GENERATE_MIPMAP, &generate);
        EXPECT_EQ(generate, GL_TRUE);
    }
}

// The calls of one padded upload, in order, with the alignment set first.
TEST(OpenGLTextureCalls, PaddedUploadSequence) {
    DeviceInfo::instance().set("opengl.version.major", 2);
    DeviceInfo::instance().set("opengl.textures.non_power_of_two_supported", false);
    DeviceInfo::instance().set("opengl.textures.limited_non_power_of_two_supported", false);
    RecordingLayer recording;
    Image image;
    fillPattern(image, {3, 3}, 24);
    auto texture = makeTexture();
    ASSERT_TRUE(texture->uploadImage(image, {5, false, false}));
    EXPECT_EQ(recording.text(),
              "glGenTextures(1, ptr)\n"
              "glBindTexture(3553, 1)\n"
              "glTexParameteri(3553, 10241, 9729)\n"
              "glPixelStorei(3317, 1)\n"
              "glTexImage2D(3553, 0, 6407, 4, 4, 0, 6407, 5121, null)\n"
              "glTexSubImage2D(3553, 0, 0, 0, 3, 3, 6407, 5121, ptr)\n"
              "glTexSubImage2D(3553, 0, 0, 3, 4, 1, 6407, 5121, ptr)\n"
              "glTexSubImage2D(3553, 0, 3, 0, 1, 3, 6407, 5121, ptr)\n");
}

// An image generator that makes nothing gives a 0x0 texture without any upload.
TEST(OpenGLTextureCalls, EmptyImageMakesAnEmptyTexture) {
    RecordingLayer recording;
    auto texture = makeTexture();
    recording.clear();
    Image empty;
    EXPECT_TRUE(texture->uploadImage(empty, {0, false, false}));
    EXPECT_EQ(texture->allocatedSize, (Vector2<int>{0, 0}));
    EXPECT_EQ(texture->getMemorySize(), sizeof(engine::OpenGLTexture));
    EXPECT_EQ(recording.text(), "");
}

// Release, deletion and take-over of GL names.
TEST(OpenGLTextureCalls, ReleaseDeleteAndTakeOver) {
    RecordingLayer recording;
    auto texture = makeTexture();
    auto fresh = makeTexture();
    texture->cachedFilter = 1;
    texture->cachedWrap = 0;
    texture->releaseGLObject();
    EXPECT_EQ(recording.callsOf("glDeleteTextures").size(), 1u);
    EXPECT_EQ(texture->name, 0u);
    EXPECT_FALSE(texture->cachedFilter || texture->cachedWrap);
    texture->releaseGLObject();
    EXPECT_EQ(recording.callsOf("glDeleteTextures").size(), 1u);

    fresh->size = {3, 3};
    fresh->allocatedSize = {4, 4};
    fresh->textureMatrix = Matrix4::identity();
    texture->takeOver(*fresh);
    EXPECT_EQ(texture->name, 2u);
    EXPECT_EQ(fresh->name, 0u);
    EXPECT_EQ(texture->allocatedSize, (Vector2<int>{4, 4}));
    EXPECT_TRUE(texture->textureMatrix.has_value());

    // Deletion waits for the deferred calls; name 0 deletes nothing.
    Resources& resources = Resources::get();
    fresh.reset();
    texture.reset();
    EXPECT_EQ(resources.getDeferredCount(), 2u);
    EXPECT_EQ(recording.callsOf("glDeleteTextures").size(), 1u);
    resources.runDeferred();
    ASSERT_EQ(recording.callsOf("glDeleteTextures").size(), 2u);
}

// Storage without pixels for render targets.
TEST(OpenGLTextureCalls, AllocateForRenderTargets) {
    RecordingLayer recording;
    DeviceInfo::instance().set("opengl.textures.non_power_of_two_supported", false);
    auto texture = makeTexture();
    ASSERT_TRUE(texture->allocate(GL_RGBA, GL_RGBA, {100, 60}, false, GL_UNSIGNED_BYTE));
    EXPECT_EQ(texture->allocatedSize, (Vector2<int>{128, 64}));
    ASSERT_TRUE(texture->textureMatrix);
    EXPECT_FLOAT_EQ(texture->textureMatrix->m[0], 0.78125f);
    ASSERT_TRUE(texture->allocate(GL_RGBA, GL_RGBA, {64, 64}, true, GL_UNSIGNED_BYTE));
    ASSERT_TRUE(texture->textureMatrix);
    EXPECT_FLOAT_EQ(texture->textureMatrix->m[0], 1.0f);
    EXPECT_EQ(recording.callsOf("glTexImage2D").back().text(),
              "glTexImage2D(3553, 0, 6408, 64, 64, 0, 6408, 5121, null)");
}

// The effective texture matrix of an instance, case by case.
TEST(OpenGLTextureInstanceMatrix, EffectiveMatrixCases) {
    RecordingLayer recording;
    auto texture = makeTexture();
    OpenGLTextureInstance instance(nullptr, texture.get());
    instance.refresh();
    EXPECT_FALSE(instance.getEffectiveTextureMatrix().has_value());
    EXPECT_FALSE(instance.usesTextureMatrix);
    EXPECT_EQ(instance.glName, texture->name);
    EXPECT_EQ(instance.textureHandle, texture->getHandle());
    EXPECT_EQ(instance.getTextureMatrix(), Matrix4::identity());

    Matrix4 own = Matrix4::identity();
    own.m[3] = 0.5f;
    instance.setTextureMatrix(own);
    EXPECT_TRUE(instance.usesTextureMatrix);
    EXPECT_EQ(instance.getEffectiveTextureMatrix(), own);

    Matrix4 padding = Matrix4::identity();
    padding.m[0] = 0.5f;
    texture->textureMatrix = padding;
    instance.refresh();
    Matrix4 product;
    Matrix4::multiply(product, padding, own);
    EXPECT_EQ(instance.getEffectiveTextureMatrix(), product);

    // A marker's sub-texture matrix comes between the padding and the own matrix.
    Matrix4 sub = Matrix4::identity();
    sub.m[7] = 0.25f;
    AtlasedTextureMarker marker(URI("data://atlas/a.png"), nullptr);
    marker.texture = texture.get();
    marker.subTexture = &sub;
    instance.marker = &marker;
    Matrix4 expected;
    Matrix4::multiply(expected, padding, sub);
    Matrix4::multiply(expected, expected, own);
    EXPECT_EQ(instance.getEffectiveTextureMatrix(), expected);

    // Without padding the sub-texture's matrix leads (an atlas frame's view), and
    // alone it is the matrix.
    texture->textureMatrix.reset();
    instance.refresh();
    Matrix4::multiply(expected, sub, own);
    EXPECT_EQ(instance.getEffectiveTextureMatrix(), expected);
    instance.ownMatrix.reset();
    EXPECT_EQ(instance.getEffectiveTextureMatrix(), sub);

    OpenGLTextureInstance empty(nullptr, nullptr);
    empty.refresh();
    EXPECT_EQ(empty.glName, 0u);
    EXPECT_EQ(empty.getSize(), (Vector2<int>{0, 0}));
}

ENGINE_GL_INSTANTIATE(OpenGLTexture);

// With only limited non-power-of-two support (ES 2.0 devices) a non-power-of-two
// texture samples black when it repeats: the repeat a view asks for reaches GL as
// clamping, with one log line per texture. Full support, or power-of-two storage
// (padded or not), keeps the repeat.
TEST(NpotWrap, RepeatOnlyWhereTheDeviceCanRepeatTheStorage) {
    RecordingLayer recording;
    struct Row {
        const char* what;
        bool full, limited;
        Vector2<int> storage;
        int32_t mode;
    } rows[] = {
        {"limited support, 100x60 stored as is", false, true, {100, 60}, TextureResource::ClampToEdge},
        {"full support, 100x60", true, false, {100, 60}, TextureResource::Repeat},
        {"limited support, 128x64", false, true, {128, 64}, TextureResource::Repeat},
        {"no support, padded to 128x64", false, false, {128, 64}, TextureResource::Repeat},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        engine::testing::resetProcessWideObjects();
        DeviceInfo::instance().set("opengl.textures.non_power_of_two_supported", row.full);
        DeviceInfo::instance().set("opengl.textures.limited_non_power_of_two_supported", row.limited);
        LogCapture log;
        Texture texture(nullptr);
        texture.allocatedSize = row.storage;
        auto wrapsOf = [&] {
            RenderBatch batch;
            texture.writeParameters(batch, TextureResource::Repeat, TextureResource::Linear);
            const std::string stream = renderer::formatRenderBatch(batch);
            batch.lastExecution = RenderBatch::Execution{};
            return stream;
        };
        EXPECT_NE(wrapsOf().find("TextureWrap mode=" + std::to_string(row.mode)), std::string::npos);
        EXPECT_EQ(wrapsOf().find("TextureWrap"), std::string::npos);
        EXPECT_EQ(log.count("clamped to its edges instead"), row.mode == TextureResource::ClampToEdge ? 1u : 0u);
    }
}

}  // namespace engine::texture_tests
