#pragma once
// What the camera tests share: a BasicWorld (in the pool mode of the test's
// parameter) spawned under a running engine with a 320 x 480 point screen and the
// recording renderer, its render components and render targets served without GL,
// frames of exactly one fixed step, and each frame's command stream as text.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/testing/manual_clock.h"
#include "engine/renderer/render_stream.h"
#include "engine/renderer/testing/recording_renderer.h"
#include "engine/scene/engine.h"
#include "engine/world/camera/camera_component.h"
#include "engine/world/camera/camera_render_strategy.h"
#include "engine/world/render/render_component.h"
#include "engine/world/render/render_component_system.h"
#include "engine/world/testing/render_resources.h"
#include "engine/world/testing/world_test_kit.h"
#include "engine/world/transform/transform_component.h"

namespace engine::hydra::testing {

class CameraWorldTest : public WorldTest {
protected:
    void SetUp() override {
        installRenderResources();
        installRenderTargets();
        WorldTest::SetUp();
        previousRenderers = renderer::testing::RecordingRenderer::install();
        engine.initialize();
        engine.setScreenSize({320, 480});
        engine.created();
        scene = new BasicWorld();
        ASSERT_NE(ActorBase::spawn(engine.getRoot(), scene), nullptr);
        cameras = scene->getComponentSystem<CameraComponentSystem>();
        ASSERT_NE(cameras, nullptr);
    }
    void TearDown() override {
        engine.destroy();
        renderer::testing::RecordingRenderer::uninstall(previousRenderers);
        WorldTest::TearDown();
    }

    // A new object of the scene at `position` on `layers`.
    GameObject* object(const std::string& label, const Vector3<float>& position = {}, uint32_t layers = 1) {
        GameObject* made = scene->createGameObject().get();
        made->setLabel(label);
        made->setLayers(layers);
        made->getTransform()->local.position = position;
        return made;
    }
    SpriteRenderComponent* sprite(const std::string& label, const Vector3<float>& position = {}, uint32_t layers = 1) {
        return object(label, position, layers)->addComponent<SpriteRenderComponent>();
    }
    // A camera at `position` looking down -z over `worldSize` world units.
    OrthographicCameraComponent* ortho(const Vector3<float>& position = {0, 0, 100},
                                       const Vector2<float>& worldSize = {320, 480}) {
        auto* camera = object("camera", position)->addComponent<OrthographicCameraComponent>();
        camera->worldSize = worldSize;
        return camera;
    }
    // One engine frame, one fixed step of the scene long; answers its command stream.
    std::string frame() {
        clock.advance(scene->getDt());
        engine.update();
        auto* recorder = renderer::testing::RecordingRenderer::current();
        if (!recorder || recorder->frames.empty()) return "";
        const std::vector<uint8_t>& bytes = recorder->frames.back().bytes;
        return renderer::formatRenderStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }

    engine::testing::ManualClock clock;
    Engine engine;
    std::pair<renderer::RendererFactory, renderer::RendererFactory> previousRenderers;
    BasicWorld* scene = nullptr;
    CameraComponentSystem* cameras = nullptr;
};

// The first word of every line: the opcodes of a stream, in order.
inline std::vector<std::string> opcodes(const std::string& stream) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < stream.size()) {
        const size_t end = stream.find('\n', at);
        const std::string line = stream.substr(at, end - at);
        out.push_back(line.substr(0, line.find(' ')));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

}  // namespace engine::hydra::testing
