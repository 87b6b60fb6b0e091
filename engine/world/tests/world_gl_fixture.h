#pragma once
// Worlds drawn through whole engine frames on live ES 1.1 and ES 2.0 contexts
// (the test's parameter), each with the renderer and built-ins the engine makes
// for it: a BasicWorld spawned under the engine's root, frames one fixed step of
// it long, read back. The ES 2.0 built-ins read their GLSL from the engine's data
// (ENGINE_DATA_DIR), copied to a scratch directory and served as "engine".

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/files/files.h"
#include "engine/foundation/test_hooks.h"
#include "engine/foundation/testing/manual_clock.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "engine/opengl/testing/gl_harness.h"
#include "engine/resources/resources.h"
#include "engine/scene/engine.h"
#include "engine/world/core/world.h"

namespace engine::hydra::testing {

class WorldGlTest : public gl::testing::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        if (IsSkipped()) return;
        char pattern[] = "/tmp/world_pixels_XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        dir = pattern;
        std::filesystem::copy(ENGINE_DATA_DIR, dir + "/engine", std::filesystem::copy_options::recursive);
        Files::Manifest manifest;
        manifest.schemes[0] = {"engine", dir + "/engine", "rw", false, {}};
        addSchemes(manifest);
        // After the script state's set-up, which mounts its own.
        script.SetUp();
        Files::instance().applyManifest(manifest);
        engine = std::make_unique<Engine>();
        engine->initialize();
        engine->setScreenSize({kSurfaceWidth, kSurfaceHeight});
        engine->created();
        ASSERT_NE(engine->getRenderer(), nullptr);
        scene = new BasicWorld();
        ASSERT_NE(ActorBase::spawn(engine->getRoot(), scene), nullptr);
    }
    void TearDown() override {
        if (engine) {
            beforeEngineGoes();
            engine.reset();
            script.TearDown();
        }
        Resources::get().unloadAll();
        Resources::get().runDeferred();
        engine::testing::resetProcessWideObjects();
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
        GlTest::TearDown();
    }
    // More schemes for the test's files.
    virtual void addSchemes(Files::Manifest& manifest) {}
    // Drops what the test holds of the engine's resources.
    virtual void beforeEngineGoes() {}

    // One engine frame, one fixed step of the world long, read back.
    gl::testing::Pixels frame() {
        clock.advance(scene->getDt());
        engine->update();
        EXPECT_EQ(takeGLErrors(), "");
        return readPixels(0, 0, kSurfaceWidth, kSurfaceHeight);
    }

    std::string dir;
    engine::testing::ManualClock clock;
    // The script state the world's objects call into.
    lua::testing::LuaStateScope script;
    std::unique_ptr<Engine> engine;
    BasicWorld* scene = nullptr;
};

}  // namespace engine::hydra::testing
