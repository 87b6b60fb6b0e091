#pragma once
// The headless GL harness of every rendering test. One OpenGL ES context per API
// version and test program, made on first use by a GoogleTest environment and
// kept to the end; each test makes its version's context current, installs that
// context's GL table, fills the device keys from the live context (tests may then
// override them) and leaves GL as it found it. Where no display can be opened the
// test is skipped, with the reason, never passed.
//
// Pixels are read back top row first; images are compared within a tolerance,
// and a failed comparison writes the actual picture and a difference picture as
// PNG files into the test program's output directory.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/opengl/gl_api.h"
#include "engine/opengl/raw_quad.h"

namespace engine::gl::testing {

// RGBA bytes, row 0 the top row.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    // (x, y) with y counted from the top.
    const uint8_t* at(int x, int y) const { return rgba.data() + (size_t(y) * width + x) * 4; }
    uint32_t word(int x, int y) const {
        const uint8_t* p = at(x, y);
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    static Pixels filled(int width, int height, uint32_t rgbaWord);
};

// Fixture of the tests on a live context; the parameter is the API version, 1 or 2.
class GlTest : public ::testing::TestWithParam<int> {
public:
    // The pbuffer every test draws into.
    static constexpr int kSurfaceWidth = 256;
    static constexpr int kSurfaceHeight = 256;

protected:
    void SetUp() override;
    void TearDown() override;

    int apiVersion() const { return GetParam(); }
    // Makes the context of `version` current for the rest of the test, with its
    // device keys and in the state every test starts from: for tests that draw the
    // same scene on both pipelines. False (the test is to be skipped) without it.
    bool switchContext(int version);
    // The raw quad of the current context.
    RawQuad& rawQuad();
    // Clears, sets the viewport to (0, 0, width, height).
    void beginTarget(int width, int height);
    // The rectangle from the bottom-left corner (x, y) of the surface, top row first.
    Pixels readPixels(int x, int y, int width, int height);

    // Empties the GL error flags; the names of the errors found.
    std::string takeGLErrors();

private:
    int m_currentVersion = 0;
    std::string m_why;
};

// Every channel of every pixel within `tolerance`; on failure writes
// "<name>_actual.png" and "<name>_difference.png" and says where.
::testing::AssertionResult imagesMatch(const Pixels& actual, const Pixels& expected, int tolerance,
                                       const std::string& name);

// The pixel (x, y) from the surface centre, y up, each of red, green and blue
// within `tolerance` of (r, g, b); alpha is not compared.
::testing::AssertionResult centredPixelNear(const Pixels& pixels, int x, int y, int r, int g, int b, int tolerance = 3);

// "ES1" and "ES2" test names.
std::string apiVersionName(const ::testing::TestParamInfo<int>& info);

}  // namespace engine::gl::testing

// Runs every test of a GlTest suite on ES 1.1 and ES 2.0 contexts.
#define ENGINE_GL_INSTANTIATE(Suite) \
    INSTANTIATE_TEST_SUITE_P(ES, Suite, ::testing::Values(1, 2), ::engine::gl::testing::apiVersionName)
