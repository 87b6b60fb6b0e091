#pragma once
// Test support for everything that draws world objects without GL (test builds
// only): the builtin resources the render components load, served by test
// loaders. The materials "material/default_opaque" (queue 80),
// "material/default_transparent" (200), "material/default_skyplane" (120) and
// "material/default_lines_smooth" (200) are TestSpriteMaterials named after their
// path; "white", "test/a", "test/b" and "test/sky" are plain textures; hardware
// mesh buffers record what they are given, and the mesh loaders build "sprite",
// "skyplane_mesh" and "dynamic_mesh" on them. Every other builtin name fails to
// load. Each resource loads once while alive, so two loads give the same object,
// except "dynamic_mesh", a new mesh per load, and "render_target" once
// installRenderTargets ran: a new TextureRenderTarget per load.

#include <cstdint>
#include <memory>

#include "engine/renderer/testing/recording_renderer.h"

namespace engine::hydra::testing {

// Registers the loaders with the current resource manager; call it in each test's
// set-up, as the manager is made anew after every test.
void installRenderResources();
// Also serves "builtin://render_target"; without it that name does not load.
void installRenderTargets();

// A render target whose bind writes command 2 with its framebuffer (7 for the first
// of a test, then 8, ...) and whose texture keeps its wrap and filter; counts the
// times it was (re)built.
class TextureRenderTarget : public renderer::testing::TestRenderTarget {
public:
    explicit TextureRenderTarget(uint32_t framebuffer);

    void create(const Vector2<int>& newSize, uint32_t newAttachments) override {
        TestRenderTarget::create(newSize, newAttachments);
        ++creates;
    }
    std::shared_ptr<TextureResource> getTextureResource() override { return texture; }

    std::shared_ptr<TextureResource> texture;
    int creates = 0;
};

// The queue of each test material.
inline constexpr int kOpaqueQueue = 80;
inline constexpr int kSkyplaneQueue = 120;
inline constexpr int kTransparentQueue = 200;

}  // namespace engine::hydra::testing
