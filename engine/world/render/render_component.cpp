/*
 * Holds the drawing state of render components and tells the render system when that state starts
 * or stops being drawable. Setting a mesh or a skyplane texture decides the drawable flag, which
 * is combined with the hidden flag in updateRenderable, the one place here that reports a change.
 * Materials and textures live in a binding that can be swapped without registering again. Work on
 * the node goes through getNode, whose null result turns the message handlers into no-ops for
 * components without a render system.
 */
#include "engine/world/render/render_component.h"

#include <algorithm>
#include <cmath>

#include "engine/renderer/material.h"
#include "engine/renderer/render_queue.h"
#include "engine/resources/gpu_resources.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"
#include "engine/scene/actor.h"
#include "engine/world/core/game_object.h"
#include "engine/world/render/render_component_system.h"
#include "engine/world/transform/transform_component.h"

WORLD_CLASS_IMPL(engine::hydra::RenderComponent, engine::hydra::Component)
WORLD_CLASS_IMPL(engine::hydra::MeshRenderComponent, engine::hydra::RenderComponent)
WORLD_CLASS_IMPL(engine::hydra::SpriteRenderComponent, engine::hydra::MeshRenderComponent)
WORLD_CLASS_IMPL(engine::hydra::SkyplaneRenderComponent, engine::hydra::RenderComponent)

// Registered so the class tree knows it; nothing makes one.
namespace engine {
class SkyPlaneActor : public ActorBase {
    ENGINE_CLASS(SkyPlaneActor)
};
}  // namespace engine
ENGINE_CLASS_IMPL(engine::SkyPlaneActor, engine::ActorBase)

namespace engine::hydra {

namespace {

// Objects cache their render component.
const bool s_cached = (cachedComponentClasses().render = &RenderComponent::s_classInfo, true);

const URI& spriteMesh() {
    static const URI s_uri("builtin", "sprite");
    return s_uri;
}

const URI& whiteTexture() {
    static const URI s_uri("builtin", "white");
    return s_uri;
}

template <class T>
std::shared_ptr<T> loadAs(const URI& uri) {
    return T::fastCastShared(Resources::get().load(uri));
}

std::shared_ptr<TextureResource> loadTexture(const URI& uri, const TextureOptions& options) {
    return TextureResource::fastCastShared(Resources::get().load(uri, OptionValue(options)));
}

// The texture getters return references, so an empty result needs an object that outlives the
// call.
const std::shared_ptr<TextureResource>& noTexture() {
    static const std::shared_ptr<TextureResource> s_none;
    return s_none;
}

}  // namespace

// Never returns null, even when the material makes no binding. Mesh components rely on this and
// dereference their binding without a check.
std::shared_ptr<MaterialBinding> bindingOf(const std::shared_ptr<Material>& material) {
    std::shared_ptr<MaterialBinding> binding = material ? material->createBinding() : nullptr;
    return binding ? binding : std::make_shared<NullMaterialBinding>();
}

// --- RenderComponent -----------------------------------------------------------------

void RenderComponent::registerMessageHandlers(MessageHandlerList& records) {
    addMessageHandler<&RenderComponent::onStaticChanged>(records);
    addMessageHandler<&RenderComponent::onTeleported>(records);
}

RenderComponent::~RenderComponent() { scale.reset(); }

void RenderComponent::detached() {
    if (RenderComponentNode* node = getNode()) renderSystem->unregisterRenderable(*node);
}

// The system pointer is tested first because nodeOf makes sense only for a component that the
// render system placed behind a node.
RenderComponentNode* RenderComponent::getNode() const {
    return renderSystem ? RenderComponentSystem::nodeOf(*this) : nullptr;
}

RenderComponentSubSystem* RenderComponent::getSubSystem() const {
    const RenderComponentNode* node = getNode();
    return node ? node->subSystem : nullptr;
}

// The value is stored before the hook runs, so an override reads the new scale.
void RenderComponent::setScale(const Vector3<float>& value) {
    scale = value;
    onScaleChanged();
}

void RenderComponent::setHidden(bool on) {
    setFlag(Hidden, on);
    updateRenderable();
}

void RenderComponent::setDrawable(bool on) {
    setFlag(Drawable, on);
    updateRenderable();
}

// Only a real change is reported: hiding a component that has no mesh compares false with false
// and returns. The flag is written before the call, so code reached from it sees the new state,
// and a nested call with the same inputs stops at the comparison. Without a render system the flag
// still follows.
void RenderComponent::updateRenderable() {
    const bool renderable = isDrawable() && !isHidden();
    if (renderable == isRenderable()) return;
    setFlag(Renderable, renderable);
    if (renderSystem) renderSystem->onRenderableChanged(*this, renderable);
}

Color<float> RenderComponent::getGlobalColor() const {
    Color<float> c = color;
    if (!inheritsColor()) return c;
    const GameObject* object = getOwner();
    // Multiplies by each ancestor's own `color`, not its global one, which would count the colours
    // further up more than once. A destroyed ancestor ends the walk. Clamping happens at every
    // step: own red 1, parent 2 and grandparent 0.5 give 1 and then 0.5, where a single clamp at
    // the end would give 1.
    for (const GameObject* a = object ? object->getOwnerObject() : nullptr; a && !a->isDestroyed();
         a = a->getOwnerObject()) {
        const RenderComponent* above = a->getRenderComponent();
        if (!above) continue;
        const Color<float>& k = above->color;
        const auto clamp = [](float v) { return std::max(std::min(v, 1.0f), 0.0f); };
        c = {clamp(c.r * k.r), clamp(c.g * k.g), clamp(c.b * k.b), clamp(c.a * k.a)};
        // Tested after the multiplication, so an ancestor that does not inherit still contributes
        // its own colour before it cuts the chain.
        if (!above->inheritsColor()) break;
    }
    return c;
}

void RenderComponent::onStaticChanged(const GameObject_onStaticChanged&) {
    if (RenderComponentNode* node = getNode()) renderSystem->onStaticChanged(*node);
}

void RenderComponent::onTeleported(const TransformTeleportedMessage&) {
    if (RenderComponentNode* node = getNode()) renderSystem->onTeleported(*node);
}

// --- MeshRenderComponent -------------------------------------------------------------

void MeshRenderComponent::registerMessageHandlers(MessageHandlerList& records) {
    addMessageHandler<&MeshRenderComponent::onLayerChanged>(records);
}

// The binding exists from the start, so textures can be set before there is a mesh.
MeshRenderComponent::MeshRenderComponent()
    : binding(bindingOf(loadAs<Material>(builtinMaterialUri(BuiltinMaterial::Opaque)))) {}

MeshRenderComponent::~MeshRenderComponent() {
    binding.reset();
    mesh.reset();
}

void MeshRenderComponent::getLocalBounds(AABB<float>& out) const {
    out = localBounds;
    if (const std::optional<Vector3<float>>& s = getOptionalScale()) {
        // Absolute factors keep min below max: -2 on an axis from -1 to 1 gives -2 to 2, where the
        // signed factor would swap the ends.
        const Vector3<float> k{std::fabs(s->x), std::fabs(s->y), std::fabs(s->z)};
        out.min = out.min * k;
        out.max = out.max * k;
    }
}

// The box is set before setDrawable, which may register the component at once. Swapping one mesh
// for another leaves the drawable state as it was, so the component stays registered and the next
// draw picks up the new mesh. If the same mesh changes its contents, this returns early and
// updateLocalBounds has to be called instead.
void MeshRenderComponent::setMesh(const std::shared_ptr<MeshResource>& newMesh) {
    if (newMesh == mesh) return;
    mesh = newMesh;
    updateLocalBounds();
    setDrawable(mesh != nullptr);
}

void MeshRenderComponent::updateLocalBounds() {
    // Cleared first, so a mesh without bounds does not keep the box of the one before it.
    localBounds = AABB<float>{};
    if (mesh) {
        if (const std::optional<AABB<float>> bounds = mesh->getBounds()) localBounds = *bounds;
    }
}

void MeshRenderComponent::setMesh(const URI& uri) { setMesh(loadAs<MeshResource>(uri)); }

void MeshRenderComponent::setMaterial(const std::shared_ptr<Material>& material) {
    if (binding && binding->material == material) return;
    // Textures belong to the binding, not to the component, so they have to be carried over before
    // the old binding is released.
    std::shared_ptr<MaterialBinding> made = bindingOf(material);
    // Textures survive a change of material.
    if (binding) {
        made->setTexture(0, binding->textures[0]);
        made->setTexture(1, binding->textures[1]);
    }
    binding = std::move(made);
}

void MeshRenderComponent::setMaterial(const URI& uri) { setMaterial(loadAs<Material>(uri)); }

void MeshRenderComponent::setTexture(int unit, const std::shared_ptr<TextureResource>& texture) {
    if (unit == 0 || unit == 1) binding->setTexture(unit, texture);
}

void MeshRenderComponent::setTexture(const URI& uri, const TextureOptions& options) {
    setTexture(0, loadTexture(uri, options));
}

// The reference points into the current binding, which setMaterial replaces; a caller that needs
// the texture for longer must copy the pointer.
const std::shared_ptr<TextureResource>& MeshRenderComponent::getTexture(int unit) const {
    return unit == 0 || unit == 1 ? binding->textures[size_t(unit)] : noTexture();
}

const std::shared_ptr<Material>& MeshRenderComponent::getMaterial() const { return binding->material; }

void MeshRenderComponent::onLayerChanged(const GameObject_onLayerChanged& message) {
    // While there is no item nothing is lost, as registration reads the owner's layers itself.
    if (item) item->layerMask = message.newLayers;
}

// --- SpriteRenderComponent -----------------------------------------------------------

void SpriteRenderComponent::attached(class_base* initialData) {
    MeshRenderComponent::attached(initialData);
    // Replaces any mesh, material and unit 0 texture set before attaching; a unit 1 texture is
    // kept by setMaterial. The mesh may register the sprite before its material is set, which
    // works because the binding is read at draw time.
    setMesh(spriteMesh());
    setMaterial(builtinMaterialUri(BuiltinMaterial::Transparent));
    setTexture(whiteTexture(), kRenderTextureOptions);
}

// --- SkyplaneRenderComponent ---------------------------------------------------------

void SkyplaneRenderComponent::registerMessageHandlers(MessageHandlerList& records) {
    addMessageHandler<&SkyplaneRenderComponent::onLayerChanged>(records);
}

SkyplaneRenderComponent::~SkyplaneRenderComponent() { binding.reset(); }

void SkyplaneRenderComponent::setTexture(const std::shared_ptr<TextureResource>& texture) {
    // The binding is made before the drawable flag changes, so a skyplane that gets registered
    // here already has one. An empty texture stops the drawing but keeps the binding for the next
    // texture.
    if (!binding) binding = bindingOf(loadAs<Material>(builtinMaterialUri(BuiltinMaterial::SkyPlane)));
    binding->setTexture(0, texture);
    setDrawable(texture != nullptr);
}

void SkyplaneRenderComponent::setTexture(const URI& uri, const TextureOptions& options) {
    setTexture(loadTexture(uri, options));
}

const std::shared_ptr<TextureResource>& SkyplaneRenderComponent::getTexture() const {
    return binding ? binding->textures[0] : noTexture();
}

void SkyplaneRenderComponent::onLayerChanged(const GameObject_onLayerChanged& message) {
    if (item) item->layerMask = message.newLayers;
}

}  // namespace engine::hydra
