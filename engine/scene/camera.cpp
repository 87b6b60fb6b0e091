/*
 * Turns a camera actor's sizes, clipping planes, zoom and scene into projection and view matrices,
 * and uses them to convert points between screen, viewport and world. Setters that affect an
 * off-screen target rebuild it through configureRenderTarget, which does nothing while rendering
 * to texture is off. A camera registers with its enclosing game when created and again when that
 * game changes; its CameraRenderable passes it to the engine's batch generator. Both matrices go
 * through keepFinite, so unusable sizes leave the last finite one in use. Picking inverts
 * projection times view, except that an orthographic camera without rotation works from a plain
 * rectangle.
 */
#include "engine/scene/camera.h"

#include <cmath>

#include "engine/foundation/device_info.h"
#include "engine/foundation/log.h"
#include "engine/renderer/camera_matrices.h"
#include "engine/resources/gpu_resources.h"
#include "engine/resources/resources.h"
#include "engine/scene/actor_render_batch_generator.h"
#include "engine/scene/engine.h"
#include "engine/scene/game.h"

ENGINE_CLASS_IMPL(engine::CameraRenderable, engine::renderer::Renderable)
ENGINE_CLASS_IMPL(engine::Camera, engine::ActorBase)
ENGINE_CLASS_IMPL(engine::OrthographicCamera, engine::Camera)
ENGINE_CLASS_IMPL(engine::PerspectiveCamera, engine::Camera)

namespace engine {

namespace {

// One NaN or infinity among the elements is enough to refuse the matrix; this is how divisions by
// zero in the projection code are caught.
bool allFinite(const Matrix4& m) {
    for (float v : m.m)
        if (!std::isfinite(v)) return false;
    return true;
}

// 0 over a zero divisor: a camera not sized yet maps everything to its edge or
// centre instead of to infinity.
float safeDivide(float a, float b) { return b != 0.0f ? a / b : 0.0f; }

// Column vectors are used, so b acts on a point first and a second.
Matrix4 product(const Matrix4& a, const Matrix4& b) {
    Matrix4 r;
    Matrix4::multiply(r, a, b);
    return r;
}

// q = m × (x, y, z, 1) divided by its w; false when w is 0 or the result not finite.
bool project(const Matrix4& m, float x, float y, float z, Vector3<float>& out) {
    const float p[4] = {x, y, z, 1.0f};
    float q[4];
    Matrix4::transform(q, m, p);
    if (q[3] == 0.0f) return false;
    out = {q[0] / q[3], q[1] / q[3], q[2] / q[3]};
    return std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z);
}

// Unprojects two depths under the same device point, -1 on the near plane and 0 beyond it, and
// takes the direction between them. If either fails, the result is a default Ray.
Ray rayThrough(const Matrix4& inverse, float x, float y) {
    Vector3<float> nearPoint, middle;
    if (!project(inverse, x, y, -1.0f, nearPoint) || !project(inverse, x, y, 0.0f, middle)) return {};
    Vector3<float> direction = middle - nearPoint;
    direction.normalize();
    return {nearPoint, direction};
}

}  // namespace

// ---- CameraRenderable ----

void CameraRenderable::render(Engine& engine, RenderBatch& batch) {
    // Without a generator the camera draws nothing.
    if (ActorRenderBatchGenerator* generator = engine.getActorBatchGenerator()) generator->generate(batch, camera);
}

// ---- Camera ----

Camera::~Camera() { unregister(); }

// Zero sizes mean "not set yet": created() fills in the screen and viewport from them. The fields
// are assigned directly, so no render target is configured here.
void Camera::initialize() {
    ActorBase::initialize();
    scene = ActorRef();
    renderable = std::make_unique<CameraRenderable>(this);
    viewportOffset = viewportSize = screenSize = worldSize = clippingPlanes = {0, 0};
    clearColorOn = clearDepthOn = scissorEnabled = clearStencilOn = false;
    clearColor = {0, 0, 0, 1};
    renderFilter.reset();
    renderPriority = 0;
}

void Camera::created() {
    ActorBase::created();
    // Only a size of zero on both axes counts as unset; a size given before creation is kept.
    // Without an engine it stays zero, which safeDivide tolerates.
    if (screenSize.x == 0 && screenSize.y == 0) {
        if (Engine* engine = getEngine()) {
            const DeviceInfo& info = DeviceInfo::instance();
            std::optional<float> scale = info.getFloat("display.scale");
            if (!scale) {
                if (std::optional<int> whole = info.getInt("display.scale")) scale = static_cast<float>(*whole);
            }
            // The integer part; an absent or unusable scale counts as 1, so the
            // camera never ends up with a zero screen.
            int factor = scale && std::isfinite(*scale) ? static_cast<int>(*scale) : 1;
            // A scale of 2.75 gives factor 2, while 0.5 truncates to 0 and is raised to 1. With
            // factor 2, a 540 by 960 engine screen becomes 1080 by 1920.
            if (factor < 1) factor = 1;
            const Vector2<int>& size = engine->getScreenSize();
            screenSize = {static_cast<float>(size.x * factor), static_cast<float>(size.y * factor)};
        }
    }
    // Through the setter: a target turned on before now is rebuilt at the real size.
    if (viewportSize.x == 0 && viewportSize.y == 0) setViewportSize(screenSize);
    registerWith(findGame());
}

// The flag is set before anything is torn down, so a second call returns at once and registerWith
// refuses to enter the camera in a game again while ActorBase::destroy runs.
void Camera::destroy() {
    if (cameraDestroyed || isDestroyed()) return;
    cameraDestroyed = true;
    unregister();
    renderFilter.reset();
    renderable.reset();
    ActorBase::destroy();
}

void Camera::tick(float dt) {
    ActorBase::tick(dt);
    // Lets go of a destroyed scene, after which getViewMatrix falls back to identity instead of
    // relating the camera to a dead actor.
    if (ActorBase* actor = scene.get(); actor && actor->isDestroyed()) scene = ActorRef();
}

void Camera::enclosingGameChanged() {
    registerWith(findGame());
    ActorBase::enclosingGameChanged();
}

// Moving to another game, or to none, leaves the old one first. With an unchanged game the
// unregister is skipped, but registerCamera is still called.
void Camera::registerWith(Game* game) {
    if (cameraDestroyed || isDestroyed()) return;
    if (registeredGame.get() != game) unregister();
    if (!game) return;
    game->registerCamera(this);
    registeredGame = ActorRef(game);
}

// Works from the remembered game, not findGame(), because by now the camera may sit under a
// different game than the one that holds it.
void Camera::unregister() {
    if (Game* game = Game::fastCast(registeredGame.get())) game->unregisterCamera(this);
    registeredGame = ActorRef();
}

void Camera::setViewportSize(const Vector2<float>& size) {
    if (size == viewportSize) return;
    viewportSize = size;
    configureRenderTarget();
}

void Camera::setClearColorOn(bool on) {
    if (on == clearColorOn) return;
    clearColorOn = on;
    configureRenderTarget();
}

void Camera::setClearColor(const Color<float>& color) {
    // Of the clear colour, only alpha influences which buffers the target gets, so a change of
    // red, green or blue needs no rebuild.
    const bool alphaChanged = color.a != clearColor.a;
    clearColor = color;
    if (alphaChanged) configureRenderTarget();
}

void Camera::setClearDepthOn(bool on) {
    if (on == clearDepthOn) return;
    clearDepthOn = on;
    configureRenderTarget();
}

void Camera::setClearStencilOn(bool on) {
    if (on == clearStencilOn) return;
    clearStencilOn = on;
    configureRenderTarget();
}

// Turning it on twice keeps the existing target. When loading fails, renderTarget stays null and
// the camera goes on drawing to the screen.
void Camera::setRenderToTextureOn(bool on) {
    if (!on) {
        renderTarget.reset();
        return;
    }
    if (renderTarget) return;
    const URI& uri = RenderTarget::builtinUri();
    std::shared_ptr<RenderTarget> target = RenderTarget::fastCastShared(Resources::get().load(uri));
    if (!target) {
        dbg::print("Camera::setRenderToTextureOn - Unable to load '%s'; camera %d keeps drawing to the screen",
                   uri.toString().c_str(), getId());
        return;
    }
    // Must be stored before configuring, since configureRenderTarget works on the member and
    // returns early when it is null.
    renderTarget = std::move(target);
    configureRenderTarget();
}

std::shared_ptr<TextureResource> Camera::getRenderToTextureInstance() const {
    return renderTarget ? renderTarget->getTextureResource() : nullptr;
}

void Camera::configureRenderTarget() {
    if (!renderTarget) return;
    // Buffer kind k is bit (1 << k): 0 opaque colour, 1 depth, 2 stencil. The colour
    // buffer needs no alpha unless the clear leaves some transparency.
    uint32_t kinds = 0;
    // Clearing depth and an opaque colour gives 2 | 1 = 3. Clearing depth, stencil and a colour of
    // alpha 0.5 gives 2 | 4 = 6, with the opaque bit left out.
    if (clearDepthOn) kinds |= 1u << 1;
    if (!clearColorOn || clearColor.a >= 1.0f) kinds |= 1u << 0;
    if (clearStencilOn) kinds |= 1u << 2;
    renderTarget->create({renderer::truncateToInt(viewportSize.x), renderer::truncateToInt(viewportSize.y)}, kinds);
}

// Copies the current settings into the renderable at each call, so the renderable is only as fresh
// as the last call. Returns null once destroy() has released it.
CameraRenderable* Camera::updateRenderable() {
    if (!renderable) return nullptr;
    renderable->renderTarget = renderTarget;
    renderable->renderPriority = renderPriority;
    // With the scissor on, the clear can be confined to part of the screen, so it does not count
    // as covering it.
    renderable->clearsWholeScreen = clearColorOn && !scissorEnabled;
    return renderable.get();
}

// The reported flag limits logging to one message per run of bad matrices; the next finite one
// clears it, so a later failure is logged again. Projection and view have separate flags and
// separate last values, so one failing does not disturb the other.
Matrix4 Camera::keepFinite(const Matrix4& fresh, Matrix4& last, bool& reported, const char* what) const {
    if (allFinite(fresh)) {
        last = fresh;
        reported = false;
        return fresh;
    }
    if (!reported) {
        dbg::print(
            "Camera::%s - ERROR - camera %d: world size (%g, %g), clipping planes (%g, %g) or the scene's "
            "transform give no finite matrix; the previous one is kept",
            what, getId(), worldSize.x, worldSize.y, clippingPlanes.x, clippingPlanes.y);
        reported = true;
    }
    return last;
}

Matrix4 Camera::keepProjection(const Matrix4& fresh) const {
    return keepFinite(fresh, lastProjection, projectionReported, "getProjectionMatrix");
}

Matrix4 Camera::keepView(const Matrix4& fresh) const {
    return keepFinite(fresh, lastView, viewReported, "getViewMatrix");
}

Matrix4 Camera::sceneToCamera() const {
    ActorBase* actor = scene.get();
    if (!actor) return Matrix4::identity();
    return ActorBase::getRelativeTransform(actor, const_cast<Camera*>(this));
}

// The inverse takes device coordinates back to the scene's space. A false result means out holds
// something non-finite and must not be used.
bool Camera::inverseViewProjection(Matrix4& out) const {
    out = product(getProjectionMatrix(), getViewMatrix());
    Matrix4::inverse(out);
    return allFinite(out);
}

// Screen coordinates run from -0.5 to 0.5 with 0 at the centre; device coordinates run from -1 to
// 1 across the viewport. On an 800 wide screen with a 400 wide viewport at offset 0, x = -0.25 is
// pixel 200, fraction 0.5, device 0.
Vector2<float> Camera::screenToDevice(const Vector2<float>& screen) const {
    const float fx = safeDivide(screenSize.x * (screen.x + 0.5f) - viewportOffset.x, viewportSize.x);
    const float fy = safeDivide(screenSize.y * (screen.y + 0.5f) - viewportOffset.y, viewportSize.y);
    return {2.0f * fx - 1.0f, 2.0f * fy - 1.0f};
}

Vector3<float> Camera::screenToCamera(const Vector2<float>& screen) const { return screenToWorld(screen); }

// Gives the point on the near plane. A failed inversion or projection yields the zero vector,
// which a caller cannot tell from a real hit at the origin.
Vector3<float> Camera::screenToWorld(const Vector2<float>& screen) const {
    Matrix4 inverse;
    if (!inverseViewProjection(inverse)) return {};
    const Vector2<float> device = screenToDevice(screen);
    Vector3<float> out;
    return project(inverse, device.x, device.y, -1.0f, out) ? out : Vector3<float>{};
}

void Camera::screenToWorld(const std::vector<Vector2<float>>& screen, std::vector<Vector3<float>>& world) const {
    world.resize(screen.size());
    for (size_t i = 0; i < screen.size(); ++i) world[i] = screenToWorld(screen[i]);
}

Ray Camera::screenToRay(const Vector2<float>& screen) const {
    Matrix4 inverse;
    if (!inverseViewProjection(inverse)) return {};
    const Vector2<float> device = screenToDevice(screen);
    return rayThrough(inverse, device.x, device.y);
}

// Viewport coordinates are already relative to the viewport, -0.5 to 0.5, so doubling reaches
// device range and neither offset nor screen size matters: 0.25 becomes 0.5.
Ray Camera::viewportToRay(const Vector2<float>& viewport) const {
    Matrix4 inverse;
    if (!inverseViewProjection(inverse)) return {};
    return rayThrough(inverse, 2.0f * viewport.x, 2.0f * viewport.y);
}

Vector2<float> Camera::worldToScreen(const Vector3<float>& world) const {
    Vector3<float> device;
    if (!project(product(getProjectionMatrix(), getViewMatrix()), world.x, world.y, world.z, device)) return {};
    // Undoes screenToDevice: with that same 400 wide viewport on an 800 wide screen, device 0
    // gives 0.5 * 0.5 + 0 - 0.5 = -0.25.
    return {(0.5f * device.x + 0.5f) * safeDivide(viewportSize.x, screenSize.x) +
                safeDivide(viewportOffset.x, screenSize.x) - 0.5f,
            (0.5f * device.y + 0.5f) * safeDivide(viewportSize.y, screenSize.y) +
                safeDivide(viewportOffset.y, screenSize.y) - 0.5f};
}

void Camera::worldToScreen(const std::vector<Vector3<float>>& world, std::vector<Vector2<float>>& screen) const {
    screen.resize(world.size());
    for (size_t i = 0; i < world.size(); ++i) screen[i] = worldToScreen(world[i]);
}

// ---- OrthographicCamera ----

void OrthographicCamera::initialize() {
    Camera::initialize();
    zoomFactor = 1.0f;
}

// The clipping planes are z coordinates in camera space, not distances: z = n maps to -1 and z = f
// to 1. A zero world size or equal planes divide by zero, and keepProjection then returns the
// previous matrix.
Matrix4 OrthographicCamera::getProjectionMatrix() const {
    const Vector2<float>& world = getWorldSize();
    const float l = -world.x / 2, r = world.x / 2, b = -world.y / 2, t = world.y / 2;
    const float n = getClippingPlanes().x, f = getClippingPlanes().y;
    Matrix4 p;
    p.m[0] = 2 / (r - l);
    p.m[3] = -(r + l) / (r - l);
    p.m[5] = 2 / (t - b);
    p.m[7] = -(t + b) / (t - b);
    p.m[10] = 2 / (f - n);
    p.m[11] = -(f + n) / (f - n);
    p.m[15] = 1;
    return keepProjection(p);
}

Matrix4 OrthographicCamera::getViewMatrix() const {
    if (!getScene()) return keepView(Matrix4::identity());
    // Zoom is applied after the move into camera space, so it scales about the camera's centre. It
    // leaves z alone, which keeps the clipping planes independent of zoom.
    Matrix4 zoom = Matrix4::identity();
    zoom.m[0] = zoom.m[5] = zoomFactor;
    return keepView(product(zoom, sceneToCamera()));
}

// An actor can have a rotation set whose angles are all zero; that still qualifies for the
// rectangle shortcut.
bool OrthographicCamera::isUnrotated() const {
    if (!hasRotation()) return true;
    const Vector3<float> r = getRotation();
    return r.x == 0 && r.y == 0 && r.z == 0;
}

Vector3<float> OrthographicCamera::screenToRectangle(const Vector2<float>& screen, const Vector2<float>& centre) const {
    // The rectangle of worldSize / zoom around the centre; a zero zoom shrinks it to
    // the centre rather than to infinity.
    const Vector2<float> size{safeDivide(getWorldSize().x, zoomFactor), safeDivide(getWorldSize().y, zoomFactor)};
    // With a world width of 480, zoom 2 and centre x 100, the size is 240 and left is -20; device
    // 0 is fraction 0.5, giving -20 + 120 = 100.
    const Vector2<float> device = screenToDevice(screen);
    const float fx = (device.x + 1.0f) / 2.0f, fy = (device.y + 1.0f) / 2.0f;
    const float left = centre.x - size.x / 2, bottom = centre.y - size.y / 2;
    return {left + fx * size.x, bottom + fy * size.y, getClippingPlanes().x};
}

Vector3<float> OrthographicCamera::screenToCamera(const Vector2<float>& screen) const {
    if (hasRotation()) return screenToWorld(screen);
    return screenToRectangle(screen, {0, 0});
}

Vector3<float> OrthographicCamera::screenToWorld(const Vector2<float>& screen) const {
    if (!isUnrotated()) return Camera::screenToWorld(screen);
    const Vector3<float> location = const_cast<OrthographicCamera*>(this)->getWorldLocation();
    return screenToRectangle(screen, {location.x, location.y});
}

void OrthographicCamera::screenToWorld(const std::vector<Vector2<float>>& screen,
                                       std::vector<Vector3<float>>& world) const {
    if (!isUnrotated()) return Camera::screenToWorld(screen, world);
    // Read once for the whole batch, since the location is the same for each point.
    const Vector3<float> location = const_cast<OrthographicCamera*>(this)->getWorldLocation();
    world.resize(screen.size());
    for (size_t i = 0; i < screen.size(); ++i) world[i] = screenToRectangle(screen[i], {location.x, location.y});
}

Ray OrthographicCamera::screenToRay(const Vector2<float>& screen) const {
    if (!isUnrotated()) return Camera::screenToRay(screen);
    // The unrotated camera looks down negative z, so its rays are parallel and differ only in
    // origin.
    return {screenToWorld(screen), {0, 0, -1}};
}

// ---- PerspectiveCamera ----

void PerspectiveCamera::initialize() {
    Camera::initialize();
    zoomFactor = 1.0f;
    fov = 45.0f;
}

Matrix4 PerspectiveCamera::getProjectionMatrix() const {
    const Vector2<float>& world = getWorldSize();
    const float n = getClippingPlanes().x, f = getClippingPlanes().y;
    // The angle in float, its tangent in double, the half height rounded to float.
    const float h = static_cast<float>(static_cast<double>(n) * std::tan(static_cast<double>(fov * 0.008726646f)));
    // Zoom widens the frustum here: a factor of 2 doubles top and right and halves the scale on
    // screen, whereas in the orthographic view matrix 2 enlarges. At fov 45 the angle is about
    // 0.3927, its tangent 0.4142, so h is 0.4142 * n.
    const float top = zoomFactor * h, bottom = -top;
    const float right = zoomFactor * h * (world.x / world.y), left = -right;
    Matrix4 p;
    p.m[0] = 2 * n / (right - left);
    p.m[2] = (right + left) / (right - left);
    p.m[5] = 2 * n / (top - bottom);
    p.m[6] = (top + bottom) / (top - bottom);
    p.m[10] = -(f + n) / (f - n);
    p.m[11] = -2 * f * n / (f - n);
    // Makes w equal to -z, so the later division by w shrinks things with their distance in front
    // of the camera.
    p.m[14] = -1;
    return keepProjection(p);
}

// Zoom is absent because the projection already contains it.
Matrix4 PerspectiveCamera::getViewMatrix() const { return keepView(sceneToCamera()); }

}  // namespace engine
