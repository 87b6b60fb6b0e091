#pragma once
// What the GL resources read of the device keys, read once per process on first
// use (test builds forget it between tests, so each test's keys count).

#include <optional>

#include "engine/foundation/math.h"

namespace engine::opengl_detail {

struct DeviceCaps {
    // "opengl.textures.non_power_of_two_supported" and the limited variant (no
    // mipmaps); missing keys read false.
    bool nonPowerOfTwo = false;
    bool limitedNonPowerOfTwo = false;
    // "opengl.version.major"; 1 when missing.
    int majorVersion = 1;
    // "opengl.textures.max_size"; no limit when missing.
    std::optional<Vector2<int>> maxTextureSize;
    // "opengl.pvrtc_supported": PVRTC data goes to GL as it is; false when missing.
    bool pvrtcSupported = false;
    // "opengl.requires_framebuffer_bind_every_frame": the executors bind the
    // framebuffer at every execution instead of trusting their cache; false when missing.
    bool bindFramebufferEveryFrame = false;
};

const DeviceCaps& deviceCaps();

}  // namespace engine::opengl_detail
