#pragma once
// How a world camera draws. Every CameraComponent owns one CameraRenderStrategy: the
// renderable the engine's render step sorts, asks whether it covers the whole
// screen and asks to write the camera's pass into the frame's batch. The strategy
// builds the pass context (the camera's interpolated matrices transposed into the
// camera matrices block, and the distance function: view depth squared for an
// orthographic camera, view distance squared otherwise), asks the world's render
// component system for the visible items and submits them through the world's
// queue sorter.
//
// DefaultCameraRenderStrategy draws once, to the screen at the camera's viewport or
// into a render target, after its own clear. MultipassCameraRenderStrategy collects
// the items once and hands them to its passes in order; it writes nothing of its
// own and always claims the whole screen. DefaultPass draws the items to the
// screen after a full clear; OffscreenParticlesRenderPass draws the items of a
// particle layer into a smaller target (the viewport times a scale from 0.05 to 1,
// reconfigured only when that size changes), then puts in their place one item
// that stretches that image over the viewport with premultiplied-alpha blending in
// render queue 199, after the opaque and sky queues and before the transparent one.
// A pass without its target (the builtin one did not load) leaves the items as
// they are, so later passes draw the particles directly.
//
// A camera deletes its strategy when it is replaced or destroyed; a multipass
// strategy deletes its passes. A strategy or pass belongs to one owner: handing it
// to a second is refused. Nothing here allocates per frame beyond the growth of
// item lists that keep their capacity.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/foundation/math.h"
#include "engine/renderer/render_queue.h"
#include "engine/renderer/renderer.h"
#include "engine/resources/gpu_resources.h"
#include "engine/world/render/camera_render_context.h"

namespace engine {
class Material;
class MaterialBinding;
class MeshResource;
}  // namespace engine

namespace engine::hydra {

class CameraComponent;
class World;

// The square of the point's view-space z: the sort distance of orthographic passes.
float viewDepthSquared(const Matrix4& modelView, const Vector3<float>& point);

class CameraRenderStrategy : public renderer::Renderable {
    ENGINE_CLASS(CameraRenderStrategy)
public:
    ~CameraRenderStrategy() override = default;

    World* getWorld() const { return world; }
    CameraComponent* getCamera() const { return camera; }

protected:
    // The camera's matrices, viewport size and distance function, as every pass of
    // this strategy starts; false (nothing to draw) before the strategy has a camera.
    bool buildContext(CameraRenderContext& context) const;
    // The world's render system fills `items` with the camera's visible items.
    void collectItems(std::vector<RenderItem*>& items, const CameraRenderContext& context) const;

private:
    friend class CameraComponent;
    World* world = nullptr;
    CameraComponent* camera = nullptr;
};

class DefaultCameraRenderStrategy : public CameraRenderStrategy {
    ENGINE_CLASS(DefaultCameraRenderStrategy)
public:
    bool hasClearColor() const { return clearColor.has_value(); }
    void resetClearColor() { clearColor.reset(); }
    // (1, 1, 1, 1) while unset.
    Color<float> getClearColor() const { return clearColor.value_or(Color<float>{1, 1, 1, 1}); }
    void setClearColor(const Color<float>& color) { clearColor = color; }

    bool isRenderToTexture() const { return renderTarget != nullptr; }
    // On without a target: loads "builtin://render_target" and configures it (the
    // screen stays the destination when that fails); on with one: nothing; off: the
    // target goes.
    void setRenderToTexture(bool on);
    const std::shared_ptr<RenderTarget>& getRenderToTextureTarget() const { return renderTarget; }
    // Kept as it is, not configured.
    void setRenderToTextureTarget(const std::shared_ptr<RenderTarget>& target) { renderTarget = target; }
    // Empty without a target.
    std::shared_ptr<TextureResource> getRenderToTextureInstance() const;
    // The target at the camera's viewport size, with a depth buffer for clearDepth, a
    // stencil buffer for clearStencil and an opaque colour buffer unless the clear
    // colour leaves some transparency.
    void configureRenderTarget();

    // A set clear colour, no target, and a viewport at (0, 0) as large as the screen.
    bool coversWholeScreen() const override;
    // Target or screen, viewport, scissor off, clear, then the camera's items.
    void render(Engine& engine, RenderBatch& batch) override;

    bool clearDepth = true;
    bool clearStencil = true;

private:
    std::optional<Color<float>> clearColor = Color<float>{0, 0, 0, 1};
};

class MultipassCameraRenderStrategy : public CameraRenderStrategy {
    ENGINE_CLASS(MultipassCameraRenderStrategy)
public:
    // Not reflected; a class_base only so that a script's value of a pass goes stale
    // when its strategy deletes it.
    class RenderPass : public class_base {
    public:
        ~RenderPass() override = default;
        virtual const char* name() const = 0;
        // May change `items`; later passes see the changed list.
        virtual void render(RenderBatch& batch, std::vector<RenderItem*>& items, CameraComponent* camera,
                            CameraRenderContext* context) = 0;

        // The strategy the pass was added to; null before.
        MultipassCameraRenderStrategy* getOwner() const { return owner; }

    private:
        friend class MultipassCameraRenderStrategy;
        MultipassCameraRenderStrategy* owner = nullptr;
    };

    MultipassCameraRenderStrategy() = default;
    ~MultipassCameraRenderStrategy() override;

    // Takes the pass over, after the others. Null, or a pass another strategy (or
    // this one) holds, is refused (false).
    bool addPass(RenderPass* pass);
    // A new default pass; the caller owns it until addPass.
    static RenderPass* createDefaultPass();

    // Always: the engine skips every screen pass ordered before this one.
    bool coversWholeScreen() const override { return true; }
    // Collects the items, then runs the passes; writes nothing of its own.
    void render(Engine& engine, RenderBatch& batch) override;

    const std::vector<std::unique_ptr<RenderPass>>& getPasses() const { return passes; }
    const std::vector<RenderItem*>& getItems() const { return items; }

private:
    std::vector<std::unique_ptr<RenderPass>> passes;
    std::vector<RenderItem*> items;
};

// Draws the items to the screen at the camera's viewport after a clear to opaque
// black, full depth and zero stencil.
class DefaultPass : public MultipassCameraRenderStrategy::RenderPass {
public:
    const char* name() const override { return "Default Render Pass"; }
    void render(RenderBatch& batch, std::vector<RenderItem*>& items, CameraComponent* camera,
                CameraRenderContext* context) override;
};

class OffscreenParticlesRenderPass : public MultipassCameraRenderStrategy::RenderPass {
public:
    static constexpr float kMinScale = 0.05f;
    static constexpr float kMaxScale = 1.0f;
    static constexpr uint8_t kCompositeQueue = 199;

    // A new builtin render target, its texture filtered linearly and clamped, and
    // the composite item: the builtin skyplane mesh drawn with a copy of the
    // skyplane material that blends premultiplied alpha without a depth test.
    OffscreenParticlesRenderPass();
    ~OffscreenParticlesRenderPass() override;

    const char* name() const override { return "Offscreen Particles Render Pass"; }
    void render(RenderBatch& batch, std::vector<RenderItem*>& items, CameraComponent* camera,
                CameraRenderContext* context) override;

    // Clamped to [0.05, 1].
    void setRenderTargetScale(float s);
    float getRenderTargetScale() const { return renderTargetScale; }
    // The filter the offscreen image is stretched with (0 nearest, 1 linear);
    // nearest without a target.
    void setUpscaleFilter(int32_t filter);
    int32_t getUpscaleFilter() const;
    // The composite's queue: the low 8 bits.
    void setRenderQueue(uint32_t queue) { compositeItem.queue = static_cast<uint8_t>(queue); }
    uint32_t getRenderQueue() const { return compositeItem.queue; }

    const Vector2<int>& getTargetSize() const { return targetSize; }
    const std::shared_ptr<RenderTarget>& getTarget() const { return target; }
    const RenderItem& getCompositeItem() const { return compositeItem; }

    uint32_t particlesLayer = 0;
    uint32_t opaqueLayer = 0;

private:
    float renderTargetScale = 0.5f;
    Vector2<int> targetSize;
    std::shared_ptr<RenderTarget> target;
    std::shared_ptr<TextureResource> texture;
    std::shared_ptr<MeshResource> mesh;
    std::shared_ptr<Material> material;
    std::shared_ptr<MaterialBinding> materialBinding;
    RenderItem compositeItem;
    std::vector<RenderItem*> particleItems;
    std::vector<RenderItem*> opaqueItems;
    std::vector<RenderItem*> otherItems;
};

}  // namespace engine::hydra
