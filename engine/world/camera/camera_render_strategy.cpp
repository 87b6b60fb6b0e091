/*
 * Turns what a camera sees into commands in a render batch. A strategy builds a
 * CameraRenderContext from the camera, has the world's RenderComponentSystem fill an item list for
 * it, and submits that list through the world's queue sorter behind a prologue that sets up
 * viewport and clears. The single-pass strategy borrows a scratch list from the world; the
 * multipass one lends its own list to its passes in the order they were added. A pass may rewrite
 * that list, so one that redirects items has to be added before the one that draws them to the
 * screen.
 */
#include "engine/world/camera/camera_render_strategy.h"

#include <utility>

#include "engine/foundation/log.h"
#include "engine/renderer/camera_matrices.h"
#include "engine/renderer/material.h"
#include "engine/renderer/render_batch.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"
#include "engine/world/camera/camera_component.h"
#include "engine/world/core/world.h"
#include "engine/world/render/render_component_system.h"

ENGINE_CLASS_IMPL(engine::hydra::CameraRenderStrategy, engine::renderer::Renderable)
ENGINE_CLASS_IMPL(engine::hydra::DefaultCameraRenderStrategy, engine::hydra::CameraRenderStrategy)
ENGINE_CLASS_IMPL(engine::hydra::MultipassCameraRenderStrategy, engine::hydra::CameraRenderStrategy)

namespace engine::hydra {
namespace {

using renderer::truncateToInt;

// "builtin://render_target" when it loads as a render target; empty otherwise.
std::shared_ptr<RenderTarget> loadRenderTarget(const char* caller) {
    std::shared_ptr<RenderTarget> target =
        RenderTarget::fastCastShared(Resources::get().load(RenderTarget::builtinUri()));
    if (!target) dbg::print("%s - '%s' is not a render target", caller, RenderTarget::builtinUri().toString().c_str());
    return target;
}

// The world's queue sorter over `items`, with the camera's context.
void submit(World* world, RenderBatch& batch, CameraRenderContext& context, std::vector<RenderItem*>& items) {
    if (world) world->getRenderQueueSorter().submit(batch, context, items);
}

renderer::CameraPassSetup screenPass(const CameraComponent& camera) {
    renderer::CameraPassSetup setup;
    setup.viewportOffset = camera.viewportOffset;
    setup.viewportSize = camera.getViewportSize();
    return setup;
}

}  // namespace

// Reads the third row of a row-major matrix, elements 8 to 11, with the translation last. With a
// row of (0, 0, 1, -5) and the point (0, 0, 2), z is -3 and the result 9. Squaring drops the sign,
// so a point behind the camera gets the same distance as its mirror image in front.
float viewDepthSquared(const Matrix4& modelView, const Vector3<float>& point) {
    const float* row = modelView.m + 8;
    const float z = row[0] * point.x + row[1] * point.y + row[2] * point.z + row[3];
    return z * z;
}

// --- CameraRenderStrategy ------------------------------------------------------------

bool CameraRenderStrategy::buildContext(CameraRenderContext& context) const {
    if (!camera) return false;
    context = CameraRenderContext();
    // Under a parallel projection a sideways offset does not make a point farther away, so depth
    // alone decides the order; otherwise the full distance does.
    context.viewDistance =
        OrthographicCameraComponent::fastCastConst(camera) ? &viewDepthSquared : &renderer::viewDistanceSquared;
    const Vector2<float> viewport = camera->getViewportSize();
    context.block.projection = transposed(camera->getProjectionMatrix());
    context.block.view = transposed(camera->getViewMatrix());
    context.block.viewportSize = {truncateToInt(viewport.x), truncateToInt(viewport.y)};
    renderer::CameraMatrices::derive(context.block);
    return true;
}

void CameraRenderStrategy::collectItems(std::vector<RenderItem*>& items, const CameraRenderContext& context) const {
    // Cleared before the world is tested, so a strategy without a world yields an empty list
    // instead of pointers from an earlier frame.
    items.clear();
    if (!world) return;
    if (auto* render = world->getComponentSystem<RenderComponentSystem>())
        render->collectRenderItems(items, context, static_cast<float>(world->getAlpha()));
}

// --- DefaultCameraRenderStrategy -----------------------------------------------------

void DefaultCameraRenderStrategy::setRenderToTexture(bool on) {
    if (!on) {
        renderTarget.reset();
        return;
    }
    if (renderTarget) return;
    renderTarget = loadRenderTarget("DefaultCameraRenderStrategy::setRenderToTexture");
    configureRenderTarget();
}

std::shared_ptr<TextureResource> DefaultCameraRenderStrategy::getRenderToTextureInstance() const {
    return renderTarget ? renderTarget->getTextureResource() : nullptr;
}

void DefaultCameraRenderStrategy::configureRenderTarget() {
    if (!renderTarget) return;
    const Vector2<float> size = getCamera() ? getCamera()->getViewportSize() : Vector2<float>{};
    // Buffer kind k is bit (1 << k): 0 opaque colour, 1 depth, 2 stencil.
    uint32_t kinds = 0;
    if (clearDepth) kinds |= 1u << 1;
    // An unset clear colour counts as opaque. Opaque colour, depth and stencil together give 1 + 2
    // + 4 = 7; a clear colour with alpha 0.5 leaves bit 0 off and gives 6.
    if (!clearColor || clearColor->a >= 1.0f) kinds |= 1u << 0;
    if (clearStencil) kinds |= 1u << 2;
    renderTarget->create({truncateToInt(size.x), truncateToInt(size.y)}, kinds);
}

bool DefaultCameraRenderStrategy::coversWholeScreen() const {
    const CameraComponent* owner = getCamera();
    // Without a colour clear, pixels this camera does not draw still show what was there before,
    // and with a target the pass does not go to the screen, so neither case may claim to cover it.
    if (!owner || !clearColor || renderTarget) return false;
    return truncateToInt(owner->viewportOffset.x) == 0 && truncateToInt(owner->viewportOffset.y) == 0 &&
           owner->getViewportSize() == owner->getScreenSize();
}

void DefaultCameraRenderStrategy::render(Engine&, RenderBatch& batch) {
    const CameraComponent* owner = getCamera();
    World* world = getWorld();
    if (!owner || !world) return;
    renderer::CameraPassSetup setup = screenPass(*owner);
    setup.target = renderTarget.get();
    setup.clearColorOn = clearColor.has_value();
    setup.clearColor = getClearColor();
    setup.clearDepthOn = clearDepth;
    setup.clearStencilOn = clearStencil;
    renderer::writeCameraPassPrologue(batch, setup);

    CameraRenderContext context;
    buildContext(context);
    // The list belongs to the world and is borrowed for this call; collectItems empties it first,
    // so nothing may be kept in it between renders.
    std::vector<RenderItem*>& items = world->getRenderScratch();
    collectItems(items, context);
    submit(world, batch, context, items);
}

// --- MultipassCameraRenderStrategy ---------------------------------------------------

MultipassCameraRenderStrategy::~MultipassCameraRenderStrategy() = default;

bool MultipassCameraRenderStrategy::addPass(RenderPass* pass) {
    // A refused pass is not deleted and stays with whoever held it. The owner mark is what stops
    // two unique_ptrs from deleting the same pass.
    if (!pass || pass->owner) return false;
    pass->owner = this;
    passes.emplace_back(pass);
    return true;
}

MultipassCameraRenderStrategy::RenderPass* MultipassCameraRenderStrategy::createDefaultPass() {
    return new DefaultPass();
}

void MultipassCameraRenderStrategy::render(Engine&, RenderBatch& batch) {
    items.clear();
    CameraRenderContext context;
    if (!buildContext(context)) return;
    collectItems(items, context);
    // The passes share one list and one context. With ten items, four of them particles, an
    // offscreen pass placed first leaves six plus its composite, so the next pass receives seven.
    for (const std::unique_ptr<RenderPass>& pass : passes) pass->render(batch, items, getCamera(), &context);
}

// --- DefaultPass ---------------------------------------------------------------------

void DefaultPass::render(RenderBatch& batch, std::vector<RenderItem*>& items, CameraComponent* camera,
                         CameraRenderContext* context) {
    if (!camera || !context) return;
    renderer::CameraPassSetup setup = screenPass(*camera);
    setup.clearColorOn = setup.clearDepthOn = setup.clearStencilOn = true;
    setup.clearColor = {0, 0, 0, 1};
    renderer::writeCameraPassPrologue(batch, setup);
    submit(camera->getWorld(), batch, *context, items);
}

// --- OffscreenParticlesRenderPass ----------------------------------------------------

OffscreenParticlesRenderPass::OffscreenParticlesRenderPass()
    : target(loadRenderTarget("OffscreenParticlesRenderPass")) {
    if (target) texture = target->getTextureResource();
    if (texture) {
        texture->setFilter(TextureResource::Linear);
        texture->setWrap(TextureResource::ClampToEdge);
    }
    Resources& resources = Resources::get();
    mesh = MeshResource::fastCastShared(resources.load(URI("builtin", "skyplane_mesh")));
    // Cloned because the properties are rewritten below, and the loaded material may be shared
    // with other users.
    if (auto sky = Material::fastCastShared(resources.load(URI("builtin", "material/default_skyplane"))))
        material = sky->clone();
    if (material) {
        MaterialProperties& p = material->properties;
        p.name = "hydra/offscreen_particles";
        p.depthTest = 0;
        // Premultiplied alpha: one, one minus source alpha.
        p.blendMode = MaterialProperties::BlendCustom;
        p.blendSource = 1;
        p.blendDestination = 7;
        p.renderQueue = kCompositeQueue;
        materialBinding = material->createBinding();
        if (materialBinding) materialBinding->setTexture(0, texture);
    }
    // The item holds raw pointers; the shared_ptr members keep what they point to alive as long as
    // the pass.
    compositeItem.binding = materialBinding.get();
    compositeItem.material = material.get();
    compositeItem.mesh = mesh.get();
    // One unit in front of the camera.
    compositeItem.modelView.m[11] = -1;
    compositeItem.viewDistance = 0;
    compositeItem.queue = material ? static_cast<uint8_t>(material->properties.renderQueue) : kCompositeQueue;
    if (!target || !material || !materialBinding || !mesh)
        dbg::print("OffscreenParticlesRenderPass - its target or composite did not load: particles are drawn directly");
}

OffscreenParticlesRenderPass::~OffscreenParticlesRenderPass() = default;

void OffscreenParticlesRenderPass::setRenderTargetScale(float s) {
    renderTargetScale = std::max(std::min(s, kMaxScale), kMinScale);
}

void OffscreenParticlesRenderPass::setUpscaleFilter(int32_t filter) {
    if (texture) texture->setFilter(static_cast<TextureResource::Filter>(filter));
}

int32_t OffscreenParticlesRenderPass::getUpscaleFilter() const {
    return texture ? texture->getFilter() : TextureResource::Linear;
}

void OffscreenParticlesRenderPass::render(RenderBatch& batch, std::vector<RenderItem*>& items, CameraComponent* camera,
                                          CameraRenderContext* context) {
    // otherItems still holds the list swapped out by the last render that drew particles. Clearing
    // keeps the capacity of all three lists for reuse.
    particleItems.clear();
    opaqueItems.clear();
    otherItems.clear();
    if (items.empty() || !camera || !context) return;
    for (RenderItem* item : items) {
        // Particles win: an item in both layers goes only here. A particlesLayer of 0 matches
        // nothing, which leaves the caller's list untouched.
        if (item->layerMask & particlesLayer) {
            particleItems.push_back(item);
            continue;
        }
        otherItems.push_back(item);
        // Only unblended items are used to hide particles, and they stay in otherItems too, so
        // later passes still draw them in colour.
        if ((item->layerMask & opaqueLayer) && item->material &&
            item->material->properties.blendMode == MaterialProperties::BlendNone)
            opaqueItems.push_back(item);
    }
    // Without particles, or without somewhere to draw them, the items stay as they
    // are and the later passes draw everything.
    if (particleItems.empty() || !target || !compositeItem.material || !compositeItem.mesh) return;
    const Vector2<float> viewport = camera->getViewportSize();
    // Truncated before and after scaling: a viewport of 801 by 601 at 0.5 becomes 400 by 300.
    const Vector2<int> size{truncateToInt(static_cast<float>(truncateToInt(viewport.x)) * renderTargetScale),
                            truncateToInt(static_cast<float>(truncateToInt(viewport.y)) * renderTargetScale)};
    // A target below one pixel is never made, and binding it would draw elsewhere.
    if (size.x < 1 || size.y < 1) return;
    if (!(size == targetSize)) {
        // Depth and stencil, colour with alpha.
        target->create(size, (1u << 1) | (1u << 2));
        targetSize = size;
    }

    target->bind(batch);
    batch.pushViewport(0, 0, size.x, size.y);
    // Alpha 0 leaves the destination at full weight in the composite's blend, so pixels without
    // particles let the scene through unchanged.
    batch.pushClear(true, {0, 0, 0, 0}, true, 1.0f, true, 0);
    World* world = camera->getWorld();
    if (!opaqueItems.empty()) {
        // Depth only: opaque geometry hides the particles behind it.
        batch.pushColorMask(false, false, false, false);
        submit(world, batch, *context, opaqueItems);
        // Colour writes have to be back on before the particles, which would otherwise leave no
        // colour in the target.
        batch.pushColorMask(true, true, true, true);
    }
    submit(world, batch, *context, particleItems);
    items.swap(otherItems);
    // The list gets the address of a member, so the pass has to outlive the list's use. The item's
    // queue, not its place at the end, decides when it is drawn.
    items.push_back(&compositeItem);
}

}  // namespace engine::hydra
