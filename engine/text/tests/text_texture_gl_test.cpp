// The text's glyph picture on a live GL context: uploaded as an alpha texture, as
// the texture loader does with the image generator's image, and read back through
// the framebuffer, it equals the CPU image.
#include <gtest/gtest.h>

#include <memory>

#include "engine/images/image.h"
#include "engine/localization/lstring.h"
#include "engine/opengl/opengl_texture.h"
#include "engine/opengl/testing/gl_harness.h"
#include "engine/text/testing/image_loader_stub.h"
#include "engine/text/testing/standalone_style.h"
#include "engine/text/text_texture_private.h"

namespace engine {
namespace {

class GlyphPictureUpload : public gl::testing::GlTest {};

TEST_P(GlyphPictureUpload, AlphaTextureReadsBackAsTheCpuImage) {
    testing::ImageLoaderStub& images = testing::ImageLoaderStub::install();
    auto style = testing::makeStandaloneStyle(testing::readFileBytes(ENGINE_DEJAVU_SANS),
                                              {24.0f, std::nullopt, false, {}, {' ', '-'}});
    ASSERT_TRUE(style);
    auto text = std::make_shared<TextTextureResourceInstance>(&TextTextureResourceLoader::instance(), URI());
    text->setSharedData(style);
    TextOptions options;
    options.height = 24;
    text->setText(localization::lstring("Hello"), options, 1.0f, 1.0f);
    text->update(options, false);
    auto glyphs = std::dynamic_pointer_cast<testing::StubTexture>(text->getTexture(RenderTypeGlyph));
    ASSERT_TRUE(glyphs);
    ASSERT_EQ(images.options.size(), 1u);
    const TextureOptions* textureOptions = images.options[0][0].value.getIf<TextureOptions>();
    ASSERT_TRUE(textureOptions);

    // The generator once more into a fresh image, as the texture does on creation.
    Image image;
    glyphs->generator(image);
    const Vector2<int> size = image.getSize();
    ASSERT_GT(size.x, 0);
    ASSERT_LE(size.x, kSurfaceWidth);
    ASSERT_LE(size.y, kSurfaceHeight);

    auto texture = std::make_shared<OpenGLTexture>(nullptr);
    ASSERT_TRUE(texture->uploadImage(image, *textureOptions));
    EXPECT_EQ(texture->options.format, TextureFormatAlpha);
    beginTarget(size.x, size.y);
    rawQuad().drawTexture(texture->name, texture->textureMatrix ? &*texture->textureMatrix : nullptr);
    const gl::testing::Pixels pixels = readPixels(0, 0, size.x, size.y);
    EXPECT_EQ(takeGLErrors(), "");

    int differing = 0, ink = 0;
    for (int y = 0; y < size.y; ++y) {
        // Read back top row first; the image's row 0 is its bottom row.
        const uint8_t* row = image.getRow(size.y - 1 - y);
        for (int x = 0; x < size.x; ++x) {
            differing += pixels.at(x, y)[3] != row[x];
            ink += row[x] != 0;
        }
    }
    EXPECT_GT(ink, 150);
    EXPECT_EQ(differing, 0) << size.x << "x" << size.y;
}

ENGINE_GL_INSTANTIATE(GlyphPictureUpload);

}  // namespace
}  // namespace engine
