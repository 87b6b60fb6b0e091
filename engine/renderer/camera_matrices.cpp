/*
 * Derives a camera's matrix block from its projection, view and viewport size, and writes the
 * commands that open a camera pass. set stores the three inputs and hands the block to derive,
 * which clears and refills the rest in dependency order: the inverse projection feeds the pixel
 * ratios, and the inverse view feeds the position. The prologue works from its own setup values
 * and does not read the block.
 */
#include "engine/renderer/camera_matrices.h"

#include <cmath>
#include <cstring>

#include "engine/renderer/render_batch.h"
#include "engine/resources/gpu_resources.h"

namespace engine::renderer {

namespace {

bool allFinite(const Matrix4& m) {
    for (float v : m.m)
        if (!std::isfinite(v)) return false;
    return true;
}

// The inverse, or zeros when `m` is singular.
Matrix4 inverseOrZero(const Matrix4& m) {
    Matrix4 r = m;
    Matrix4::inverse(r);
    // One infinite or NaN element discards the whole result, so a partly valid inverse does not
    // get out.
    return allFinite(r) ? r : Matrix4{};
}

// The fourth component is dropped undivided, so the result is a true point where the inverse
// leaves w at 1, as with an orthographic projection.
Vector3<float> unproject(const Matrix4& inverse, float x, float y, float z) {
    const float p[4] = {x, y, z, 1.0f};
    float q[4];
    Matrix4::transform(q, inverse, p);
    return {q[0], q[1], q[2]};
}

// pixels / extent; 0 over a zero or non-finite extent.
float ratio(float pixels, float extent) {
    const float r = pixels / extent;
    return extent != 0.0f && std::isfinite(r) ? r : 0.0f;
}

Vector3<float> cross(const Vector3<float>& a, const Vector3<float>& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

}  // namespace

float viewDistanceSquared(const Matrix4& modelView, const Vector3<float>& point) {
    const float p[4] = {point.x, point.y, point.z, 1.0f};
    float q[4];
    Matrix4::transform(q, modelView, p);
    return q[0] * q[0] + q[1] * q[1] + q[2] * q[2];
}

void CameraMatrices::set(const Matrix4& projection, const Matrix4& view, Vector2<int32_t> viewportSize) {
    block.projection = projection;
    block.view = view;
    block.viewportSize = viewportSize;
    derive(block);
}

// The clear runs from viewProjection to the end of the block, so a new input field must sit before
// viewProjection or it is wiped here.
void CameraMatrices::derive(CameraMatricesBlock& b) {
    // Everything after the viewport size is derived.
    std::memset(reinterpret_cast<uint8_t*>(&b) + offsetof(CameraMatricesBlock, viewProjection), 0,
                sizeof(CameraMatricesBlock) - offsetof(CameraMatricesBlock, viewProjection));
    const Matrix4& v = b.view;

    b.inverseProjection = inverseOrZero(b.projection);
    Matrix4::multiply(b.viewProjection, b.projection, v);

    const float width = static_cast<float>(b.viewportSize.x);
    const float height = static_cast<float>(b.viewportSize.y);
    // Distance between opposite clip edges. An orthographic view 20 units wide on 800 pixels gives
    // dx = 10 - (-10) = 20, then 800 / 20 = 40 and its reciprocal 0.025.
    const float dx = unproject(b.inverseProjection, 1, 0, -1).x - unproject(b.inverseProjection, -1, 0, -1).x;
    const float dy = unproject(b.inverseProjection, 0, 1, -1).y - unproject(b.inverseProjection, 0, -1, -1).y;
    b.pixelsToWorldUnits = {ratio(width, dx), ratio(height, dy)};
    b.worldUnitsToPixels = {ratio(1.0f, b.pixelsToWorldUnits.x), ratio(1.0f, b.pixelsToWorldUnits.y)};

    b.inverseView = inverseOrZero(v);
    b.forward = {-v.m[8], -v.m[9], -v.m[10]};
    b.forward.normalize();
    b.up = {v.m[4], v.m[5], v.m[6]};
    b.up.normalize();
    // Points to the left: an identity view has up (0, 1, 0) and forward (0, 0, -1), which gives
    // (-1, 0, 0). It has unit length when up and forward are perpendicular.
    b.side = cross(b.up, b.forward);
    b.position = {b.inverseView.m[3], b.inverseView.m[7], b.inverseView.m[11]};
}

int32_t truncateToInt(float value) {
    if (!(value == value)) return 0;
    // The constant rounds to 2147483648 as a float, so >= also catches that value, which an
    // int32_t can't hold. The next float below, 2147483520, casts exactly.
    if (value >= 2147483647.0f) return INT32_MAX;
    if (value <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(value);
}

void writeCameraPassPrologue(RenderBatch& batch, const CameraPassSetup& setup) {
    const int32_t width = truncateToInt(setup.viewportSize.x);
    const int32_t height = truncateToInt(setup.viewportSize.y);
    int32_t x = 0, y = 0;
    if (setup.target) {
        setup.target->bind(batch);
    } else {
        batch.pushBindDefaultFramebuffer();
        x = truncateToInt(setup.viewportOffset.x);
        y = truncateToInt(setup.viewportOffset.y);
    }
    // Follows the bind, with x and y still 0 when a target is set.
    batch.pushViewport(x, y, width, height);
    if (setup.scissor) {
        batch.pushEnable(CapabilityScissorTest);
        batch.pushScissor(x, y, width, height);
    } else {
        batch.pushDisable(CapabilityScissorTest);
    }
    // Comes after the scissor commands because a scissor test limits what a clear touches.
    if (setup.clearColorOn || setup.clearDepthOn || setup.clearStencilOn)
        batch.pushClear(setup.clearColorOn, setup.clearColorOn ? setup.clearColor : Color<float>{}, setup.clearDepthOn,
                        setup.clearDepthOn ? 1.0f : 0.0f, setup.clearStencilOn, 0);
}

}  // namespace engine::renderer
