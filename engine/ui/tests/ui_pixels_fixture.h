#pragma once
// What the UI pixel tests share: whole engine frames on a headless ES 1.1 context,
// the fixed-function materials, the script state the actors call into, and a UI
// scene whose camera clears to blue, read back after each frame.
#include <gtest/gtest.h>

#include "engine/foundation/device_info.h"
#include "engine/foundation/testing/manual_clock.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "engine/opengl/fixed_function_material.h"
#include "engine/opengl/tests/es1_fixture.h"
#include "engine/renderer/material.h"
#include "engine/scene/engine.h"
#include "engine/ui/testing/ui_test_kit.h"

namespace engine::ui_testing {

// The clear colour of every pixel test's camera, as a pixel word.
inline constexpr uint32_t kBlueClear = 0x0000ffffu;

// The script state the engine's actors and windows call into.
using ScriptState = lua::testing::LuaStateScope;

class UiPixelsTest : public es1_tests::Es1Test {
protected:
    // Call from SetUp after Es1Test::SetUp (and any device keys of the test): a
    // screen of `screen` pixels and a UI camera of `world` units.
    void startEngine(const Vector2<int>& screen, const Vector2<float>& world) {
        size = screen;
        DeviceInfo::instance().set("display.scale", 1.0f);
        script.SetUp();
        renderer::defineMaterialPresets();
        OpenGLFixedFunctionMaterialLoader::instance().install();
        engine.initialize();
        engine.setScreenSize(screen);
        engine.created();
        ASSERT_TRUE(engine.getRenderer());
        scene = buildUiScene(engine, world);
        scene.camera->setClearColorOn(true);
        scene.camera->setClearColor({0, 0, 1, 1});
    }
    void TearDown() override {
        if (!IsSkipped()) {
            DeviceInfo::instance().set("platform.suspend.nukes_opengl_context", false);
            engine.destroy();
            script.TearDown();
        }
        Es1Test::TearDown();
    }
    // One engine frame, read back.
    gl::testing::Pixels frame() {
        clock.advance(1.0 / 60);
        engine.update();
        EXPECT_EQ(takeGLErrors(), "");
        return readPixels(0, 0, size.x, size.y);
    }

    ScriptState script;
    engine::testing::ManualClock clock{100.0};
    Engine engine;
    UiScene scene;
    Vector2<int> size;
};

}  // namespace engine::ui_testing
