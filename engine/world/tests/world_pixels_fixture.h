#pragma once
// World scenes through whole engine frames on live ES 1.1 and ES 2.0 contexts,
// each with the renderer and built-ins the engine makes for it: a BasicWorld
// spawned under a running engine, an orthographic camera of one world unit per
// pixel of the 256 x 256 surface, sprites, and frames read back.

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
#include "engine/world/camera/camera_component.h"
#include "engine/world/camera/camera_render_strategy.h"
#include "engine/world/core/world.h"
#include "engine/world/render/render_component.h"
#include "engine/world/transform/transform_component.h"

namespace engine::hydra::testing {

class WorldPixelsTest : public gl::testing::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        if (IsSkipped()) return;
        // The ES 2.0 built-ins read their GLSL from the engine's data, served under "engine".
        char pattern[] = "/tmp/world_pixels_XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        dir = pattern;
        std::filesystem::copy(ENGINE_DATA_DIR, dir + "/engine", std::filesystem::copy_options::recursive);
        Files::Manifest manifest;
        manifest.schemes[0] = {"engine", dir + "/engine", "rw", false, {}};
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

    GameObject* object(const Vector3<float>& position, uint32_t layers = 1) {
        GameObject* made = scene->createGameObject().get();
        made->setLayers(layers);
        made->getTransform()->local.position = position;
        return made;
    }
    // One unit per pixel over the whole surface, looking down -z from z 100.
    OrthographicCameraComponent* camera() {
        auto* made = object({0, 0, 100})->addComponent<OrthographicCameraComponent>();
        made->worldSize = {float(kSurfaceWidth), float(kSurfaceHeight)};
        return made;
    }
    SpriteRenderComponent* sprite(const Vector3<float>& at, float size, const Color<float>& color,
                                  uint32_t layers = 1) {
        auto* made = object(at, layers)->addComponent<SpriteRenderComponent>();
        made->setScale({size, size, 1});
        made->color = color;
        return made;
    }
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
