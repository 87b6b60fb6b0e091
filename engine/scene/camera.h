#pragma once
// A camera is an actor that shows a subtree of actors, its scene, in a rectangle of
// the screen or of a texture. It carries the viewport, the size of the part of the
// world it shows, the clipping planes, what it clears before drawing, a render
// priority and an optional render target; it computes the projection and view
// matrices from these and converts points between normalized screen locations
// (x and y from -0.5 to 0.5, y up, as input events carry them) and the world. It
// registers with its nearest enclosing game, which hands its CameraRenderable to the
// engine every frame; the renderable draws the scene through the engine's actor
// batch generator. The scene is held through the actor's liveness token, so a scene
// deleted behind the camera's back reads as no scene.
//
// Degenerate settings (zero world size, near equal to far, a zero zoom) give no
// infinite or NaN matrices: the camera keeps its last good matrices and logs once.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/math.h"
#include "engine/renderer/renderer.h"
#include "engine/scene/actor.h"

struct RenderItem;

namespace engine {

class Camera;
class RenderTarget;

// The renderable a camera hands to the engine; up to date after updateRenderable.
class CameraRenderable : public renderer::Renderable {
    ENGINE_CLASS(CameraRenderable)
public:
    explicit CameraRenderable(Camera* owner) : camera(owner) {}

    bool coversWholeScreen() const override { return clearsWholeScreen; }
    // The camera's pass through the engine's actor batch generator.
    void render(Engine& engine, RenderBatch& batch) override;

    Camera* camera;
    bool clearsWholeScreen = false;
};

// Asked by the batch generator about each item it would draw.
class RenderFilter {
public:
    virtual ~RenderFilter() = default;
    virtual bool rejects(const RenderItem& item) const = 0;
};

class Camera : public ActorBase {
    ENGINE_CLASS(Camera)
public:
    Camera() = default;
    ~Camera() override;

    // The actor's, then the defaults and a new renderable.
    void initialize() override;
    // The actor's, then screen and viewport sizes when unset, then registration.
    void created() override;
    // Once: unregisters and frees the renderable, then the actor's.
    void destroy() override;
    // The actor's, then a destroyed scene is dropped.
    void tick(float dt) override;

    virtual float getZoomFactor() const = 0;
    virtual void setZoomFactor(float zoom) = 0;
    virtual Matrix4 getProjectionMatrix() const = 0;
    virtual Matrix4 getViewMatrix() const = 0;
    // The point relative to the camera; the same as screenToWorld here.
    virtual Vector3<float> screenToCamera(const Vector2<float>& screen) const;
    // A point on the near plane.
    virtual Vector3<float> screenToWorld(const Vector2<float>& screen) const;
    virtual void screenToWorld(const std::vector<Vector2<float>>& screen, std::vector<Vector3<float>>& world) const;
    // From the near plane through the middle depth, normalized.
    virtual Ray screenToRay(const Vector2<float>& screen) const;
    // As screenToRay, for a position from -0.5 to 0.5 across the viewport.
    virtual Ray viewportToRay(const Vector2<float>& viewport) const;
    virtual Vector2<float> worldToScreen(const Vector3<float>& world) const;
    virtual void worldToScreen(const std::vector<Vector3<float>>& world, std::vector<Vector2<float>>& screen) const;

    ActorBase* getScene() const { return scene.get(); }
    void setScene(ActorBase* actor) { scene = ActorRef(actor); }
    const Vector2<float>& getWorldSize() const { return worldSize; }
    void setWorldSize(const Vector2<float>& size) { worldSize = size; }
    const Vector2<float>& getViewportOffset() const { return viewportOffset; }
    void setViewportOffset(const Vector2<float>& offset) { viewportOffset = offset; }
    const Vector2<float>& getScreenSize() const { return screenSize; }
    void setScreenSize(const Vector2<float>& size) { screenSize = size; }
    const Vector2<float>& getClippingPlanes() const { return clippingPlanes; }
    void setClippingPlanes(const Vector2<float>& planes) { clippingPlanes = planes; }
    int32_t getRenderPriority() const { return renderPriority; }
    void setRenderPriority(int32_t priority) { renderPriority = priority; }

    // These reconfigure the render target when the value changes (the clear colour
    // only when its alpha does).
    const Vector2<float>& getViewportSize() const { return viewportSize; }
    void setViewportSize(const Vector2<float>& size);
    bool getClearColorOn() const { return clearColorOn; }
    void setClearColorOn(bool on);
    const Color<float>& getClearColor() const { return clearColor; }
    void setClearColor(const Color<float>& color);
    bool getClearDepthOn() const { return clearDepthOn; }
    void setClearDepthOn(bool on);
    bool getClearStencilOn() const { return clearStencilOn; }
    void setClearStencilOn(bool on);
    bool isScissorEnabled() const { return scissorEnabled; }

    bool isRenderToTextureOn() const { return renderTarget != nullptr; }
    // On without a target: loads "builtin://render_target" and configures it; off:
    // drops the target.
    void setRenderToTextureOn(bool on);
    const std::shared_ptr<RenderTarget>& getRenderToTextureTarget() const { return renderTarget; }
    // Not configured here.
    void setRenderToTextureTarget(const std::shared_ptr<RenderTarget>& target) { renderTarget = target; }
    // The target's colour texture; empty without a target.
    std::shared_ptr<TextureResource> getRenderToTextureInstance() const;
    // Rebuilds the target at the viewport size with the buffers the clear settings
    // need; nothing without a target.
    void configureRenderTarget();

    const RenderFilter* getRenderFilter() const { return renderFilter.get(); }
    void setRenderFilter(std::unique_ptr<RenderFilter> filter) { renderFilter = std::move(filter); }

    // Copies the target, the priority and whether the pass clears the whole screen
    // into the renderable; null once the camera is destroyed.
    CameraRenderable* updateRenderable();
    CameraRenderable* getRenderable() const { return renderable.get(); }

    // The normalized screen location as device coordinates of the viewport.
    Vector2<float> screenToDevice(const Vector2<float>& screen) const;

protected:
    // `fresh` when finite, else the last finite matrix (identity at first), with one
    // log line per run of bad matrices.
    Matrix4 keepProjection(const Matrix4& fresh) const;
    Matrix4 keepView(const Matrix4& fresh) const;
    // The inverse of projection × view; false when it has none.
    bool inverseViewProjection(Matrix4& out) const;
    // The scene's space in the camera's own; the identity without a scene.
    Matrix4 sceneToCamera() const;

private:
    // Moves the registration to the new nearest game; then the children's.
    void enclosingGameChanged() override;
    Matrix4 keepFinite(const Matrix4& fresh, Matrix4& last, bool& reported, const char* what) const;
    void registerWith(Game* game);
    void unregister();

    ActorRef scene;
    std::unique_ptr<CameraRenderable> renderable;
    Vector2<float> viewportOffset;
    Vector2<float> viewportSize;
    Vector2<float> screenSize;
    Vector2<float> worldSize;
    Vector2<float> clippingPlanes;
    bool clearColorOn = false;
    Color<float> clearColor;
    bool clearDepthOn = false;
    std::shared_ptr<RenderTarget> renderTarget;
    std::unique_ptr<RenderFilter> renderFilter;
    int32_t renderPriority = 0;
    bool scissorEnabled = false;
    bool clearStencilOn = false;
    bool cameraDestroyed = false;
    mutable Matrix4 lastProjection = Matrix4::identity();
    mutable Matrix4 lastView = Matrix4::identity();
    mutable bool projectionReported = false;
    mutable bool viewReported = false;
    // The game this camera is entered in; a reference, so a game deleted first
    // reads null.
    ActorRef registeredGame;
};

class OrthographicCamera : public Camera {
    ENGINE_CLASS(OrthographicCamera)
public:
    void initialize() override;

    float getZoomFactor() const override { return zoomFactor; }
    void setZoomFactor(float zoom) override { zoomFactor = zoom; }
    Matrix4 getProjectionMatrix() const override;
    // Zoom times scene-to-camera.
    Matrix4 getViewMatrix() const override;
    // Unrotated: the position relative to the camera in world units.
    Vector3<float> screenToCamera(const Vector2<float>& screen) const override;
    Vector3<float> screenToWorld(const Vector2<float>& screen) const override;
    void screenToWorld(const std::vector<Vector2<float>>& screen, std::vector<Vector3<float>>& world) const override;
    // Unrotated: straight into the screen from screenToWorld.
    Ray screenToRay(const Vector2<float>& screen) const override;

private:
    bool isUnrotated() const;
    // The fast path on the visible rectangle centred on `centre`.
    Vector3<float> screenToRectangle(const Vector2<float>& screen, const Vector2<float>& centre) const;

    float zoomFactor = 0;
};

class PerspectiveCamera : public Camera {
    ENGINE_CLASS(PerspectiveCamera)
public:
    void initialize() override;

    float getZoomFactor() const override { return zoomFactor; }
    void setZoomFactor(float zoom) override { zoomFactor = zoom; }
    // A zoom above 1 widens the view.
    Matrix4 getProjectionMatrix() const override;
    Matrix4 getViewMatrix() const override;

    // Vertical field of view in degrees.
    float getFov() const { return fov; }
    void setFov(float degrees) { fov = degrees; }

private:
    float zoomFactor = 0;
    float fov = 0;
};

}  // namespace engine
