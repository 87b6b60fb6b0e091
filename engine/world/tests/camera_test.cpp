// Camera components and their system: the projections and the view against
// hand-computed matrices, the screen mappings and their round trips, the blend
// between fixed steps and the snap of a teleport, the strategy hand-over, singular
// settings, the family rule, and the display scale the screen size is taken with.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "engine/foundation/device_info.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "engine/world/tests/camera_fixture.h"

namespace engine::hydra::testing {
namespace {

using V2 = Vector2<float>;
using V3 = Vector3<float>;

::testing::AssertionResult matches(const Matrix4& actual, const Matrix4& expected, float tolerance = 1e-5f) {
    for (int i = 0; i < 16; ++i) {
        if (std::fabs(actual.m[i] - expected.m[i]) > tolerance * std::max(1.0f, std::fabs(expected.m[i])))
            return ::testing::AssertionFailure() << "element " << i << " (row " << i % 4 << ", column " << i / 4
                                                 << ") is " << actual.m[i] << ", expected " << expected.m[i];
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult near(const V3& a, const V3& b, float tolerance = 1e-3f) {
    if (std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") is not (" << b.x << ", "
                                         << b.y << ", " << b.z << ")";
}

::testing::AssertionResult near(const V2& a, const V2& b, float tolerance = 1e-4f) {
    if (std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ") is not (" << b.x << ", " << b.y << ")";
}

// A column-major matrix from its elements given row by row.
Matrix4 rows(std::initializer_list<float> values) {
    Matrix4 m;
    int i = 0;
    for (float v : values) {
        m.m[4 * (i % 4) + i / 4] = v;
        ++i;
    }
    return m;
}

bool finite(const V3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

class WorldCameras : public CameraWorldTest {
protected:
    TransformComponent& transformOf(const Component* component) { return *component->getOwner()->getTransform(); }
    // One fixed step and the variable stages, without drawing.
    void step() { scene->tick(scene->getDt()); }
    static float viewX(const CameraComponent* camera) { return camera->getViewMatrix().m[12]; }
};

TEST_P(WorldCameras, ProjectionsMatchTheHandComputedMatrices) {
    OrthographicCameraComponent* ortho = this->ortho({}, {200, 100});
    EXPECT_EQ(ortho->clippingPlanes, (V2{500, -500}));
    ortho->clippingPlanes = {10, 50};
    EXPECT_TRUE(matches(ortho->getProjectionMatrix(), rows({0.01f, 0, 0, 0,      //
                                                            0, 0.02f, 0, 0,      //
                                                            0, 0, 0.05f, -1.5f,  //
                                                            0, 0, 0, 1})));

    // Defaults: 45 degrees, planes (10, 1000), the screen's proportions (320 x 480).
    auto* perspective = object("eye")->addComponent<PerspectiveCameraComponent>();
    EXPECT_EQ(perspective->fieldOfView, 45.0f);
    EXPECT_EQ(perspective->clippingPlanes, (V2{10, 1000}));
    EXPECT_FLOAT_EQ(perspective->getAspectRatio(), 320.0f / 480.0f);
    const float h = 10 * std::tan(22.5f * 3.14159265f / 180);
    EXPECT_TRUE(matches(perspective->getProjectionMatrix(), rows({20 / (2 * h * 320 / 480), 0, 0, 0,      //
                                                                  0, 20 / (2 * h), 0, 0,                  //
                                                                  0, 0, -1010.0f / 990, -20000.0f / 990,  //
                                                                  0, 0, -1, 0})));
    // 90 degrees, planes (1, 101), a set ratio of 2; a smaller viewport changes nothing.
    perspective->fieldOfView = 90;
    perspective->clippingPlanes = {1, 101};
    perspective->setAspectRatio(2);
    perspective->setViewportSize({10, 300});
    const Matrix4 expected = rows({0.5f, 0, 0, 0,         //
                                   0, 1, 0, 0,            //
                                   0, 0, -1.02f, -2.02f,  //
                                   0, 0, -1, 0});
    EXPECT_TRUE(matches(perspective->getProjectionMatrix(), expected));
    perspective->resetAspectRatio();
    EXPECT_FLOAT_EQ(perspective->getAspectRatio(), 320.0f / 480.0f);
}

// The view undoes the owner's world transform, before and after the system's blend.
TEST_P(WorldCameras, TheViewIsTheInverseOfTheOwnersWorldTransform) {
    OrthographicCameraComponent* camera = ortho({3, 4, 5});
    transformOf(camera).setEulerOrientation({0, 0, 3.14159265f / 2});
    const Matrix4 expected = rows({0, 1, 0, -4,  //
                                   -1, 0, 0, 3,  //
                                   0, 0, 1, -5,  //
                                   0, 0, 0, 1});
    EXPECT_TRUE(matches(camera->getViewMatrix(), expected));
    step();
    ASSERT_NE(camera->viewOverride, nullptr);
    EXPECT_TRUE(matches(camera->getViewMatrix(), expected));
}

TEST_P(WorldCameras, ScreenLocationsAndWorldPointsRoundTrip) {
    const V2 locations[] = {{0, 0}, {-0.2f, -0.1f}, {0.1f, 0.1f}, {-0.35f, 0.3f}};
    for (bool orthographic : {true, false}) {
        GameObject* holder = object("camera", {10, 20, 100});
        CameraComponent* camera =
            orthographic ? static_cast<CameraComponent*>(holder->addComponent<OrthographicCameraComponent>())
                         : holder->addComponent<PerspectiveCameraComponent>();
        if (orthographic) static_cast<OrthographicCameraComponent*>(camera)->worldSize = {320, 480};
        transformOf(camera).setEulerOrientation({0.1f, -0.2f, 0.3f});
        // The viewport covers screen x 40 to 200 and y 60 to 300 of 320 x 480.
        camera->viewportOffset = {40, 60};
        camera->setViewportSize({160, 240});
        for (const V2& p : locations) {
            SCOPED_TRACE(::testing::Message()
                         << (orthographic ? "orthographic" : "perspective") << " at " << p.x << ", " << p.y);
            const V3 world = camera->screenToWorld(p);
            EXPECT_TRUE(near(camera->worldToScreen(world), p));
            // A point on the near plane comes back from where it is shown.
            EXPECT_TRUE(near(camera->screenToWorld(camera->worldToScreen(world)), world));
        }
        holder->destroy();
    }
    // The viewport's corners.
    OrthographicCameraComponent* camera = ortho();
    camera->viewportOffset = {40, 60};
    camera->setViewportSize({160, 240});
    EXPECT_TRUE(near(camera->screenToViewport({-0.375f, -0.375f}), {0, 0}));
    EXPECT_TRUE(near(camera->screenToViewport({0.125f, 0.125f}), {1, 1}));
}

// A camera at the origin looking down -z maps the centre to the near plane's centre,
// and its rays start there and point into the screen.
TEST_P(WorldCameras, TheCentreIsOnTheNearPlaneAndRaysLeadIntoTheScreen) {
    auto* camera = object("eye")->addComponent<PerspectiveCameraComponent>();
    EXPECT_TRUE(near(camera->screenToWorld({0, 0}), {0, 0, -10}));
    const WorldRay centre = camera->screenToWorldRay({0, 0});
    EXPECT_TRUE(near(centre.origin, {0, 0, -10}));
    EXPECT_TRUE(near(centre.direction, {0, 0, -1}));
    const WorldRay corner = camera->screenToWorldRay({0.4f, -0.3f});
    EXPECT_NEAR(corner.direction.length(), 1.0f, 1e-5f);
    EXPECT_LT(corner.direction.z, 0);
    EXPECT_GT(corner.direction.x, 0);
    EXPECT_LT(corner.direction.y, 0);
}

// The drawn view and projection blend the last two fixed steps; a frame without a
// step blends again with its own fraction.
TEST_P(WorldCameras, TheDrawnCameraBlendsTheLastTwoFixedSteps) {
    OrthographicCameraComponent* camera = ortho({0, 0, 100}, {50, 50});
    step();
    transformOf(camera).local.position.x = 4;
    camera->worldSize = {100, 100};
    step();
    transformOf(camera).local.position.x = 8;
    camera->worldSize = {200, 200};
    step();
    const struct {
        float alpha;
        float x;
        float scale;
    } rows[] = {{0, 4, 0.02f}, {0.5f, 6, 0.015f}, {1, 8, 0.01f}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.alpha);
        cameras->variableTick(240, 0, row.alpha);
        EXPECT_NEAR(viewX(camera), -row.x, 1e-5f);
        EXPECT_NEAR(camera->getProjectionMatrix().m[0], row.scale, 1e-7f);
    }
    // Between a fixed step and the next blend the camera answers its current state.
    transformOf(camera).local.position.x = 50;
    cameras->fixedTick(1, scene->getDt());
    EXPECT_EQ(camera->viewOverride, nullptr);
    EXPECT_NEAR(viewX(camera), -50, 1e-5f);
    EXPECT_NEAR(camera->getProjectionMatrix().m[0], 0.01f, 1e-7f);
}

// A teleport jumps: the next blend, at any fraction, shows the new place only.
TEST_P(WorldCameras, ATeleportSnapsWithoutSmear) {
    OrthographicCameraComponent* camera = ortho({0, 0, 100});
    step();
    transformOf(camera).local.position.x = 10;
    step();
    transformOf(camera).teleport({100, 0, 100});
    for (float alpha : {0.0f, 0.5f, 1.0f}) {
        cameras->variableTick(240, 0, alpha);
        EXPECT_NEAR(viewX(camera), -100, 1e-4f) << alpha;
    }
    step();
    cameras->variableTick(240, 0, 0.5f);
    EXPECT_NEAR(viewX(camera), -100, 1e-4f);
}

// A strategy has one owner: the camera's own changes nothing, null and another
// camera's are refused, a free one replaces (and deletes) the previous one.
TEST_P(WorldCameras, SetRenderStrategyKeepsOneOwnerPerStrategy) {
    OrthographicCameraComponent* a = ortho();
    OrthographicCameraComponent* b = ortho();
    CameraRenderStrategy* own = a->getRenderStrategy();
    CameraRenderStrategy* other = b->getRenderStrategy();
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(DefaultCameraRenderStrategy::exactCast(own));
    EXPECT_EQ(own->getCamera(), a);
    EXPECT_EQ(own->getWorld(), scene);

    const struct {
        const char* name;
        CameraRenderStrategy* given;
        bool accepted;
    } rows[] = {{"its own", own, true}, {"null", nullptr, false}, {"another camera's", other, false}};
    for (const auto& row : rows) {
        EXPECT_EQ(a->setRenderStrategy(row.given), row.accepted) << row.name;
        EXPECT_EQ(a->getRenderStrategy(), own) << row.name;
        EXPECT_EQ(b->getRenderStrategy(), other) << row.name;
        EXPECT_EQ(other->getCamera(), b) << row.name;
    }
    auto* fresh = new MultipassCameraRenderStrategy();
    EXPECT_TRUE(a->setRenderStrategy(fresh));
    EXPECT_EQ(a->getRenderStrategy(), fresh);
    EXPECT_EQ(fresh->getCamera(), a);
    EXPECT_EQ(fresh->getWorld(), scene);
    // The old one is gone; drawing uses the new one (the sanitizers see any use of the old).
    fresh->addPass(MultipassCameraRenderStrategy::createDefaultPass());
    EXPECT_NE(frame().find("BindDefaultFramebuffer"), std::string::npos);
}

// Every attached camera is drawn in attachment order; a removed one is not.
TEST_P(WorldCameras, CamerasAreDrawnInAttachmentOrderUntilRemoved) {
    OrthographicCameraComponent* first = ortho();
    OrthographicCameraComponent* second = ortho();
    OrthographicCameraComponent* third = ortho();
    std::vector<renderer::Renderable*> list;
    cameras->collectRenderables(list);
    EXPECT_EQ(list, (std::vector<renderer::Renderable*>{first->getRenderStrategy(), second->getRenderStrategy(),
                                                        third->getRenderStrategy()}));
    second->destroy();
    list.clear();
    scene->collectRenderables(list);
    EXPECT_EQ(list, (std::vector<renderer::Renderable*>{first->getRenderStrategy(), third->getRenderStrategy()}));
    // The removed camera and its strategy go at the next flush.
    step();
    EXPECT_EQ(cameras->getRecords().size(), 2u);
}

// One camera per object: the same class again gives the camera back, the other
// class nothing.
TEST_P(WorldCameras, AnObjectHoldsOneCamera) {
    GameObject* holder = object("eye");
    auto* camera = holder->addComponent<PerspectiveCameraComponent>();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(holder->addComponent<PerspectiveCameraComponent>(), camera);
    EXPECT_EQ(holder->addComponent<OrthographicCameraComponent>(), nullptr);
    EXPECT_EQ(holder->getComponent<CameraComponent>(), camera);
    EXPECT_EQ(cameras->getRecords().size(), 1u);
}

// Singular settings give non-finite results, no crash, and frames still draw.
TEST_P(WorldCameras, SingularSettingsGiveNonFiniteResultsWithoutFailing) {
    const struct {
        const char* name;
        void (*setUp)(WorldCameras&, GameObject&);
    } rows[] = {
        {"a zero world size", [](WorldCameras&, GameObject& o) { o.addComponent<OrthographicCameraComponent>(); }},
        {"equal clipping planes",
         [](WorldCameras&, GameObject& o) {
             o.addComponent<PerspectiveCameraComponent>()->clippingPlanes = {10, 10};
         }},
        {"a zero scale",
         [](WorldCameras&, GameObject& o) {
             o.addComponent<OrthographicCameraComponent>()->worldSize = {320, 480};
             o.getTransform()->local.setScale({0, 0, 0});
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        GameObject* holder = object("camera", {0, 0, 100});
        row.setUp(*this, *holder);
        auto* camera = holder->getComponent<CameraComponent>();
        EXPECT_FALSE(finite(camera->screenToWorld({0.1f, 0.2f})));
        camera->screenToWorldRay({0.1f, 0.2f});
        camera->worldToScreen({1, 2, 3});
        frame();
        EXPECT_FALSE(finite(camera->screenToWorld({0.1f, 0.2f})));
        holder->destroy();
    }
}

WORLD_INSTANTIATE_POOL_MODES(WorldCameras);

// The screen size is the engine's points times the integer part of the device's
// display scale, read once per process; no scale, or one below 1, counts as 1.
struct ScaleRow {
    const char* name;
    std::optional<float> scale;
    std::optional<int> wholeScale;
    V2 screen;
};

class WorldCamerasDisplayScale : public lua::testing::LuaStateTest, public ::testing::WithParamInterface<ScaleRow> {
protected:
    void SetUp() override {
        installRenderResources();
        LuaStateTest::SetUp();
        previousRenderers = renderer::testing::RecordingRenderer::install();
        engine.initialize();
        engine.setScreenSize({480, 320});
        engine.created();
    }
    void TearDown() override {
        engine.destroy();
        renderer::testing::RecordingRenderer::uninstall(previousRenderers);
        LuaStateTest::TearDown();
    }

    Engine engine;
    std::pair<renderer::RendererFactory, renderer::RendererFactory> previousRenderers;
};

TEST_P(WorldCamerasDisplayScale, TheScreenIsThePointsTimesTheWholeScale) {
    const ScaleRow& row = GetParam();
    DeviceInfo& info = DeviceInfo::instance();
    if (row.scale) info.set("display.scale", *row.scale);
    if (row.wholeScale) info.set("display.scale", *row.wholeScale);
    auto* world = new BasicWorld();
    ASSERT_NE(ActorBase::spawn(engine.getRoot(), world), nullptr);
    auto* camera = world->createGameObject().get()->addComponent<PerspectiveCameraComponent>();
    EXPECT_EQ(camera->getScreenSize(), row.screen);
    EXPECT_EQ(camera->getViewportSize(), row.screen);
    EXPECT_FLOAT_EQ(camera->getAspectRatio(), 1.5f);
    // Read once: a later change of the key changes nothing.
    info.set("display.scale", 4.0f);
    EXPECT_EQ(camera->getScreenSize(), row.screen);
    camera->setScreenSize({10, 20});
    EXPECT_EQ(camera->getScreenSize(), (V2{10, 20}));
}

INSTANTIATE_TEST_SUITE_P(Scales, WorldCamerasDisplayScale,
                         ::testing::Values(ScaleRow{"two", 2.0f, std::nullopt, {960, 640}},
                                           ScaleRow{"one_and_a_half", 1.5f, std::nullopt, {480, 320}},
                                           ScaleRow{"three_as_a_whole_number", std::nullopt, 3, {1440, 960}},
                                           ScaleRow{"a_half", 0.5f, std::nullopt, {480, 320}},
                                           ScaleRow{"missing", std::nullopt, std::nullopt, {480, 320}}),
                         [](const ::testing::TestParamInfo<ScaleRow>& info) { return info.param.name; });

}  // namespace
}  // namespace engine::hydra::testing
