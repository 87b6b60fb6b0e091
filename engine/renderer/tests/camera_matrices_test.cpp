/*
 * Checks the values a camera pass derives from its projection, view and viewport, and the commands
 * that open the pass. The matrix tests feed in simple matrices whose results can be worked out by
 * hand. The prologue test writes into a batch, formats it as text and compares the whole text, so
 * an extra, missing or reordered command fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/foundation/testing/log_capture.h"
#include "engine/renderer/camera_matrices.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_stream.h"
#include "engine/renderer/testing/recording_renderer.h"

namespace engine::renderer {
namespace {

// Row-order orthographic projection of a centred world of width x height.
Matrix4 orthographic(float width, float height, float nearZ, float farZ) {
    Matrix4 p;
    p.m[0] = 2.0f / width;
    p.m[5] = 2.0f / height;
    // With near -1 and far 1, as the tests here pass, m[10] is -2 / 2 = -1 and m[11] is 0, so z
    // only changes sign.
    p.m[10] = -2.0f / (farZ - nearZ);
    p.m[11] = -(farZ + nearZ) / (farZ - nearZ);
    p.m[15] = 1.0f;
    return p;
}

void expectVector(const Vector3<float>& v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-6f);
    EXPECT_NEAR(v.y, y, 1e-6f);
    EXPECT_NEAR(v.z, z, 1e-6f);
}

TEST(CameraMatrices, OrthographicWorldOnARetinaScreen) {
    CameraMatrices matrices;
    matrices.set(orthographic(320, 480, -1, 1), Matrix4::identity(), {640, 960});
    const CameraMatricesBlock& b = matrices.block;

    // The value is pixels per world unit: 640 / 320 = 2 across and 960 / 480 = 2 down.
    // worldUnitsToPixels is its reciprocal, 0.5.
    EXPECT_FLOAT_EQ(b.pixelsToWorldUnits.x, 2.0f);
    EXPECT_FLOAT_EQ(b.pixelsToWorldUnits.y, 2.0f);
    EXPECT_FLOAT_EQ(b.worldUnitsToPixels.x, 0.5f);
    EXPECT_FLOAT_EQ(b.worldUnitsToPixels.y, 0.5f);
    // The same numbers at the offsets the format fixes.
    float atOffsets[4];
    std::memcpy(atOffsets, reinterpret_cast<const uint8_t*>(&b) + 376, 16);
    EXPECT_FLOAT_EQ(atOffsets[0], 2.0f);
    EXPECT_FLOAT_EQ(atOffsets[3], 0.5f);

    expectVector(b.forward, 0, 0, -1);
    expectVector(b.up, 0, 1, 0);
    // side is up x forward: (0, 1, 0) x (0, 0, -1) = (-1, 0, 0), which points to the left of the
    // view.
    expectVector(b.side, -1, 0, 0);
    expectVector(b.position, 0, 0, 0);
    // The projection scales x by 2 / 320 and y by 2 / 480, so the inverse holds 160 and 240.
    EXPECT_FLOAT_EQ(b.inverseProjection.m[0], 160.0f);
    EXPECT_FLOAT_EQ(b.inverseProjection.m[5], 240.0f);
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(b.viewProjection.m[i], b.projection.m[i]) << i;
}

TEST(CameraMatrices, ViewMatrixGivesDirectionsAndPosition) {
    // A camera at (5, 6, 7) looking down -z: V translates by -(5, 6, 7).
    Matrix4 view = Matrix4::identity();
    view.m[3] = -5;
    view.m[7] = -6;
    view.m[11] = -7;
    // Scaled axes are normalized.
    view.m[5] = 2;
    CameraMatrices matrices;
    matrices.set(orthographic(100, 100, -1, 1), view, {100, 100});
    const CameraMatricesBlock& b = matrices.block;
    expectVector(b.up, 0, 1, 0);
    expectVector(b.forward, 0, 0, -1);
    // The position is the point the view matrix maps to the origin. The y row is 2y - 6, so y is 3
    // and not 6; x and z are unscaled and give 5 and 7.
    expectVector(b.position, 5, 3, 7);
    Matrix4 vp;
    // The projection is the left operand; swapping the two would give another matrix.
    Matrix4::multiply(vp, b.projection, view);
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(b.viewProjection.m[i], vp.m[i]) << i;
}

TEST(CameraMatrices, SingularMatricesLeaveDefinedValues) {
    engine::testing::LogCapture log;
    CameraMatrices matrices;
    // Stale values from an earlier pass must not survive.
    std::memset(static_cast<void*>(&matrices.block), 0x7F, sizeof matrices.block);
    // Bytes of 0x7F read as floats of about 3.4e38, so a field that set leaves unwritten shows up
    // as nonzero in the loop below.
    matrices.set(Matrix4{}, Matrix4{}, {640, 960});
    const CameraMatricesBlock& b = matrices.block;
    const float* f = reinterpret_cast<const float*>(&b);
    // Starts at float 136 / 4 = 34 and runs to the end of the block. Comparing with exactly 0 also
    // rejects the infinities and NaNs a division by zero would leave.
    for (size_t i = 136 / 4; i < sizeof b / 4; ++i) EXPECT_EQ(f[i], 0.0f) << "float at offset " << 4 * i;
    EXPECT_EQ(b.viewportSize, (Vector2<int32_t>{640, 960}));
}

TEST(CameraMatrices, ViewDistanceSquaredIgnoresW) {
    Matrix4 m = Matrix4::identity();
    m.m[3] = 3;
    m.m[15] = 5;  // no division by w
    // The point moves to (3, 4, 0), and 9 + 16 = 25. Dividing by w = 5 first would give 1.
    EXPECT_FLOAT_EQ(viewDistanceSquared(m, {0, 4, 0}), 25.0f);
}

TEST(CameraMatrices, PassPrologue) {
    renderer::testing::TestRenderTarget target(42);
    struct Case {
        const char* name;
        CameraPassSetup setup;
        const char* expected;
    };
    CameraPassSetup onScreen;
    // The fractions are there to show truncation: 10.9 becomes 10 and 640.7 becomes 640, where
    // rounding would give 11 and 641.
    onScreen.viewportOffset = {10.9f, 20.2f};
    onScreen.viewportSize = {640.7f, 960.0f};
    onScreen.clearColorOn = true;
    onScreen.clearColor = {0.25f, 0.5f, 0.75f, 1};
    onScreen.clearDepthOn = true;
    CameraPassSetup toTarget = onScreen;
    toTarget.target = &target;
    // clearColor keeps the value copied from onScreen, yet the expected Clear holds zeros: a value
    // whose clear is off is not written. The copied offset is likewise expected to give way to the
    // origin.
    toTarget.clearColorOn = false;
    toTarget.clearDepthOn = false;
    toTarget.clearStencilOn = true;
    toTarget.scissor = true;
    CameraPassSetup noClear;
    // A plain cast of NaN or 1e20 to int is undefined in C++. The expected results are 0 for NaN
    // and the largest int32 for 1e20.
    noClear.viewportSize = {NAN, 1e20f};
    const Case cases[] = {
        {"default framebuffer at the offset, colour and depth cleared", onScreen,
         "BindDefaultFramebuffer\n"
         "Viewport x=10 y=20 width=640 height=960\n"
         "Disable capability=2\n"
         "Clear color=1 rgba=(0.25 0.5 0.75 1) depth=1 value=1 stencil=0 value=0\n"},
        {"target at the origin, scissor set, stencil cleared", toTarget,
         "BindFramebuffer name=42\n"
         "Viewport x=0 y=0 width=640 height=960\n"
         "Enable capability=2\n"
         "Scissor x=0 y=0 width=640 height=960\n"
         "Clear color=0 rgba=(0 0 0 0) depth=0 value=0 stencil=1 value=0\n"},
        {"nothing to clear; sizes beyond int truncate safely", noClear,
         "BindDefaultFramebuffer\n"
         "Viewport x=0 y=0 width=0 height=2147483647\n"
         "Disable capability=2\n"},
    };
    for (const Case& c : cases) {
        // A new batch per case, so the text holds one prologue only.
        RenderBatch batch;
        writeCameraPassPrologue(batch, c.setup);
        EXPECT_EQ(formatRenderBatch(batch), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace engine::renderer
