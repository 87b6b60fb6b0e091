#include "engine/scene/actor_render_batch_generator.h"

#include <algorithm>

#include "engine/foundation/device_info.h"
#include "engine/renderer/material.h"
#include "engine/renderer/render_batch.h"
#include "engine/scene/actor.h"
#include "engine/scene/camera.h"

using engine::ActorBase;
using engine::Color;
using engine::Matrix4;

namespace {

bool solidsWithoutSorting() {
    return engine::DeviceInfo::instance().getBool("opengl.solids_renderable_without_sorting").value_or(false);
}

float clamp01(float value) { return std::clamp(value, 0.0f, 1.0f); }

// How many children ahead collect asks for a binding's textures.
constexpr size_t kBindingsAhead = 4;

// Whether an ancestor of `actor` (not the actor itself) hides its subtree.
bool ancestorHidesSubtree(const ActorBase* actor) {
    for (const ActorBase* a = actor->getParent(); a; a = a->getParent())
        if (a->getHiddenRecursive()) return true;
    return false;
}

}  // namespace

ActorRenderBatchGenerator::ActorRenderBatchGenerator() : ActorRenderBatchGenerator(!solidsWithoutSorting()) {}

ActorRenderBatchGenerator::ActorRenderBatchGenerator(bool sortSolids) : sortSolids(sortSolids), sorter(sortSolids) {
    renderList.reserve(RenderItemPool::kInitialItems);
    sortedList.reserve(RenderItemPool::kInitialItems);
}

void ActorRenderBatchGenerator::generate(RenderBatch& batch, engine::Camera* camera) {
    if (!camera) return;
    const engine::Vector2<float>& viewport = camera->getViewportSize();
    matrices.set(camera->getProjectionMatrix(), camera->getViewMatrix(),
                 {engine::renderer::truncateToInt(viewport.x), engine::renderer::truncateToInt(viewport.y)});
    matrices.viewDistance = &engine::renderer::viewDistanceSquared;
    matrices.sortMode = engine::renderer::CameraMatrices::ByMaterial;

    engine::renderer::CameraPassSetup setup;
    setup.target = camera->getRenderToTextureTarget().get();
    setup.viewportOffset = camera->getViewportOffset();
    setup.viewportSize = viewport;
    setup.scissor = camera->isScissorEnabled();
    setup.clearColorOn = camera->getClearColorOn();
    setup.clearColor = camera->getClearColor();
    setup.clearDepthOn = camera->getClearDepthOn();
    setup.clearStencilOn = camera->getClearStencilOn();
    engine::renderer::writeCameraPassPrologue(batch, setup);

    ActorBase* scene = camera->getScene();
    if (scene) {
        const Pass pass{camera, scene, engine::OrthographicCamera::fastCast(camera) != nullptr,
                        ancestorHidesSubtree(scene)};
        collect(pass, scene, matrices.block.view, {1, 1, 1, 1});
    }

    sortedList.assign(renderList.begin(), renderList.end());
    sorter.submit(batch, matrices, sortedList);

    // Every item is free again for the next pass; no pointer to one outlives it.
    itemPool.recycle();
    renderList.clear();
    sortedList.clear();
}

void ActorRenderBatchGenerator::collect(const Pass& pass, ActorBase* actor, const Matrix4& parentMatrix,
                                        const Color<float>& parentColor) {
    if (!actor || actor->isDestroyed() || actor->getHiddenRecursive()) return;
    // Ancestors inside the walk never hide their subtree (the walk stops there), so
    // only the actor's own flag and those above the scene remain.
    const bool hidden = actor->getHidden() || pass.sceneHidden;
    const std::vector<ActorBase*>& children = actor->getChildren();
    if (hidden && children.empty()) return;
    if (actor->getRenderableOnlyIfCameraTargetNode() && actor != pass.scene) return;

    RenderItem* item = allocateRenderItem();
    item->actor = actor;
    item->material = actor->getMaterial().get();
    engine::MaterialBinding* binding = actor->getMaterialBinding().get();
    item->binding = binding;
    if (binding) {
        item->texture = binding->textures[0].get();
        item->textureKnown = true;
    }
    item->mesh = actor->getMesh().get();

    const Color<float>& color = actor->getColor();
    if (actor->getForceColor())
        item->color = color;
    else
        item->color = {clamp01(color.r * parentColor.r), clamp01(color.g * parentColor.g),
                       clamp01(color.b * parentColor.b), clamp01(color.a * parentColor.a)};

    // The scene actor's own transform is what the view matrix undoes.
    if (actor == pass.scene)
        item->modelView = parentMatrix;
    else
        Matrix4::multiply(item->modelView, parentMatrix, actor->getLocalTransform());

    // By index: the vector is not touched during a pass, but its storage is read
    // fresh for each child all the same.
    for (size_t i = 0; i < children.size(); ++i) {
        // Bindings lie apart from their actors: their textures are asked for a few
        // children ahead, so that a large scene does not wait on each in turn.
        if (i + kBindingsAhead < children.size())
            if (const ActorBase* ahead = children[i + kBindingsAhead])
                if (const engine::MaterialBinding* next = ahead->getMaterialBinding().get())
                    __builtin_prefetch(next->textures.data());
        collect(pass, children[i], item->modelView, item->color);
    }

    const engine::RenderFilter* filter = pass.camera->getRenderFilter();
    if (!item->material || !item->mesh || hidden || !(item->color.a > 0) || (filter && filter->rejects(*item))) {
        itemPool.spare(item);
        return;
    }
    item->actorId = actor->getId();
    item->queue = static_cast<uint8_t>(item->material->properties.renderQueue & 0xff);
    if (const engine::SpriteActor* sprite = engine::SpriteActor::fastCast(actor)) {
        const engine::Vector2<float>& size = sprite->getSize();
        // Scaling columns 0 and 1 is the product with diag(size.x, size.y, 1, 1).
        for (int row = 0; row < 4; ++row) {
            item->modelView.m[4 * row] *= size.x;
            item->modelView.m[4 * row + 1] *= size.y;
        }
    }
    if (item->queue >= RenderQueueSorter::kTransparentStart || sortSolids) {
        if (pass.orthographic) {
            item->viewDistance = -item->modelView.m[11];
        } else {
            const std::optional<engine::AABB<float>> bounds = actor->getLocalBounds();
            const engine::Vector3<float> centre =
                bounds ? (bounds->min + bounds->max) * 0.5f : engine::Vector3<float>{0, 0, 0};
            item->viewDistance = engine::renderer::viewDistanceSquared(item->modelView, centre);
        }
    }
    renderList.push_back(item);
}
