/*
 * Turns the transforms of camera objects into view and projection matrices and smooths them
 * between fixed steps. The system samples each attached camera into its record after a step,
 * blends the last two samples every frame and points the camera's overrides at the blend. The
 * getters prefer those overrides, so drawing and the screen conversions use the same smoothed
 * matrices. Sampling goes through the same getters, so it depends on fixedTick having cleared the
 * overrides first; otherwise the old blend would be sampled again.
 */
#include "engine/world/camera/camera_component.h"

#include <cmath>
#include <new>

#include "engine/foundation/device_info.h"
#include "engine/foundation/test_hooks.h"
#include "engine/scene/engine.h"
#include "engine/world/camera/camera_render_strategy.h"
#include "engine/world/core/game_object.h"
#include "engine/world/core/stages.h"
#include "engine/world/core/world.h"
#include "engine/world/transform/transform_component.h"

WORLD_CLASS_IMPL(engine::hydra::CameraComponent, engine::hydra::Component)
WORLD_CLASS_IMPL(engine::hydra::PerspectiveCameraComponent, engine::hydra::CameraComponent)
WORLD_CLASS_IMPL(engine::hydra::OrthographicCameraComponent, engine::hydra::CameraComponent)
WORLD_CLASS_IMPL(engine::hydra::CameraComponentSystem, engine::hydra::ComponentSystem)

namespace engine::hydra {
namespace {

// pi / 360 as a float: half the angle, in radians.
constexpr float kHalfDegreeInRadians = 0.008726646f;

// The integer part of "display.scale", read on first use; 0 until then.
int s_displayScale = 0;

#if ENGINE_TESTING
// Registered during static initialization; after a reset the next displayScale call reads the
// device info again, so one test's scale does not reach the next.
struct ResetHook {
    ResetHook() {
        engine::testing::addResetHook("hydra::CameraComponent display scale", [] { s_displayScale = 0; });
    }
} s_resetHook;
#endif

// A scale below 1 (or none) counts as 1: a camera never gets a zero screen from it.
int displayScale() {
    if (s_displayScale == 0) {
        const DeviceInfo& info = DeviceInfo::instance();
        std::optional<float> scale = info.getFloat("display.scale");
        if (!scale) {
            if (std::optional<int> whole = info.getInt("display.scale")) scale = static_cast<float>(*whole);
        }
        // The range is checked before the cast because converting NaN or a float too large for int
        // is undefined. 2.6 gives 2, and 0.5 gives 1. The result is at least 1, so 0 can go on
        // meaning "not read yet".
        s_displayScale =
            scale && std::isfinite(*scale) && *scale >= 1.0f && *scale < 65536.0f ? static_cast<int>(*scale) : 1;
    }
    return s_displayScale;
}

// m × (x, y, z, w), column-major.
void transformColumn(float out[4], const Matrix4& m, const float v[4]) {
    // out and v must be different arrays: each row still reads all of v after earlier rows have
    // been written.
    for (int r = 0; r < 4; ++r) out[r] = m.m[r] * v[0] + m.m[4 + r] * v[1] + m.m[8 + r] * v[2] + m.m[12 + r] * v[3];
}

// m × (x, y, z, 1) divided by its own w.
Vector3<float> unproject(const Matrix4& m, float x, float y, float z) {
    const float p[4] = {x, y, z, 1.0f};
    float q[4];
    transformColumn(q, m, p);
    return {q[0] / q[3], q[1] / q[3], q[2] / q[3]};
}

// The owner's world transform, its transform made first when it has none.
const Transform& ownerWorld(const CameraComponent& camera) {
    static const Transform s_identity;
    GameObject* owner = camera.getOwner();
    if (!owner) return s_identity;
    TransformComponent* transform = owner->getTransform();
    return transform ? transform->getWorldTransform() : s_identity;
}

// The inverse of a transform's matrix, column-major, with the last row (0, 0, 0, 1).
Matrix4 inverseColumns(const Transform& transform) {
    // Works on a copy, since inverse() changes the transform in place and the caller still needs
    // the blended one.
    Transform inverse = transform;
    inverse.inverse();
    Matrix4 rows;
    inverse.getMatrix(rows);
    return transposed(rows);
}

void collectCameraRenderables(World& world, std::vector<renderer::Renderable*>& list) {
    if (auto* cameras = world.getComponentSystem<CameraComponentSystem>()) cameras->collectRenderables(list);
}

// The comma expression performs both registrations while static objects are initialized; the bool
// exists only to give them an initializer to run in.
const bool s_slots = (setDefaultSystemClass(DefaultSystem::Camera, &CameraComponentSystem::s_classInfo),
                      setWorldRenderableCollector(&collectCameraRenderables), true);

}  // namespace

// Applied to a column vector, the product acts with b first and a second, so projection × view
// takes a world point through the view. The result is built in a local, so it may be assigned back
// to either argument.
Matrix4 columnProduct(const Matrix4& a, const Matrix4& b) {
    Matrix4 out;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            out.m[4 * c + r] = a.m[r] * b.m[4 * c] + a.m[4 + r] * b.m[4 * c + 1] + a.m[8 + r] * b.m[4 * c + 2] +
                               a.m[12 + r] * b.m[4 * c + 3];
    return out;
}

// Swaps the two layouts: the element at 3 goes to 12 and the one at 12 goes to 3, which moves a
// translation between the last row and the last column.
Matrix4 transposed(const Matrix4& m) {
    Matrix4 out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out.m[4 * c + r] = m.m[4 * r + c];
    return out;
}

// --- CameraComponent -----------------------------------------------------------------

void CameraComponent::registerMessageHandlers(MessageHandlerList& records) {
    addMessageHandler<&CameraComponent::onTransformTeleported>(records);
}

CameraComponent::CameraComponent() = default;

CameraComponent::~CameraComponent() { delete renderStrategy; }

CameraComponentSystem* CameraComponent::getCameraSystem() const { return CameraComponentSystem::fastCast(getSystem()); }

void CameraComponent::attached(class_base* initialData) {
    Component::attached(initialData);
    if (World* world = getWorld()) gameEngine = world->getEngine();
    // Installed before the camera joins the list, so a listed camera has something to draw with.
    // Attaching again replaces a strategy set earlier with a new default one.
    setRenderStrategy(new DefaultCameraRenderStrategy());
    // A camera some other system made has no record: it is never drawn.
    if (CameraComponentSystem* cameras = getCameraSystem()) cameras->addCamera(*this);
}

void CameraComponent::detached() {
    if (CameraComponentSystem* cameras = getCameraSystem()) cameras->removeCamera(*this);
    Component::detached();
}

bool CameraComponent::setRenderStrategy(CameraRenderStrategy* strategy) {
    // Tested before the ownership check, which would refuse the camera's own strategy because its
    // camera is already set. After a refusal the caller still owns the strategy it passed.
    if (strategy == renderStrategy) return strategy != nullptr;
    if (!strategy || strategy->camera) return false;
    delete renderStrategy;
    renderStrategy = strategy;
    strategy->world = getWorld();
    strategy->camera = this;
    return true;
}

bool CameraComponent::onTransformTeleported(const TransformTeleportedMessage&) {
    if (CameraComponentSystem* cameras = getCameraSystem()) cameras->snapTransforms(*this);
    return false;
}

Vector2<float> CameraComponent::getScreenSize() const {
    if (screenSize) return *screenSize;
    if (!gameEngine) return {0, 0};
    const Vector2<int>& points = gameEngine->getScreenSize();
    // The scale applies only to the engine's size: 1024 × 768 points at scale 2 give 2048 × 1536,
    // while a size from setScreenSize is returned as it is.
    const int scale = displayScale();
    return {static_cast<float>(points.x * scale), static_cast<float>(points.y * scale)};
}

Vector2<float> CameraComponent::getViewportSize() const { return viewportSize ? *viewportSize : getScreenSize(); }

Matrix4 CameraComponent::getProjectionMatrix() const {
    return projectionOverride ? *projectionOverride : computeProjectionMatrix();
}

Matrix4 CameraComponent::getViewMatrix() const {
    if (viewOverride) return *viewOverride;
    Matrix4 world;
    ownerWorld(*this).getMatrix(world);
    // The general inverse by cofactors; the inverse of the transpose is the
    // transpose of the inverse.
    Matrix4::inverse(world);
    return transposed(world);
}

Matrix4 CameraComponent::inverseViewProjection() const {
    Matrix4 m = columnProduct(getProjectionMatrix(), getViewMatrix());
    // The inverse reads this column-major matrix as its transpose and returns the transposed
    // inverse, which is the wanted inverse when read by columns again. Unlike in getViewMatrix, no
    // transposed() call is needed.
    Matrix4::inverse(m);
    return m;
}

Vector2<float> CameraComponent::screenToViewport(const Vector2<float>& location) const {
    const Vector2<float> s = getScreenSize();
    const Vector2<float> v = getViewportSize();
    // With a screen 1000 wide and a viewport 400 wide at offset 100, location -0.2 is pixel 300
    // and gives (300 - 100) / 400 = 0.5. Locations outside the viewport give values below 0 or
    // above 1; nothing is clamped.
    return {(s.x * (location.x + 0.5f) - viewportOffset.x) / v.x, (s.y * (location.y + 0.5f) - viewportOffset.y) / v.y};
}

Vector3<float> CameraComponent::screenToWorld(const Vector2<float>& location) const {
    const Vector2<float> uv = screenToViewport(location);
    // Viewport 0 to 1 becomes clip -1 to 1, and depth -1 is the near plane.
    return unproject(inverseViewProjection(), 2 * uv.x - 1, 2 * uv.y - 1, -1);
}

WorldRay CameraComponent::screenToWorldRay(const Vector2<float>& location) const {
    const Matrix4 m = inverseViewProjection();
    const Vector2<float> uv = screenToViewport(location);
    const float x = 2 * uv.x - 1;
    const float y = 2 * uv.y - 1;
    const Vector3<float> nearPoint = unproject(m, x, y, -1);
    // Depth 0 is the middle of clip space, not of the distance: with perspective planes 10 and
    // 1000 it lies about 19.8 in front of the camera. With the default orthographic planes the ray
    // starts at view z 500 and passes z 0.
    const Vector3<float> middle = unproject(m, x, y, 0);
    Vector3<float> direction = middle - nearPoint;
    direction = direction / direction.length();
    return {nearPoint, direction};
}

Vector2<float> CameraComponent::worldToScreen(const Vector3<float>& point) const {
    const Matrix4 m = columnProduct(getProjectionMatrix(), getViewMatrix());
    const float p[4] = {point.x, point.y, point.z, 1.0f};
    float c[4];
    transformColumn(c, m, p);
    // Under perspective c[3] is minus the view-space z, so a point behind the camera divides by a
    // negative number and comes out mirrored, and one at the camera's own depth divides by zero.
    const float nx = c[0] / c[3];
    const float ny = c[1] / c[3];
    const Vector2<float> s = getScreenSize();
    const Vector2<float> v = getViewportSize();
    // Undoes screenToViewport: for the same 1000, 400 and 100, clip x 0 gives 0.2 + 0.1 - 0.5 =
    // -0.2.
    return {(0.5f * nx + 0.5f) * v.x / s.x + viewportOffset.x / s.x - 0.5f,
            (0.5f * ny + 0.5f) * v.y / s.y + viewportOffset.y / s.y - 0.5f};
}

// --- Perspective and orthographic ----------------------------------------------------

PerspectiveCameraComponent::PerspectiveCameraComponent() { clippingPlanes = {10.0f, 1000.0f}; }

float PerspectiveCameraComponent::getAspectRatio() const {
    if (aspectRatio) return *aspectRatio;
    const Vector2<float> screen = getScreenSize();
    return screen.x / screen.y;
}

Matrix4 PerspectiveCameraComponent::computeProjectionMatrix() const {
    const float n = clippingPlanes.x;
    const float f = clippingPlanes.y;
    // Half the height of the near plane. For 45 degrees and near 10 it is about 4.14, so m[5] is
    // 20 / 8.28, about 2.41. The near value cancels out there, so moving the plane does not change
    // the zoom.
    const float h = n * std::tan(fieldOfView * kHalfDegreeInRadians);
    const float height = 2 * h;
    const float width = 2 * getAspectRatio() * h;
    Matrix4 m;
    m.m[0] = 2 * n / width;
    m.m[5] = 2 * n / height;
    // With planes 10 and 1000, view z -10 ends at depth -1 and z -1000 at depth 1 after the
    // division by w, which m[11] sets to -z. The elements not written here, m[15] among them, must
    // start at zero.
    m.m[10] = -(n + f) / (f - n);
    m.m[11] = -1;
    m.m[14] = n * (-2 * f) / (f - n);
    return m;
}

OrthographicCameraComponent::OrthographicCameraComponent() { clippingPlanes = {500.0f, -500.0f}; }

Matrix4 OrthographicCameraComponent::computeProjectionMatrix() const {
    const float n = clippingPlanes.x;
    const float f = clippingPlanes.y;
    Matrix4 m;
    m.m[0] = 2 / worldSize.x;
    m.m[5] = 2 / worldSize.y;
    // With the default planes this is -0.002, so view z 500 maps to depth -1 and -500 to 1. m[15]
    // keeps w at 1, so size does not change with distance.
    m.m[10] = 2 / (f - n);
    m.m[14] = -(f + n) / (f - n);
    m.m[15] = 1;
    return m;
}

// --- CameraComponentSystem -----------------------------------------------------------

void CameraComponentSystem::getUpdateStages(std::vector<UpdateStage>& stages) {
    stages.push_back({stages::kStepStart, 100});
    stages.push_back({stages::kInterpolate, 100});
}

void CameraComponentSystem::getHandledComponentTypes(std::vector<const casting::class_info*>& types) {
    types.push_back(&PerspectiveCameraComponent::s_classInfo);
    types.push_back(&OrthographicCameraComponent::s_classInfo);
}

Component* CameraComponentSystem::createComponent(const casting::class_info& cls) {
    if (!context) return nullptr;
    Component* component = createPooledComponent(context->pool, cls, kRecordSize);
    if (!component) return nullptr;
    // The pool call leaves kRecordSize bytes in front of the component, and the record is
    // constructed there by hand. It has to exist before attached() runs, because addCamera stores
    // its address.
    CameraRecord* record = new (reinterpret_cast<char*>(component) - kRecordSize) CameraRecord();
    record->interpolatedView = Matrix4::identity();
    return component;
}

void CameraComponentSystem::destroyComponent(Component* component) {
    // Placement new needs this explicit destructor call, made while the block still exists. The
    // camera must have left the records list by now, or the list would point into freed memory.
    // The size passed to the pool matches the one used at creation.
    recordOf(*static_cast<CameraComponent*>(component))->~CameraRecord();
    destroyPooledComponent(context->pool, component, kRecordSize);
}

// Takes only cameras made by createComponent, as recordOf merely steps back kRecordSize bytes
// without checking.
void CameraComponentSystem::addCamera(CameraComponent& camera) { records.push_back(recordOf(camera)); }

void CameraComponentSystem::removeCamera(CameraComponent& camera) {
    CameraRecord* record = recordOf(camera);
    for (auto it = records.begin(); it != records.end(); ++it) {
        if (*it == record) {
            // Erasing in place keeps the other cameras in drawing order. The loop ends here
            // because erase invalidates the iterator; a camera that is not listed changes nothing.
            records.erase(it);
            return;
        }
    }
}

void CameraComponentSystem::snapTransforms(CameraComponent& camera) {
    CameraRecord* record = recordOf(camera);
    // If the owner jumps from x 0 to x 100, both samples become 100, so no frame shows the camera
    // partway. The projection samples are left alone and go on blending.
    record->previousTransform = record->currentTransform = ownerWorld(camera);
}

void CameraComponentSystem::collectRenderables(std::vector<renderer::Renderable*>& list) const {
    for (const CameraRecord* record : records)
        if (CameraRenderStrategy* strategy = cameraOf(*record)->getRenderStrategy()) list.push_back(strategy);
}

void CameraComponentSystem::fixedTick(uint32_t stage, float) {
    if (stage != stages::kStepStart) return;
    // A flag, not a count: several fixed steps before one drawn frame still shift the samples
    // once, in variableTick.
    stepped = true;
    for (CameraRecord* record : records) {
        CameraComponent* camera = cameraOf(*record);
        camera->viewOverride = nullptr;
        camera->projectionOverride = nullptr;
    }
}

void CameraComponentSystem::start(CameraRecord& record) {
    const CameraComponent& camera = *cameraOf(record);
    record.previousTransform = record.currentTransform = ownerWorld(camera);
    record.previousProjection = record.currentProjection = camera.getProjectionMatrix();
}

void CameraComponentSystem::variableTick(uint32_t stage, float, float alpha) {
    if (stage != stages::kInterpolate) return;
    // No overrides have been set before this first pass, so start() reads computed matrices. Later
    // frames without a fixed step skip both branches and blend the same two samples with a new
    // alpha.
    if (!started) {
        for (CameraRecord* record : records) start(*record);
        started = true;
    } else if (stepped) {
        for (CameraRecord* record : records) {
            const CameraComponent& camera = *cameraOf(*record);
            record->previousTransform = record->currentTransform;
            record->currentTransform = ownerWorld(camera);
            record->previousProjection = record->currentProjection;
            record->currentProjection = camera.getProjectionMatrix();
            // A camera that joined since the last frame has no earlier sample, so the current one
            // serves as both ends of the blend.
            if (record->resetPending) {
                record->previousTransform = record->currentTransform;
                record->previousProjection = record->currentProjection;
                record->resetPending = false;
            }
        }
    }
    interpolate(alpha);
    stepped = false;
}

void CameraComponentSystem::interpolate(float alpha) {
    for (CameraRecord* record : records) {
        CameraComponent* camera = cameraOf(*record);
        // Catches a new camera in a frame without a fixed step, when the branch above did not
        // sample it. On the very first frame it repeats start() with the same result and clears
        // the flag.
        if (record->resetPending) {
            start(*record);
            record->resetPending = false;
        }
        Transform blended;
        Transform::interpolate(record->previousTransform, blended, record->currentTransform, alpha);
        // The transforms are blended first and inverted afterwards; mixing two view matrices
        // element by element would distort the rotation between them.
        record->interpolatedView = inverseColumns(blended);
        // The projection is mixed element by element: from 1 to 2 at alpha 0.25 gives 1.25.
        for (int i = 0; i < 16; ++i)
            record->interpolatedProjection.m[i] =
                (1 - alpha) * record->previousProjection.m[i] + alpha * record->currentProjection.m[i];
        // The overrides point into the record, which shares the camera's block, so they stay valid
        // as long as the camera exists.
        camera->viewOverride = &record->interpolatedView;
        camera->projectionOverride = &record->interpolatedProjection;
    }
}

}  // namespace engine::hydra
