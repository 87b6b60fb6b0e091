#pragma once
// What the render tests share: a world (in the pool mode of the test's parameter)
// whose render components find their builtin resources without GL, objects with
// sprites, frames of exactly one fixed step, and the context of a camera pass.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/renderer/camera_matrices.h"
#include "engine/world/render/default_render_sub_system.h"
#include "engine/world/render/render_component_system.h"
#include "engine/world/testing/render_resources.h"
#include "engine/world/testing/world_test_kit.h"
#include "engine/world/transform/transform_component.h"

namespace engine::hydra::testing {

class RenderWorldTest : public WorldTest {
protected:
    void SetUp() override {
        installRenderResources();
        WorldTest::SetUp();
        render = world->getComponentSystem<RenderComponentSystem>();
        ASSERT_NE(render, nullptr);
    }

    // A new object at `position` on `layers` with a sprite.
    SpriteRenderComponent* sprite(const std::string& label, const Vector3<float>& position = {}, uint32_t layers = 1) {
        GameObject* object = makeObject(label);
        object->setLayers(layers);
        object->getTransform()->local.position = position;
        return object->addComponent<SpriteRenderComponent>();
    }
    static TransformComponent& transformOf(const Component* component) {
        return *component->getOwner()->getTransform();
    }
    // One frame, exactly one fixed step long: the world's first frame or one more
    // step, then the variable stages at alpha 0.
    void step(int count = 1) {
        for (int i = 0; i < count; ++i) world->tick(world->getDt());
    }
    DefaultRenderComponentSubSystem& defaults() {
        return *static_cast<DefaultRenderComponentSubSystem*>(render->getDefaultSubSystem());
    }

    // A camera at `position` looking down -z with +y up: its view matrix moves the
    // world the other way.
    static CameraRenderContext camera(const Vector3<float>& position = {0, 0, 10}) {
        CameraRenderContext context;
        Matrix4 view = Matrix4::identity();
        view.m[3] = -position.x;
        view.m[7] = -position.y;
        view.m[11] = -position.z;
        context.set(Matrix4::identity(), view, {320, 480});
        return context;
    }
    std::vector<RenderItem*> collect(const CameraRenderContext& context = camera(), float alpha = 0) {
        std::vector<RenderItem*> items;
        render->collectRenderItems(items, context, alpha);
        return items;
    }

    RenderComponentSystem* render = nullptr;
};

}  // namespace engine::hydra::testing
