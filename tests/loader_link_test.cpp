// Loaders register themselves from static connections to "Resources_onInstallLoaders";
// nothing else names them, so this proves they survive the link and are installed
// by the first use of the manager.
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/device_info.h"
#include "engine/foundation/events.h"
#include "engine/renderer/renderer.h"
#include "engine/resources/resources.h"

namespace engine {
namespace {

int s_installCount = 0;

void countInstall(Resources*) { ++s_installCount; }

evt::Connection s_countInstall(&Resources::getOnInstallLoadersEvent, &evt::call<Resources, &countInstall>);

struct RegisteredLoader {
    bool builtin;
    const char* key;
    const char* loaderClass;
};

// Every loader of the system belongs in this table, and its area in this program's
// link (tests/CMakeLists.txt).
const RegisteredLoader kRegisteredLoaders[] = {
    {false, "linkcheck", "engine::linkcheck::UnreferencedLoader"},
    {true, "linkcheck", "engine::linkcheck::UnreferencedLoader"},
    {false, "animation", "engine::AnimatedTextureDataLoader"},
    {false, "atlas", "engine::AtlasDataLoader"},
    {false, "ttf", "engine::TrueTypeFontResourceLoader"},
    {true, "empty_texttexture", "engine::TextTextureResourceLoader"},
    {false, "obj", "engine::StaticMeshLoader"},
    {false, "imesh", "engine::StaticMeshLoader"},
    {true, "sprite", "engine::StaticMeshLoader"},
    {true, "skyplane_mesh", "engine::StaticMeshLoader"},
    {true, "unit_cube_mesh", "engine::StaticMeshLoader"},
    {true, "manual_static_mesh", "engine::StaticMeshLoader"},
    {true, "dynamic_mesh", "engine::DynamicMeshResourceLoader"},
    {true, "hardware_mesh_buffer", "engine::OpenGLHardwareMeshBufferLoader"},
    {false, "png", "engine::OpenGLTextureLoader"},
    {false, "jpg", "engine::OpenGLTextureLoader"},
    {false, "image", "engine::OpenGLTextureLoader"},
    {true, "white", "engine::OpenGLTextureLoader"},
    {false, "pvr", "engine::OpenGLTextureLoader"},
    {true, "render_target", "engine::OpenGLRenderTargetLoader"},
    {false, "gr2", "engine::SkeletonResourceLoader"},
    {false, "gr2c", "engine::SkeletonResourceLoader"},
    {false, "glb", "engine::SkeletonResourceLoader"},
    {false, "gltf", "engine::SkeletonResourceLoader"},
};

// The fixed-function materials are registered by the renderer that uses them: the
// renderer registered for "opengl.version.major" 1 installs them when created.
const char* const kRendererMaterials[] = {"material/default_opaque", "material/default_text_shadowed"};

TEST(ResourcesLink, EveryLoaderIsInstalledByTheFirstUseAndTheEventFiresOnce) {
    const int before = s_installCount;
    Resources& resources = Resources::get();
    EXPECT_EQ(s_installCount, before + 1);
    Resources::get();
    resources.load("x://again.png", nullptr, true);
    EXPECT_EQ(s_installCount, before + 1);

    for (const auto& row : kRegisteredLoaders) {
        SCOPED_TRACE(std::string(row.builtin ? "builtin " : "extension ") + row.key);
        const auto& list = row.builtin ? resources.getBuiltinLoaders(row.key) : resources.getExtensionLoaders(row.key);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_STREQ(list[0].loader->getClassInfo().name, row.loaderClass);
        EXPECT_EQ(list[0].priority, 50);
    }
    // The loader really loads.
    auto loaded = resources.load("x://thing.linkcheck", nullptr, true);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->getUri().toString(), "x://thing.linkcheck");
}

TEST(ResourcesLink, TheFixedFunctionRendererInstallsItsMaterialLoader) {
    DeviceInfo::instance().set("opengl.version.major", 1);
    // No GL context: calls reach the null table.
    auto renderer = renderer::createRenderer();
    ASSERT_TRUE(renderer);
    EXPECT_EQ(renderer->getName(), "FixedFunctionOpenGLRenderer");
    for (const char* path : kRendererMaterials) {
        SCOPED_TRACE(path);
        const auto& list = Resources::get().getBuiltinLoaders(path);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_STREQ(list[0].loader->getClassInfo().name, "engine::OpenGLFixedFunctionMaterialLoader");
        EXPECT_EQ(list[0].priority, 50);
    }
}

TEST(ResourcesLink, ANewManagerAfterShutdownInstallsAgain) {
    Resources::get();
    const int before = s_installCount;
    Resources::shutdown();
    EXPECT_EQ(Resources::get().getExtensionLoaders("linkcheck").size(), 1u);
    EXPECT_EQ(s_installCount, before + 1);
}

}  // namespace
}  // namespace engine
