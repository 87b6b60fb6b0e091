/*
 * Checks cameras without a GL context: their matrices, the conversions between screen and world,
 * registration with a game, collection for drawing, and the set-up of a texture to render into.
 * The base fixture starts an engine with one game under its root, and the helpers spawn cameras
 * that show that game. The conversion and matrix cases read results straight from a camera, while
 * the draw-order case runs engine frames and searches the text of the batch the recording renderer
 * received. The texture cases add a loader that hands out a counting target, so a needless rebuild
 * or reload shows up as a wrong count. Display scale lives in a process-wide object, so the
 * fixture sets it before the engine starts and puts it back afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/foundation/device_info.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_stream.h"
#include "engine/resources/resources.h"
#include "engine/scene/camera.h"
#include "engine/scene/input_event.h"
#include "engine/scene/tests/scene_fixture.h"

namespace engine::scene_test {
namespace {

using renderer::testing::RecordingRenderer;
using renderer::testing::TestRenderTarget;

// Serves "builtin://render_target" with targets that count their rebuilds.
class CountingTarget : public TestRenderTarget {
public:
    // The 9 is what the draw-order test later finds as "BindFramebuffer name=9" in the recorded
    // batch, so the two must change together.
    CountingTarget() : TestRenderTarget(9) {}
    // Counts the call, then lets the base do its work, so a test can tell a rebuild with unchanged
    // values from no rebuild at all.
    void create(const Vector2<int>& newSize, uint32_t newAttachments) override {
        ++creates;
        TestRenderTarget::create(newSize, newAttachments);
    }
    int creates = 0;
};

// Stands in for the real source of render targets. A new target is made on each load, so a camera
// that loaded twice would raise `loads` and end up with a different target from the one a test
// took first.
class TargetLoader : public ResourceLoader {
public:
    Result load(Resources&, const Lookup&, const URI&, const URI&, const ResourceOptions&) override {
        ++loads;
        last = std::make_shared<CountingTarget>();
        return {last, true};
    }
    // Shared with the camera that asked for it, so a test can still inspect the target after the
    // camera lets go. Null until the first load.
    std::shared_ptr<CountingTarget> last;
    int loads = 0;
};

// Compares each component by absolute difference, so the default of 1e-4 suits coordinates of the
// size used here, up to about ten units. Failures are non-fatal and the remaining components are
// still checked.
void expectNear(const Vector3<float>& actual, const Vector3<float>& expected, float tolerance = 1e-4f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Infinity fails as well as NaN, since a division by a zero extent can give either.
bool allFinite(const Matrix4& m) {
    for (float v : m.m)
        if (!std::isfinite(v)) return false;
    return true;
}

class SceneCamera : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        // Has to come before the engine starts and before a camera is created, because a new
        // camera derives its screen size from this value.
        DeviceInfo::instance().set("display.scale", 1.0f);
        start(engine);
        game = new Game;
        ActorBase::spawn(engine.getRoot(), game);
    }
    void TearDown() override {
        // One test changes the scale in the shared DeviceInfo; without this reset, its last value
        // would carry over into tests outside this fixture.
        DeviceInfo::instance().set("display.scale", 1.0f);
        SceneTest::TearDown();
    }

    // A camera under `parent` (the game by default) showing the game.
    template <class C>
    C* spawnCamera(ActorBase* parent = nullptr, const ActorSpawnInfo& info = {}) {
        // The scene is set after spawning and is the game even when `parent` is another actor. A
        // test about a missing or different scene therefore has to replace it itself.
        auto* camera = new C;
        ActorBase::spawn(parent ? parent : game, camera, info);
        camera->setScene(game);
        return camera;
    }

    // The camera of the conversion cases: world (20, 10), zoom 2, at (5, 0), a 100 x
    // 100 screen and viewport, clipping planes (1, 11).
    OrthographicCamera* conversionCamera() {
        // Zoom 2 halves the visible world from 20 x 10 to 10 x 5 units. Centred on (5, 0), the
        // screen shows x from 0 to 10 and y from -2.5 to 2.5, which is where the expected points
        // of the conversion tests come from.
        auto* camera = spawnCamera<OrthographicCamera>();
        camera->setWorldSize({20, 10});
        camera->setZoomFactor(2);
        camera->setLocation({5, 0, 0});
        camera->setScreenSize({100, 100});
        camera->setViewportSize({100, 100});
        camera->setClippingPlanes({1, 11});
        return camera;
    }

    Engine engine;
    Game* game = nullptr;
};

// The base screen is 320 x 480. Scale 2.0 gives 640 x 960, while 1.5 is cut to 1 and leaves 320 x
// 480. A viewport of zero size counts as not set and takes the screen size.
TEST_F(SceneCamera, CreatedTakesTheScreenSizeTimesTheIntegerPartOfTheDisplayScale) {
    struct Row {
        float scale;
        Vector2<float> viewport;
        Vector2<float> screen;
        Vector2<float> expectedViewport;
    };
    const Row rows[] = {
        {2.0f, {0, 0}, {640, 960}, {640, 960}},
        {1.5f, {0, 0}, {320, 480}, {320, 480}},
        // A viewport set before created stays.
        {2.0f, {100, 50}, {640, 960}, {100, 50}},
    };
    for (const Row& row : rows) {
        DeviceInfo::instance().set("display.scale", row.scale);
        // The steps of a spawn are done by hand here, because the viewport has to be set after
        // initialize and before created.
        auto* camera = new OrthographicCamera;
        camera->initialize();
        camera->setViewportSize(row.viewport);
        ASSERT_TRUE(camera->setParent(game));
        camera->created();
        EXPECT_EQ(camera->getScreenSize(), row.screen) << row.scale;
        EXPECT_EQ(camera->getViewportSize(), row.expectedViewport) << row.scale;
    }
}

// Pins the values a camera has when nobody configures it. Colour, depth and stencil clearing are
// off, so a camera draws over what is already there unless told otherwise.
TEST_F(SceneCamera, DefaultsAfterInitialize) {
    auto* ortho = spawnCamera<OrthographicCamera>();
    auto* perspective = spawnCamera<PerspectiveCamera>();
    EXPECT_EQ(ortho->getZoomFactor(), 1.0f);
    EXPECT_EQ(perspective->getZoomFactor(), 1.0f);
    EXPECT_EQ(perspective->getFov(), 45.0f);
    EXPECT_EQ(ortho->getClearColor(), (Color<float>{0, 0, 0, 1}));
    EXPECT_FALSE(ortho->getClearColorOn() || ortho->getClearDepthOn() || ortho->getClearStencilOn());
    EXPECT_FALSE(ortho->isScissorEnabled());
    EXPECT_EQ(ortho->getRenderFilter(), nullptr);
    EXPECT_FALSE(ortho->isRenderToTextureOn());
    ASSERT_NE(ortho->getRenderable(), nullptr);
    // The renderable points back at its camera, and the two exist as a pair from initialize until
    // destroy.
    EXPECT_EQ(ortho->getRenderable()->camera, ortho);
    EXPECT_EQ(std::string(ortho->getRenderable()->getClassInfo().name), "engine::CameraRenderable");
}

TEST_F(SceneCamera, OrthographicProjectionAndView) {
    auto* camera = conversionCamera();
    const Matrix4 p = camera->getProjectionMatrix();
    // Rows come first, with translation in the fourth column. x is 2/20 = 0.1 and y is 2/10 = 0.2.
    // Depth over planes 1 and 11 is 2/10 = 0.2 with offset -(11 + 1)/10 = -1.2. Zoom is absent,
    // since the orthographic camera applies it in the view matrix.
    const float expected[16] = {0.1f, 0, 0, 0, 0, 0.2f, 0, 0, 0, 0, 0.2f, -1.2f, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(p.m[i], expected[i]) << i;
    // Zoom 2 times the game's space seen from (5, 0).
    const Matrix4 v = camera->getViewMatrix();
    EXPECT_FLOAT_EQ(v.m[0], 2);
    EXPECT_FLOAT_EQ(v.m[5], 2);
    EXPECT_FLOAT_EQ(v.m[10], 1);
    // The camera's x of 5 is negated and then scaled by the zoom: -5 * 2 = -10. Depth is left
    // unscaled, as element 10 shows.
    EXPECT_FLOAT_EQ(v.m[3], -10);
    // Without a scene the view is the identity.
    camera->setScene(nullptr);
    const Matrix4 identity = Matrix4::identity();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(camera->getViewMatrix().m[i], identity.m[i]);
}

TEST_F(SceneCamera, OrthographicScreenToWorldAndCamera) {
    auto* camera = conversionCamera();
    struct Row {
        Vector2<float> screen;
        Vector3<float> world;
        Vector3<float> relative;
    };
    // Screen positions run from -0.5 to 0.5 with zero at the centre. For (0.25, -0.5), x is 5 +
    // 0.25 * 10 = 7.5 and y is -0.5 * 5 = -2.5. The third column is the same point less the
    // camera's location, and z is the near plane.
    const Row rows[] = {
        {{0, 0}, {5, 0, 1}, {0, 0, 1}},
        {{0.5f, 0.5f}, {10, 2.5f, 1}, {5, 2.5f, 1}},
        {{-0.5f, -0.5f}, {0, -2.5f, 1}, {-5, -2.5f, 1}},
        {{0.25f, -0.5f}, {7.5f, -2.5f, 1}, {2.5f, -2.5f, 1}},
    };
    std::vector<Vector2<float>> points;
    for (const Row& row : rows) {
        expectNear(camera->screenToWorld(row.screen), row.world);
        expectNear(camera->screenToCamera(row.screen), row.relative);
        points.push_back(row.screen);
        // The unprojection agrees with the fast path; worldToScreen undoes both.
        expectNear(camera->Camera::screenToWorld(row.screen), row.world);
        const Vector2<float> back = camera->worldToScreen(row.world);
        EXPECT_NEAR(back.x, row.screen.x, 1e-5f);
        EXPECT_NEAR(back.y, row.screen.y, 1e-5f);
    }
    // Starts with a stale entry on purpose: the batch form must replace the contents of the output
    // vector. Appending would give five points instead of four.
    std::vector<Vector3<float>> world{{9, 9, 9}};
    camera->screenToWorld(points, world);
    ASSERT_EQ(world.size(), points.size());
    for (size_t i = 0; i < points.size(); ++i) expectNear(world[i], rows[i].world);
    std::vector<Vector2<float>> screen;
    camera->worldToScreen(world, screen);
    ASSERT_EQ(screen.size(), points.size());
    EXPECT_NEAR(screen[1].x, 0.5f, 1e-5f);

    // A straight ray from the near-plane point.
    const Ray ray = camera->screenToRay({0.5f, 0.5f});
    expectNear(ray.origin, {10, 2.5f, 1});
    expectNear(ray.direction, {0, 0, -1});
}

// Setting a rotation, even one of zero angles, moves the camera from the direct arithmetic to the
// matrices, so both states are checked against the same points.
TEST_F(SceneCamera, RotatedOrthographicCameraUnprojects) {
    auto* camera = conversionCamera();
    // Set to zero angles: the same points through the matrices; screenToCamera
    // answers world positions once a rotation is set.
    camera->setRotation({0, 0, 0});
    expectNear(camera->screenToWorld({0.5f, 0.5f}), {10, 2.5f, 1});
    expectNear(camera->screenToCamera({0.5f, 0.5f}), {10, 2.5f, 1});
    // A quarter turn about z: the screen's right is the world's up.
    camera->setRotation({0, 0, 90});
    // With zoom 2 the visible square is 5 x 5 units. The right edge at 0.5 is then 2.5 units from
    // the centre, and the quarter turn puts that offset on y: (5, 0 + 2.5).
    camera->setWorldSize({10, 10});
    expectNear(camera->screenToWorld({0.5f, 0}), {5, 2.5f, 1});
    const Vector2<float> back = camera->worldToScreen({5, 2.5f, 1});
    EXPECT_NEAR(back.x, 0.5f, 1e-5f);
    EXPECT_NEAR(back.y, 0, 1e-5f);
    const Ray ray = camera->screenToRay({0, 0});
    expectNear(ray.origin, {5, 0, 1});
    expectNear(ray.direction, {0, 0, 1});
}

// At 90 degrees the half angle has tangent 1, so both scales are 1. With planes 1 and 3 the depth
// terms are -(3 + 1)/(3 - 1) = -2 and -2 * 3 * 1/(3 - 1) = -3. Unlike the orthographic case, zoom
// appears in this matrix, and 2 halves both scales.
TEST_F(SceneCamera, PerspectiveProjectionFollowsFovAndZoom) {
    auto* camera = spawnCamera<PerspectiveCamera>();
    camera->setWorldSize({100, 100});
    camera->setClippingPlanes({1, 3});
    camera->setFov(90);
    Matrix4 p = camera->getProjectionMatrix();
    EXPECT_NEAR(p.m[0], 1, 1e-6f);
    EXPECT_NEAR(p.m[5], 1, 1e-6f);
    EXPECT_FLOAT_EQ(p.m[10], -2);
    EXPECT_FLOAT_EQ(p.m[11], -3);
    EXPECT_FLOAT_EQ(p.m[14], -1);
    EXPECT_FLOAT_EQ(p.m[15], 0);
    camera->setZoomFactor(2);
    p = camera->getProjectionMatrix();
    EXPECT_NEAR(p.m[0], 0.5f, 1e-6f);
    EXPECT_NEAR(p.m[5], 0.5f, 1e-6f);
    // A wide world widens x only.
    camera->setZoomFactor(1);
    camera->setWorldSize({200, 100});
    p = camera->getProjectionMatrix();
    // The aspect is 200/100 = 2, so x becomes 1/2 while y keeps the scale set by the field of
    // view.
    EXPECT_NEAR(p.m[0], 0.5f, 1e-6f);
    EXPECT_NEAR(p.m[5], 1, 1e-6f);
}

TEST_F(SceneCamera, PerspectiveConversionsRoundTrip) {
    auto* camera = spawnCamera<PerspectiveCamera>();
    // Has the same 2:3 shape as the 320 x 480 screen, so the image is not stretched. The near
    // plane of 1 puts unprojected points at z = 10 - 1 = 9.
    camera->setWorldSize({640, 960});
    camera->setClippingPlanes({1, 100});
    camera->setLocation({3, 4, 10});
    EXPECT_EQ(camera->getScreenSize(), (Vector2<float>{320, 480}));
    // The screen centre lies on the axis, one unit in front of the camera.
    expectNear(camera->screenToWorld({0, 0}), {3, 4, 9});
    const Ray centre = camera->screenToRay({0, 0});
    expectNear(centre.origin, {3, 4, 9});
    expectNear(centre.direction, {0, 0, -1});
    for (const Vector2<float> p : {Vector2<float>{0.5f, 0.5f}, {-0.25f, 0.1f}, {0.4f, -0.5f}}) {
        const Vector3<float> world = camera->screenToWorld(p);
        EXPECT_NEAR(world.z, 9, 1e-4f);
        const Vector2<float> back = camera->worldToScreen(world);
        EXPECT_NEAR(back.x, p.x, 1e-4f);
        EXPECT_NEAR(back.y, p.y, 1e-4f);
        // Any point along the ray maps back to the same screen position.
        const Ray ray = camera->screenToRay(p);
        EXPECT_NEAR(ray.direction.length(), 1, 1e-5f);
        // The origin is on the near plane and 50 units more stays short of the far plane at 100,
        // so the point is one the camera can see.
        const Vector2<float> far = camera->worldToScreen(ray.origin + ray.direction * 50.0f);
        EXPECT_NEAR(far.x, p.x, 1e-4f);
        EXPECT_NEAR(far.y, p.y, 1e-4f);
    }
    // A viewport in the right half of the screen: the viewport's centre is the
    // screen's (0.25, 0), and viewportToRay measures across the viewport.
    camera->setViewportOffset({160, 0});
    // The viewport spans pixels 160 to 320, with its centre at 240, which is 240/320 - 0.5 = 0.25
    // on the screen. Its upper right corner is also the screen's corner, so (0.5, 0.5) means the
    // same point in both measures.
    camera->setViewportSize({160, 480});
    expectNear(camera->screenToRay({0.25f, 0}).direction, {0, 0, -1});
    expectNear(camera->viewportToRay({0, 0}).direction, {0, 0, -1});
    const Vector2<float> corner = camera->worldToScreen(camera->viewportToRay({0.5f, 0.5f}).origin);
    EXPECT_NEAR(corner.x, 0.5f, 1e-4f);
    EXPECT_NEAR(corner.y, 0.5f, 1e-4f);
}

// Settings that would divide by zero must not reach the matrices: the camera goes on answering
// with the last good projection and logs the problem once.
TEST_F(SceneCamera, DegenerateSettingsKeepThePreviousMatrices) {
    struct Row {
        const char* name;
        bool perspective;
        Vector2<float> world;
        Vector2<float> planes;
    };
    const Row rows[] = {
        {"ortho zero world", false, {0, 0}, {1, 10}},
        {"ortho zero height", false, {10, 0}, {1, 10}},
        {"ortho near equals far", false, {10, 10}, {5, 5}},
        {"perspective zero world", true, {0, 0}, {1, 10}},
        {"perspective near equals far", true, {10, 10}, {5, 5}},
        {"perspective zero near", true, {10, 10}, {0, 10}},
    };
    for (const Row& row : rows) {
        Camera* camera = row.perspective ? static_cast<Camera*>(spawnCamera<PerspectiveCamera>())
                                         : static_cast<Camera*>(spawnCamera<OrthographicCamera>());
        camera->setWorldSize({10, 10});
        camera->setClippingPlanes({1, 10});
        // Read before the bad settings go in, so the camera has a valid projection to fall back on
        // and the test has a copy to compare with.
        const Matrix4 good = camera->getProjectionMatrix();
        camera->setWorldSize(row.world);
        camera->setClippingPlanes(row.planes);
        testing::LogCapture log;
        // Reading three times shows that the kept matrix is stable and that the error is logged
        // once for the bad settings, not once per read.
        for (int i = 0; i < 3; ++i) {
            const Matrix4 kept = camera->getProjectionMatrix();
            for (int k = 0; k < 16; ++k) EXPECT_EQ(kept.m[k], good.m[k]) << row.name;
        }
        EXPECT_EQ(log.count("Camera::getProjectionMatrix - ERROR"), 1u) << row.name << log.joined();
        const Vector3<float> world = camera->screenToWorld({0.3f, 0.2f});
        EXPECT_TRUE(std::isfinite(world.x) && std::isfinite(world.y) && std::isfinite(world.z)) << row.name;
    }
    // A camera never given a size gives the identity, not NaN.
    auto* fresh = spawnCamera<OrthographicCamera>();
    EXPECT_TRUE(allFinite(fresh->getProjectionMatrix()));
}

// Conversions relate the viewport to the screen, so a zero in either could divide by zero. Only
// finiteness is required here, not particular values. The {100, 0} case covers a viewport with
// just one empty side.
TEST_F(SceneCamera, ZeroViewportOrScreenGivesFiniteConversions) {
    auto* camera = conversionCamera();
    for (const Vector2<float> viewport : {Vector2<float>{0, 0}, {100, 0}}) {
        camera->setViewportSize(viewport);
        camera->setScreenSize({0, 0});
        for (const Vector2<float> p : {Vector2<float>{0, 0}, {0.5f, -0.5f}}) {
            const Vector3<float> world = camera->screenToWorld(p);
            EXPECT_TRUE(std::isfinite(world.x) && std::isfinite(world.y) && std::isfinite(world.z));
            // The qualified call skips the orthographic override, so the general route through the
            // matrices is tested with the same empty sizes.
            const Vector3<float> unprojected = camera->Camera::screenToWorld(p);
            EXPECT_TRUE(std::isfinite(unprojected.x) && std::isfinite(unprojected.y));
            const Vector2<float> screen = camera->worldToScreen({1, 2, 3});
            EXPECT_TRUE(std::isfinite(screen.x) && std::isfinite(screen.y));
        }
    }
    // A zero zoom shrinks the visible rectangle to the camera's location.
    camera->setViewportSize({100, 100});
    camera->setScreenSize({100, 100});
    camera->setZoomFactor(0);
    expectNear(camera->screenToWorld({0.5f, 0.5f}), {5, 0, 1});
}

// A camera looks up through its parents for a game, so one placed in a plain group still registers
// with the game above that group. Changing the camera's own parent takes it out of the old list
// and enters it in the new one.
TEST_F(SceneCamera, RegistersWithTheNearestGameAndFollowsMoves) {
    auto* camera = spawnCamera<OrthographicCamera>();
    EXPECT_THAT(game->getCameras(), ::testing::ElementsAre(camera));
    auto* other = new Game;
    ActorBase::spawn(engine.getRoot(), other);
    auto* group = new ActorBase;
    ActorBase::spawn(other, group);
    ASSERT_TRUE(camera->setParent(group));
    EXPECT_TRUE(game->getCameras().empty());
    EXPECT_THAT(other->getCameras(), ::testing::ElementsAre(camera));
    // Detached: in no game.
    ASSERT_TRUE(camera->setParent(nullptr));
    EXPECT_TRUE(other->getCameras().empty());
    ASSERT_TRUE(camera->setParent(game));
    EXPECT_THAT(game->getCameras(), ::testing::ElementsAre(camera));

    // Destroy unregisters and frees the renderable once; a second destroy does nothing.
    camera->destroy();
    EXPECT_TRUE(game->getCameras().empty());
    EXPECT_EQ(camera->getRenderable(), nullptr);
    EXPECT_EQ(camera->updateRenderable(), nullptr);
    camera->destroy();
    // Reparenting still succeeds after destroy but must not register the camera again; otherwise a
    // game would list a camera with no renderable.
    ASSERT_TRUE(camera->setParent(other));
    EXPECT_TRUE(other->getCameras().empty());
}

TEST_F(SceneCamera, ADeletedCameraLeavesItsGameAndADeletedGameLeavesNoDanglingRegistration) {
    auto* inner = new Game;
    ActorBase::spawn(game, inner);
    auto* camera = spawnCamera<OrthographicCamera>(inner);
    EXPECT_THAT(inner->getCameras(), ::testing::ElementsAre(camera));
    // Moving an ancestor leaves the camera entered where it was; deleting that game
    // first must not leave the camera pointing at it.
    auto* holder = new ActorBase;
    ActorBase::spawn(game, holder);
    auto* wrapper = new ActorBase;
    ActorBase::spawn(inner, wrapper);
    auto* moved = spawnCamera<OrthographicCamera>(wrapper);
    // Only the wrapper's parent changes, so `moved` stays registered with `inner` although it now
    // sits under `game`. This sets up the case in which a game goes away before a camera that it
    // still lists.
    ASSERT_TRUE(wrapper->setParent(holder));
    inner->destroy();
    // The update is what frees the destroyed game. `moved` survives because it is no longer below
    // it, and destroying it next would touch freed memory if it still held on to that game.
    engine.update();
    EXPECT_FALSE(moved->isDestroyed());
    moved->destroy();
    engine.update();
    EXPECT_TRUE(game->getCameras().empty());
}

// Covers two ways of losing a scene: the camera's tick notices a destroyed one, and getScene
// answers null for one that was freed without a tick in between.
TEST_F(SceneCamera, ADestroyedSceneIsDroppedAndADeletedOneReadsNull) {
    auto* scene = new ActorBase;
    ActorBase::spawn(game, scene);
    auto* camera = spawnCamera<OrthographicCamera>();
    camera->setScene(scene);
    camera->setWorldSize({10, 10});
    camera->setClippingPlanes({-1, 1});
    std::vector<renderer::Renderable*> list;
    game->collectRenderables(list);
    EXPECT_EQ(list.size(), 1u);
    scene->destroy();
    // The camera's own tick drops it; then the camera is not collected.
    engine.update();
    EXPECT_EQ(camera->getScene(), nullptr);
    list.clear();
    game->collectRenderables(list);
    EXPECT_TRUE(list.empty());

    // Deleted behind the camera's back (after its tick): read as no scene.
    auto* late = new ActorBase;
    ActorBase::spawn(game, late);
    camera->setScene(late);
    late->destroy();
    // Frees the actor directly instead of running a frame, so the camera gets no tick in which to
    // drop the scene first.
    purgeDestroyed(game);
    EXPECT_EQ(camera->getScene(), nullptr);
}

// Each of the two rejected cameras fails for one reason only, being hidden or having no scene, so
// a missing check points to its own case.
TEST_F(SceneCamera, CollectedOnlyWhenVisibleWithAScene) {
    auto* shown = spawnCamera<OrthographicCamera>();
    auto* hidden = spawnCamera<OrthographicCamera>();
    hidden->setHidden(true);
    auto* empty = spawnCamera<OrthographicCamera>();
    empty->setScene(nullptr);
    shown->setRenderPriority(7);
    shown->setClearColorOn(true);
    std::vector<renderer::Renderable*> list;
    game->collectRenderables(list);
    ASSERT_THAT(list, ::testing::ElementsAre(shown->getRenderable()));
    // Priority and clearing were set on the camera, and nobody called updateRenderable here, so
    // these lines also show that collecting brings the renderable up to date.
    EXPECT_EQ(list[0]->renderPriority, 7);
    EXPECT_TRUE(list[0]->coversWholeScreen());
}

class SceneCameraTarget : public SceneCamera {
protected:
    void SetUp() override {
        SceneCamera::SetUp();
        // Has to be in place before a test turns rendering to texture on, because the camera loads
        // its target inside that call.
        Resources::get().registerBuiltinLoader("render_target", &loader, 50);
    }
    TargetLoader loader;
};

// Walks one camera through its settings and counts rebuilds. A rebuild replaces what the target
// holds, so it should follow from a real change and not from repeating a setting.
TEST_F(SceneCameraTarget, RenderToTextureLoadsAndConfiguresOnce) {
    auto* camera = spawnCamera<OrthographicCamera>();
    camera->setViewportSize({128, 64});
    camera->setRenderToTextureOn(true);
    ASSERT_TRUE(camera->isRenderToTextureOn());
    ASSERT_EQ(loader.loads, 1);
    CountingTarget* target = loader.last.get();
    EXPECT_EQ(camera->getRenderToTextureTarget().get(), target);
    EXPECT_EQ(target->creates, 1);
    EXPECT_EQ(target->size, (Vector2<int>{128, 64}));
    // Not clearing colour: the opaque colour kind only.
    EXPECT_EQ(target->attachments, 1u << 0);
    // On again keeps the target; the renderable follows the camera.
    camera->setRenderToTextureOn(true);
    EXPECT_EQ(loader.loads, 1);
    EXPECT_EQ(camera->updateRenderable()->renderTarget.get(), target);
    EXPECT_EQ(camera->getRenderToTextureInstance(), nullptr);

    // Setters reconfigure only when what the target depends on changes.
    struct Step {
        const char* what;
        std::function<void()> change;
        int creates;
        uint32_t attachments;
    };
    // The steps build on each other, so their order matters and the counts are running totals that
    // start at 1. Bit 0 stands for opaque colour, bit 1 for depth and bit 2 for stencil. A size of
    // 64.9 is cut to 64. Alpha 0.5 with colour clearing on drops bit 0, and alpha 1 brings it
    // back, while changing only red rebuilds nothing.
    const Step steps[] = {
        {"same viewport",
         [&] {
             camera->setViewportSize({128, 64});
         },
         1, 1u << 0},
        {"new viewport",
         [&] {
             camera->setViewportSize({64.9f, 32});
         },
         2, 1u << 0},
        {"clear colour on, alpha 1", [&] { camera->setClearColorOn(true); }, 3, 1u << 0},
        {"red only",
         [&] {
             camera->setClearColor({1, 0, 0, 1});
         },
         3, 1u << 0},
        {"alpha 0.5",
         [&] {
             camera->setClearColor({1, 0, 0, 0.5f});
         },
         4, 0},
        {"depth", [&] { camera->setClearDepthOn(true); }, 5, 1u << 1},
        {"depth again", [&] { camera->setClearDepthOn(true); }, 5, 1u << 1},
        {"stencil", [&] { camera->setClearStencilOn(true); }, 6, (1u << 1) | (1u << 2)},
        {"alpha 1",
         [&] {
             camera->setClearColor({1, 0, 0, 1});
         },
         7, (1u << 0) | (1u << 1) | (1u << 2)},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(target->creates, step.creates) << step.what;
        EXPECT_EQ(target->attachments, step.attachments) << step.what;
    }
    EXPECT_EQ(target->size, (Vector2<int>{64, 32}));

    // Off: back to the screen; a target set directly is not configured.
    camera->setRenderToTextureOn(false);
    EXPECT_FALSE(camera->isRenderToTextureOn());
    EXPECT_EQ(camera->updateRenderable()->renderTarget, nullptr);
    auto own = std::make_shared<CountingTarget>();
    camera->setRenderToTextureTarget(own);
    EXPECT_EQ(own->creates, 0);
    camera->setRenderToTextureOn(true);
    // Turning the texture on uses a target that is already set and does not ask the loader, so the
    // load count stays at 1.
    EXPECT_EQ(camera->getRenderToTextureTarget(), own);
    EXPECT_EQ(loader.loads, 1);
}

TEST_F(SceneCameraTarget, ATargetTurnedOnBeforeCreatedIsBuiltAtTheScreenSize) {
    auto* camera = new OrthographicCamera;
    // Called before initialize and created, when the viewport is still zero. The target is loaded
    // at once and built at 0 x 0, to be rebuilt when the real size is known.
    camera->setRenderToTextureOn(true);
    ASSERT_TRUE(loader.last);
    EXPECT_EQ(loader.last->size, (Vector2<int>{0, 0}));
    // Initialize keeps the target; created sizes the viewport and rebuilds it.
    ActorBase::spawn(game, camera);
    EXPECT_EQ(camera->getRenderToTextureTarget(), loader.last);
    EXPECT_EQ(loader.last->size, (Vector2<int>{320, 480}));
}

// Uses the plain fixture, which registers no loader for render targets. The failed load is logged
// and the camera stays in its on-screen state instead of being on with no target.
TEST_F(SceneCamera, RenderToTextureWithoutALoaderStaysOnScreen) {
    auto* camera = spawnCamera<OrthographicCamera>();
    testing::LogCapture log;
    camera->setRenderToTextureOn(true);
    EXPECT_FALSE(camera->isRenderToTextureOn());
    EXPECT_TRUE(log.contains("Camera::setRenderToTextureOn - Unable to load 'builtin://render_target'"))
        << log.joined();
}

// Compared exactly, without a tolerance, because the event is expected to give the camera's own
// answer and not a second calculation. With no camera the location is the origin.
TEST_F(SceneCamera, InputEventLocationIsTheCamerasScreenToWorld) {
    auto* camera = conversionCamera();
    input::TouchEvent touch;
    for (const Vector2<float> p : {Vector2<float>{0, 0}, {0.5f, 0.5f}, {-0.3f, 0.1f}}) {
        touch.location = p;
        const Vector3<float> expected = camera->screenToWorld(p);
        const Vector3<float> actual = touch.getLocation(camera);
        EXPECT_EQ(actual, expected);
    }
    touch.location = {0.5f, 0.5f};
    expectNear(touch.getLocation(camera), {10, 2.5f, 1});
    EXPECT_EQ(touch.getLocation(nullptr), (Vector3<float>{0, 0, 0}));
}

// Renders a frame and answers the pretty-printed batch the renderer got.
std::string lastFrame() {
    // Needs at least one frame to have been drawn, since back() on an empty list is undefined. The
    // result is a separate string, so it stays valid when later frames are recorded.
    const RecordingRenderer::Frame& frame = RecordingRenderer::current()->frames.back();
    return renderer::formatRenderStream(frame.bytes.data(), static_cast<uint32_t>(frame.bytes.size()));
}

// The viewport offsets 1 and 2 serve as labels that tell the two screen cameras apart in the text.
// `low` is spawned first and `texture` has the lowest priority, so neither spawn order nor
// priority alone would give the expected sequence.
TEST_F(SceneCameraTarget, TextureCamerasDrawFirstThenScreenCamerasByPriority) {
    auto* low = spawnCamera<OrthographicCamera>();
    low->setViewportOffset({1, 0});
    low->setRenderPriority(1);
    auto* high = spawnCamera<OrthographicCamera>();
    high->setViewportOffset({2, 0});
    high->setRenderPriority(5);
    auto* texture = spawnCamera<OrthographicCamera>();
    texture->setRenderPriority(-3);
    texture->setRenderToTextureOn(true);
    texture->setViewportSize({128, 128});
    engine.update();
    const std::string text = lastFrame();
    // Searching for both lines as one string also checks that the viewport is set directly after
    // the target is bound.
    const size_t target = text.find("BindFramebuffer name=9\nViewport x=0 y=0 width=128 height=128");
    const size_t first = text.find("Viewport x=2 y=0 width=320 height=480");
    const size_t second = text.find("Viewport x=1 y=0 width=320 height=480");
    // The positions must be known to exist before they are compared: npos is the largest size_t,
    // so a missing entry on the right of EXPECT_LT would pass.
    ASSERT_NE(target, std::string::npos) << text;
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(target, first);
    // Higher priority draws earlier; the later one ends on top.
    EXPECT_LT(first, second);
    EXPECT_TRUE(loader.last->rendered);

    // A screen camera that clears the screen hides those before it.
    low->setClearColorOn(true);
    // `low` draws last among the screen cameras, so its clear would wipe what `high` drew. The
    // renderer is therefore expected to leave `high` out of the batch, and its x=2 viewport
    // disappears from the text.
    engine.update();
    const std::string covered = lastFrame();
    EXPECT_EQ(covered.find("Viewport x=2 y=0"), std::string::npos) << covered;
    EXPECT_NE(covered.find("Viewport x=1 y=0"), std::string::npos) << covered;
}

}  // namespace
}  // namespace engine::scene_test
