// The resource scenario of the test bundle, run headless on ES 1.1 through whole
// engine frames: a 64 x 64 orthographic camera, one world unit per pixel, over a
// dark grey clear colour, read back after 60 frames.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/files/files.h"
#include "engine/foundation/testing/manual_clock.h"
#include "engine/images/testing/image_encoder.h"
#include "engine/lua/binding.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "engine/opengl/tests/es1_fixture.h"
#include "engine/resources/resources.h"
#include "engine/scene/camera.h"
#include "engine/scene/engine.h"
#include "engine/scene/game.h"

namespace engine::testing {
namespace {

// Runs a Lua scene script through the engine and judges it by the pixels it leaves. The fixture
// puts the script and a picture in a temporary directory, mounts that directory, starts Lua and
// then the engine, and spawns a scene actor and a camera looking at it. The test hands the scene
// to the script, steps a manual clock frame by frame, then samples single pixels for the sprites,
// the fan and the background.
constexpr int kView = 64;

class ResourceScenario : public es1_tests::Es1Test {
protected:
    void SetUp() override {
        Es1Test::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be checked here
        // too.
        if (IsSkipped()) return;
        // The bundle's script, and a 4 x 4 mid-grey opaque picture beside it.
        std::filesystem::copy_file(ENGINE_SCENARIO_DIR "/resource_scenario.lua",
                                   files.path() + "resource_scenario.lua");
        PngSpec spec;
        spec.width = spec.height = 4;
        // PNG colour type 6 is RGBA at four bytes a texel: 16 texels make 64 bytes.
        spec.colorType = 6;
        std::vector<uint8_t> texels;
        for (int i = 0; i < 16; ++i) texels.insert(texels.end(), {128, 128, 128, 255});
        const std::vector<uint8_t> png = encodePng(spec, texels);
        // The temporary stream closes at the end of the statement, so the picture is fully written
        // before anything loads it.
        std::ofstream(files.path() + "grey.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
        Files::Manifest manifest;
        manifest.addScheme({"lua", files.path(), "rw", false, {}});
        manifest.addScheme({"data", files.path(), "rw", false, {}});
        Files::instance().applyManifest(manifest);
        ASSERT_TRUE(lua::LuaState::instance().initialize(true));
        L = lua::LuaState::instance().state;

        engine.initialize();
        engine.setScreenSize({kView, kView});
        engine.created();
        ASSERT_TRUE(engine.getRenderer());
        scene = new ActorBase();
        ASSERT_TRUE(ActorBase::spawn(engine.getRoot(), scene));
        auto* camera = new OrthographicCamera();
        ASSERT_TRUE(ActorBase::spawn(engine.getRoot(), camera));
        camera->setScene(scene);
        camera->setWorldSize({kView, kView});
        camera->setScreenSize({kView, kView});
        camera->setViewportSize({kView, kView});
        camera->setClippingPlanes({-100, 100});
        camera->setClearColorOn(true);
        // On an 8-bit target 0.25 becomes about 64 (0.25 * 255 = 63.75), the background the test
        // expects.
        camera->setClearColor({0.25f, 0.25f, 0.25f, 1});
    }
    void TearDown() override {
        // A skipped test never started the engine or Lua. Otherwise the engine goes before the Lua
        // state, the reverse of SetUp.
        if (!IsSkipped()) {
            engine.destroy();
            lua::LuaState::instance().shutdown();
            Resources::shutdown();
        }
        Es1Test::TearDown();
    }

    // Declared before the engine, so it is constructed first and destroyed last.
    ManualClock clock{100.0};
    Engine engine;
    ActorBase* scene = nullptr;
    lua::testing::TempDirectory files;
    lua_State* L = nullptr;
};

ES1_INSTANTIATE(ResourceScenario);

TEST_P(ResourceScenario, AdditiveSpriteAndAFanFilledEveryFrame) {
    qvlb::pushObject(L, scene, false, false);
    lua_setglobal(L, "scene");
    lua::testing::runChunk(L, "scenario = require 'resource_scenario' scenario.start(scene)", __FILE__, __LINE__);
    // Sixty steps of 1/60 advance the manual clock by one second, however long the run really
    // takes.
    for (int i = 0; i < 60; ++i) {
        clock.advance(1.0 / 60);
        engine.update();
    }
    // The script must have counted one frame for each update.
    lua::testing::runChunk(L, "assert(scenario.frames == 60, scenario.frames)", __FILE__, __LINE__);

    const gl::testing::Pixels pixels = readPixels(0, 0, kView, kView);
    // Rows from the top: the sprites' centres at y = +14 are row 18, the fan's at -14 row 46.
    auto grey = [&](int x, int y) { return int(pixels.at(x, y)[0]); };
    const int background = grey(2, 2);
    const int plain = grey(16, 18);
    const int bright = grey(48, 18);
    std::printf("probe: background %d, default material %d, additive clone %d\n", background, plain, bright);
    EXPECT_NEAR(background, 64, 2);
    EXPECT_NEAR(plain, 128, 2);
    // Additive blending adds the grey picture to the clear colour: 128 + 64 = 192, where the
    // default material leaves 128.
    EXPECT_NEAR(bright, 128 + 64, 3);
    EXPECT_GT(bright, plain);

    // The fan: red where the script put its vertices, the clear colour beyond its radius.
    const uint32_t kRed = 0xff0000ffu;
    // The centre and four points 7 pixels from it, one in each direction.
    for (auto [x, y] : {std::pair{32, 46}, {39, 46}, {25, 46}, {32, 39}, {32, 53}})
        EXPECT_EQ(pixels.word(x, y), kRed) << x << ", " << y;
    // Four points 12 pixels from the centre must still match the corner. Comparing red alone is
    // enough, as the fan has 255 there and the background about 64.
    for (auto [x, y] : {std::pair{44, 46}, {20, 46}, {32, 34}, {32, 58}})
        EXPECT_EQ(pixels.at(x, y)[0], pixels.at(2, 2)[0]) << x << ", " << y;
    std::printf("probe: fan centre %08x, outside %08x\n", pixels.word(32, 46), pixels.word(44, 46));
}

}  // namespace
}  // namespace engine::testing
