/*
 * Answers what the OpenGL device can do. The first call to deviceCaps() fills s_caps from
 * DeviceInfo, and later calls return a reference to that same object without asking again.
 */
#include "engine/foundation/device_info.h"
#include "engine/foundation/test_hooks.h"
#include "engine/opengl/opengl_private.h"

namespace engine::opengl_detail {
namespace {

std::optional<DeviceCaps> s_caps;

#if ENGINE_TESTING
struct ResetHook {
    ResetHook() {
        // After a reset the next deviceCaps() call reads DeviceInfo anew, so a test must not keep
        // a reference from before it.
        engine::testing::addResetHook("OpenGL device caps", [] { s_caps.reset(); });
    }
} s_resetHook;
#endif

}  // namespace

const DeviceCaps& deviceCaps() {
    if (!s_caps) {
        const DeviceInfo& info = DeviceInfo::instance();
        DeviceCaps caps;
        // A setting the device does not report counts as the weaker case: unsupported, or version
        // 1.
        caps.nonPowerOfTwo = info.getBool("opengl.textures.non_power_of_two_supported").value_or(false);
        caps.limitedNonPowerOfTwo = info.getBool("opengl.textures.limited_non_power_of_two_supported").value_or(false);
        caps.majorVersion = info.getInt("opengl.version.major").value_or(1);
        caps.maxTextureSize = info.getVector2i("opengl.textures.max_size");
        caps.pvrtcSupported = info.getBool("opengl.pvrtc_supported").value_or(false);
        caps.bindFramebufferEveryFrame = info.getBool("opengl.requires_framebuffer_bind_every_frame").value_or(false);
        s_caps = caps;
    }
    return *s_caps;
}

}  // namespace engine::opengl_detail
