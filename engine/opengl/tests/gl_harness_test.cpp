#include "engine/opengl/testing/gl_harness.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/foundation/device_info.h"

namespace engine::gl::testing {
namespace {

class GlHarness : public GlTest {};

// The device keys come from the live context, and a test may override them.
TEST_P(GlHarness, DeviceKeysComeFromTheLiveContextAndCanBeOverridden) {
    DeviceInfo& info = DeviceInfo::instance();
    EXPECT_EQ(info.getInt("opengl.version.major"), apiVersion());
    auto maxSize = info.getVector2i("opengl.textures.max_size");
    ASSERT_TRUE(maxSize.has_value());
    GLint glMax = 0;
    ENGINE_GL(glGetIntegerv, GL_MAX_TEXTURE_SIZE, &glMax);
    EXPECT_EQ(maxSize->x, glMax);

    info.set("opengl.textures.max_size", Vector2<int>{64, 64});
    info.set("platform.suspend.nukes_opengl_context", true);
    info.set("opengl.textures.non_power_of_two_supported", false);
    EXPECT_EQ(info.getVector2i("opengl.textures.max_size")->x, 64);
    EXPECT_EQ(info.getBool("platform.suspend.nukes_opengl_context"), true);
}

// Read-back rows come top first: a colour drawn into the bottom half of the
// rectangle is in the last rows.
TEST_P(GlHarness, PixelsReadBackTopDown) {
    beginTarget(4, 4);
    ENGINE_GL(glViewport, 0, 0, 4, 2);
    rawQuad().drawColor(Color<float>{1, 0, 0, 1});
    const Pixels pixels = readPixels(0, 0, 4, 4);
    EXPECT_EQ(pixels.word(0, 0), 0x00000000u);
    EXPECT_EQ(pixels.word(3, 1), 0x00000000u);
    EXPECT_EQ(pixels.word(0, 2), 0xFF0000FFu);
    EXPECT_EQ(pixels.word(3, 3), 0xFF0000FFu);
}

// A comparison passes within the tolerance; a failure writes the actual and the
// difference pictures and names them.
TEST_P(GlHarness, ImageComparisonToleratesAndReportsWithPictures) {
    Pixels expected = Pixels::filled(8, 8, 0x808080FF);
    Pixels near = Pixels::filled(8, 8, 0x828080FF);
    EXPECT_TRUE(imagesMatch(near, expected, 2, "near"));

    Pixels off = expected;
    off.rgba[0] = 0;
    const std::string name = "harness_self_test_es" + std::to_string(apiVersion());
    const ::testing::AssertionResult result = imagesMatch(off, expected, 2, name);
    ASSERT_FALSE(result);
    const std::string message = result.message();
    EXPECT_NE(message.find("1 pixels differ"), std::string::npos) << message;
    const std::string actualPath =
        message.substr(message.find("wrote ") + 6, message.find(" and ") - message.find("wrote ") - 6);
    EXPECT_TRUE(std::filesystem::exists(actualPath)) << actualPath;
    std::filesystem::remove(actualPath);
    std::filesystem::remove(actualPath.substr(0, actualPath.size() - 10) + "difference.png");
    EXPECT_FALSE(imagesMatch(Pixels::filled(4, 4, 0), expected, 0, "size"));
}

ENGINE_GL_INSTANTIATE(GlHarness);

}  // namespace
}  // namespace engine::gl::testing
