#pragma once
// One camera pass as the front end writes it: the camera matrices block (the
// payload of command 0 and the source of the standard shader uniforms), derived
// from the camera's projection, view and viewport size; and the pass prologue
// (target or default framebuffer, viewport, scissor, clear) that every producer of
// camera passes writes the same way: the actor cameras and the world's camera
// strategies.

#include <cstdint>
#include <memory>

#include "engine/foundation/math.h"
#include "engine/renderer/render_commands.h"

class RenderBatch;

namespace engine {
class RenderTarget;
}

namespace engine::renderer {

// q = m × (point, 1), no division by w; answers |q|².
float viewDistanceSquared(const Matrix4& modelView, const Vector3<float>& point);

struct CameraMatrices {
    enum SortMode : int32_t { ByMaterial = 0, FrontToBack = 1, BackToFront = 2 };
    using ViewDistance = float (*)(const Matrix4& modelView, const Vector3<float>& point);

    // Sets P, V and the viewport size, then derives every other field of the block.
    void set(const Matrix4& projection, const Matrix4& view, Vector2<int32_t> viewportSize);
    // Fills the derived fields of `block` from its P, V and viewport size. They are
    // zeroed first, and an inverse of a singular matrix (or a ratio over a zero
    // extent) stays zero, so a degenerate camera leaves defined values.
    static void derive(CameraMatricesBlock& block);

    // The only part ever copied into a command.
    CameraMatricesBlock block{};
    // Set by the queue sorter for each run it hands to a material.
    int32_t sortMode = ByMaterial;
    ViewDistance viewDistance = &viewDistanceSquared;
};

// Float to int by truncation; NaN gives 0 and values outside int's range clamp,
// where a plain cast would be undefined.
int32_t truncateToInt(float value);

// What a camera pass starts with, as plain values.
struct CameraPassSetup {
    // Empty: the default framebuffer at viewportOffset; set: the target at (0, 0).
    RenderTarget* target = nullptr;
    Vector2<float> viewportOffset;
    Vector2<float> viewportSize;
    // Off: the scissor test is disabled; on: enabled and set to the viewport.
    bool scissor = false;
    bool clearColorOn = false;
    Color<float> clearColor;
    bool clearDepthOn = false;
    bool clearStencilOn = false;
};

// Target bind (the target's own command) or command 1, the viewport (command 4),
// the scissor (command 15 with the scissor capability, or 14 and 5), and a clear
// (command 3: depth 1.0, the colour, stencil 0) when anything is to be cleared.
void writeCameraPassPrologue(RenderBatch& batch, const CameraPassSetup& setup);

}  // namespace engine::renderer
