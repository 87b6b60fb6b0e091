#pragma once
// Cameras of the world. A CameraComponent on a game object turns the object's world
// transform into a view matrix, computes a projection (perspective or orthographic,
// by subclass), maps between normalized screen locations (-0.5 to 0.5 on each axis,
// y up, as touch events carry them) and world space, and owns the render strategy
// (camera_render_strategy.h) that draws the world for it. An object holds at most
// one camera of either kind.
//
// The CameraComponentSystem makes each camera in one block of the world's pool with
// a CameraRecord in front of it: the previous and current transform and projection
// of the last two fixed steps. Once per drawn frame (variable stage 240, after the
// transform system caches world transforms at 239) it blends them with the world's
// interpolation fraction and points the camera's view and projection overrides at
// the result, so the strategies, which draw after the world's tick, see cameras move
// smoothly between fixed steps; fixed stage 1 clears the overrides, so until the
// next blend the camera answers fresh values. A teleport of the camera's object
// snaps both transforms. Every attached camera's strategy goes to the engine's
// render step each frame, in attachment order.
//
// Matrices here are column-major, as the fixed-function pipeline takes them:
// element (row r, column c) at m[4c + r], the translation at 12 to 14, points as
// column vectors multiplied from the right. (Matrix4's own operations read rows;
// the strategies transpose into the camera matrices block.) Singular settings (a
// zero world size, zero scale, equal clipping planes) give infinite or NaN values,
// never a crash.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/foundation/math.h"
#include "engine/world/core/component.h"
#include "engine/world/core/message.h"
#include "engine/world/render/camera_render_context.h"
#include "engine/world/transform/transform.h"

namespace engine {
class Engine;
namespace renderer {
class Renderable;
}
}  // namespace engine

namespace engine::hydra {

class CameraComponentSystem;
class CameraRenderStrategy;
class TransformTeleportedMessage;

// What the camera system keeps per camera, in front of the camera in its block.
struct alignas(16) CameraRecord {
    // The owner's world transform at the fixed step before the last one and at the last.
    Transform previousTransform;
    Transform currentTransform;
    Matrix4 previousProjection;
    Matrix4 currentProjection;
    // The last blend; the camera's overrides point here from stage 240 to stage 1.
    Matrix4 interpolatedView;
    Matrix4 interpolatedProjection;
    // The next update starts from the current state instead of blending across a jump.
    bool resetPending = true;
};

class CameraComponent : public Component {
    ENGINE_CLASS(CameraComponent)
public:
    static void registerMessageHandlers(MessageHandlerList& records);

    CameraComponent();
    // Deletes the strategy.
    ~CameraComponent() override;

    // Takes the engine from the world, installs a DefaultCameraRenderStrategy and
    // joins the system's cameras.
    void attached(class_base* initialData) override;
    // Leaves the system's cameras (it is not drawn from now on); the strategy stays.
    void detached() override;

    // The projection from the current parameters.
    virtual Matrix4 computeProjectionMatrix() const = 0;

    // The set size; otherwise the engine's screen in points times the integer part of
    // "display.scale" (read once per process; 1 when missing), (0, 0) without an
    // engine.
    Vector2<float> getScreenSize() const;
    void setScreenSize(const Vector2<float>& size) { screenSize = size; }
    // The set size, else the screen size.
    Vector2<float> getViewportSize() const;
    void setViewportSize(const Vector2<float>& size) { viewportSize = size; }

    // The override when set, else computed.
    Matrix4 getProjectionMatrix() const;
    // The override when set, else the inverse of the owner's world matrix.
    Matrix4 getViewMatrix() const;

    // (0, 0) at the viewport's lower-left corner, (1, 1) at its upper-right.
    Vector2<float> screenToViewport(const Vector2<float>& location) const;
    // The point on the near plane under the location.
    Vector3<float> screenToWorld(const Vector2<float>& location) const;
    // From the near plane towards the middle depth, of unit length.
    WorldRay screenToWorldRay(const Vector2<float>& location) const;
    // Points behind the camera are not treated specially.
    Vector2<float> worldToScreen(const Vector3<float>& point) const;

    // Not transferred.
    CameraRenderStrategy* getRenderStrategy() const { return renderStrategy; }
    // Takes the strategy over, deletes the previous one and sets the strategy's world
    // and camera. The camera's own strategy changes nothing (true); null, or a
    // strategy another camera holds, is refused (false), as either would leave a
    // strategy with two owners or the camera with none.
    bool setRenderStrategy(CameraRenderStrategy* strategy);

    bool onTransformTeleported(const TransformTeleportedMessage& message);

    Engine* getEngine() const { return gameEngine; }
    CameraComponentSystem* getCameraSystem() const;

    // Pixels from the lower-left corner of the screen.
    Vector2<float> viewportOffset;
    // x is the near value and y the far value as the projections use them.
    Vector2<float> clippingPlanes;
    // Set by the camera system from stage 240 to the next fixed stage 1.
    const Matrix4* viewOverride = nullptr;
    const Matrix4* projectionOverride = nullptr;

protected:
    // inverse(P × V), column-major.
    Matrix4 inverseViewProjection() const;

private:
    Engine* gameEngine = nullptr;
    std::optional<Vector2<float>> viewportSize;
    std::optional<Vector2<float>> screenSize;
    CameraRenderStrategy* renderStrategy = nullptr;
};

class PerspectiveCameraComponent : public CameraComponent {
    ENGINE_CLASS(PerspectiveCameraComponent)
public:
    PerspectiveCameraComponent();

    Matrix4 computeProjectionMatrix() const override;

    // The set ratio, else the screen's width over its height (not the viewport's).
    float getAspectRatio() const;
    void setAspectRatio(float ratio) { aspectRatio = ratio; }
    void resetAspectRatio() { aspectRatio.reset(); }

    // Degrees, the full vertical angle.
    float fieldOfView = 45.0f;

private:
    std::optional<float> aspectRatio;
};

class OrthographicCameraComponent : public CameraComponent {
    ENGINE_CLASS(OrthographicCameraComponent)
public:
    OrthographicCameraComponent();

    // Centred on the camera; the depth term carries a plus sign, so with the default
    // planes (500, -500) view-space z from -500 to 500 is visible.
    Matrix4 computeProjectionMatrix() const override;

    // The visible area in world units.
    Vector2<float> worldSize;
};

class CameraComponentSystem : public ComponentSystem {
    ENGINE_CLASS(CameraComponentSystem)
public:
    // The record's size rounded up to 16: where the camera starts in its block.
    static constexpr size_t kRecordSize = (sizeof(CameraRecord) + 15) / 16 * 16;

    CameraComponentSystem() = default;
    ~CameraComponentSystem() override = default;

    // Fixed 1 and variable 240, both of order 100.
    void getUpdateStages(std::vector<UpdateStage>& stages) override;
    // PerspectiveCameraComponent, OrthographicCameraComponent.
    void getHandledComponentTypes(std::vector<const casting::class_info*>& types) override;
    void initialize(WorldContext* worldContext) override { context = worldContext; }
    void fixedTick(uint32_t stage, float dt) override;
    void variableTick(uint32_t stage, float frameDelta, float alpha) override;
    // Record and camera in one block of the world's pool.
    Component* createComponent(const casting::class_info& cls) override;
    void destroyComponent(Component* component) override;

    void addCamera(CameraComponent& camera);
    void removeCamera(CameraComponent& camera);
    // Both transforms of the camera's record become the owner's world transform.
    void snapTransforms(CameraComponent& camera);
    // Appends every attached camera's strategy, in attachment order.
    void collectRenderables(std::vector<renderer::Renderable*>& list) const;

    const std::vector<CameraRecord*>& getRecords() const { return records; }

    static CameraRecord* recordOf(const CameraComponent& camera) {
        auto* address = reinterpret_cast<char*>(const_cast<CameraComponent*>(&camera));
        return reinterpret_cast<CameraRecord*>(address - kRecordSize);
    }
    static CameraComponent* cameraOf(const CameraRecord& record) {
        auto* address = reinterpret_cast<char*>(const_cast<CameraRecord*>(&record));
        return reinterpret_cast<CameraComponent*>(address + kRecordSize);
    }

private:
    // previous = current = the owner's world transform and the projection.
    static void start(CameraRecord& record);
    void interpolate(float alpha);

    WorldContext* context = nullptr;
    std::vector<CameraRecord*> records;
    bool stepped = false;
    bool started = false;
};

static_assert(CameraComponentSystem::kRecordSize % 16 == 0, "the camera after the record stays 16-aligned");

// Column-major helpers of the cameras: a × b, and a row-major matrix's transpose.
Matrix4 columnProduct(const Matrix4& a, const Matrix4& b);
Matrix4 transposed(const Matrix4& m);

}  // namespace engine::hydra
