#pragma once
// Test support for everything that draws world objects without GL (test builds
// only): the builtin resources the render components load, served by test
// loaders. The materials "material/default_opaque" (queue 80),
// "material/default_transparent" (200), "material/default_skyplane" (120) and
// "material/default_lines_smooth" (200) are TestSpriteMaterials named after their
// path; "white", "test/a", "test/b" and "test/sky" are plain textures; hardware
// mesh buffers record what they are given, and the mesh loaders build "sprite",
// "skyplane_mesh" and "dynamic_mesh" on them. Every other builtin name fails to
// load. Each resource loads once while alive, so two loads give the same object.

namespace engine::hydra::testing {

// Registers the loaders with the current resource manager; call it in each test's
// set-up, as the manager is made anew after every test.
void installRenderResources();

// The queue of each test material.
inline constexpr int kOpaqueQueue = 80;
inline constexpr int kSkyplaneQueue = 120;
inline constexpr int kTransparentQueue = 200;

}  // namespace engine::hydra::testing
