#pragma once
// A running engine for scripts: the recording renderer, a manual clock, the
// engine as the global "engine" and its root game as "root".

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/bindings/lua_conventions.h"
#include "engine/foundation/testing/manual_clock.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "engine/renderer/testing/recording_renderer.h"
#include "engine/scene/engine.h"
#include "engine/scene/game.h"

namespace engine::testing {

class LuaSceneTest : public lua::testing::LuaStateTest {
protected:
    void SetUp() override {
        LuaStateTest::SetUp();
        previousRenderers = renderer::testing::RecordingRenderer::install();
        engine.initialize();
        engine.setScreenSize({320, 480});
        engine.created();
        qvlb::pushBound(L, &engine, false);
        lua_setglobal(L, "engine");
        qvlb::pushBound(L, engine.getRoot(), false);
        lua_setglobal(L, "root");
    }
    void TearDown() override {
        engine.destroy();
        renderer::testing::RecordingRenderer::uninstall(previousRenderers);
        LuaStateTest::TearDown();
    }
    // A plain actor under the root, bound to scripts as the global "scene".
    ActorBase* spawnScene() {
        auto* scene = new ActorBase;
        ActorBase::spawn(engine.getRoot(), scene);
        qvlb::pushBound(L, scene, false);
        lua_setglobal(L, "scene");
        return scene;
    }
    // The number a global holds (0 for none).
    double number(const char* global) {
        lua_getglobal(L, global);
        const double value = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return value;
    }
    void frames(int count) {
        for (int i = 0; i < count; ++i) {
            clock.advance(1.0 / 60);
            engine.update();
        }
    }
    // Defines nest(n, build): runs `build` (which nests a tree one level deeper at
    // each call) up to n times under pcall; answers how many calls went through and
    // the error that stopped them ("" when none did).
    void defineNest() {
        run(R"lua(
            function nest(n, build)
                local made = 0
                local ok, err = pcall(function()
                    for i = 1, n do build(i); made = i end
                end)
                return made, (not ok) and err or ""
            end
        )lua");
    }
    // Each chunk fails with an error that ends in its message.
    void expectErrors(const std::vector<std::pair<const char*, const char*>>& rows) {
        for (const auto& [chunk, message] : rows) EXPECT_THAT(errorOf(chunk), ::testing::EndsWith(message)) << chunk;
    }

    ManualClock clock;
    Engine engine;
    std::pair<renderer::RendererFactory, renderer::RendererFactory> previousRenderers;
};

}  // namespace engine::testing
