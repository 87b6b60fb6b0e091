#pragma once
// Render components give a game object a visible shape. RenderComponent is the
// abstract base of everything drawn: an optional scale, a colour multiplied by the
// colours of the render components above it (unless the chain is cut), a hidden
// flag and a billboard mode, and the two flags that decide when it is drawn: it is
// "renderable" exactly while it is "drawable" (it has what it draws) and not hidden,
// and it is registered with the render system exactly while it is renderable.
// MeshRenderComponent draws a mesh through a material binding (two texture units),
// SpriteRenderComponent is a mesh component that takes the builtin sprite quad,
// transparent material and white texture when attached, and
// SkyplaneRenderComponent draws the builtin skyplane with one texture. An object
// holds at most one render component of any of these classes.
//
// The render system makes every render component in one pool block behind its
// RenderComponentNode (render_component_system.h) and keeps their transforms,
// boxes and render items; the components hold data and report state changes. A
// render component that some other system made (a script can map the classes
// elsewhere) keeps its data but is never registered or drawn.
//
// Failed loads are not errors: a mesh URI that does not load leaves the component
// without a mesh (not drawn), a material URI that does not load installs a binding
// without a material (kept, not drawn), a texture URI that does not load empties
// unit 0 (and stops a skyplane being drawn).

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/foundation/math.h"
#include "engine/foundation/uri.h"
#include "engine/resources/option_value.h"
#include "engine/world/core/component.h"
#include "engine/world/core/message.h"

struct RenderItem;

namespace engine {
class Material;
class MaterialBinding;
class MeshResource;
class TextureResource;
}  // namespace engine

namespace engine::hydra {

class RenderComponentSubSystem;
class RenderComponentSystem;
class TransformTeleportedMessage;
struct RenderComponentNode;

// Four bits of the flags; 3 to 15 have no meaning (an item drawn with one keeps the
// matrix it had).
enum BillboardMode : int32_t {
    BillboardMode_None = 0,
    // Turned to face the view plane.
    BillboardMode_ViewplaneAligned = 1,
    // Turned to face the camera's position.
    BillboardMode_ViewpointAligned = 2,
};

// What textures loaded by URI are loaded with: format 5, no mipmaps, any size.
inline constexpr TextureOptions kRenderTextureOptions{5, false, false};

// A new binding made by `material`; one without a material for none, or for a
// material that makes none.
std::shared_ptr<MaterialBinding> bindingOf(const std::shared_ptr<Material>& material);

class RenderComponent : public Component {
    ENGINE_CLASS(RenderComponent)
public:
    enum Flags : uint8_t {
        InheritsColor = 1,
        Hidden = 2,
        Drawable = 4,
        Renderable = 8,
    };

    static void registerMessageHandlers(MessageHandlerList& records);

    ~RenderComponent() override;

    // Unregisters before the component goes.
    void detached() override;

    // The box of what is drawn in the object's own space, the scale applied.
    virtual void getLocalBounds(AABB<float>& out) const = 0;
    // After setScale stored a value.
    virtual void onScaleChanged() {}

    void setScale(const Vector3<float>& value);
    // (1, 1, 1) while unset.
    Vector3<float> getScale() const { return scale.value_or(Vector3<float>{1, 1, 1}); }
    bool hasScale() const { return scale.has_value(); }
    const std::optional<Vector3<float>>& getOptionalScale() const { return scale; }
    // Unsets it; onScaleChanged is not called.
    void clearScale() { scale.reset(); }

    bool inheritsColor() const { return (flags & InheritsColor) != 0; }
    void setInheritsColor(bool on) { setFlag(InheritsColor, on); }
    bool isHidden() const { return (flags & Hidden) != 0; }
    void setHidden(bool on);
    bool isDrawable() const { return (flags & Drawable) != 0; }
    bool isRenderable() const { return (flags & Renderable) != 0; }
    // 0 to 15.
    int32_t getBillboardMode() const { return flags >> 4; }
    // Stores the low four bits.
    void setBillboardMode(int32_t mode) { flags = static_cast<uint8_t>((flags & 0x0F) | ((mode & 0x0F) << 4)); }

    // The own colour, or with inherits_color the own colour times that of each render
    // component up the owner chain (each product clamped to [0, 1]) until one that
    // does not inherit; objects without a render component are passed over.
    Color<float> getGlobalColor() const;

    // Null for a component the render system did not make.
    RenderComponentSystem* getRenderSystem() const { return renderSystem; }
    RenderComponentNode* getNode() const;
    RenderComponentSubSystem* getSubSystem() const;

    // Move the node between the moving and the static sets; make the next
    // interpolation start at the new place.
    void onStaticChanged(const GameObject_onStaticChanged& message);
    void onTeleported(const TransformTeleportedMessage& message);

    // Drawn with this colour (times the ancestors' when inherited); a plain value, read
    // by the render system at its next fixed-step interpolation.
    Color<float> color{1, 1, 1, 1};

protected:
    // For the subclasses: whether they have what they draw.
    void setDrawable(bool on);

private:
    friend class RenderComponentSystem;

    void setFlag(uint8_t flag, bool on) { flags = static_cast<uint8_t>(on ? flags | flag : flags & ~flag); }
    // Renderable = drawable and not hidden; a change registers or unregisters.
    void updateRenderable();

    RenderComponentSystem* renderSystem = nullptr;
    std::optional<Vector3<float>> scale;
    // Bits 0-3 the flags above, bits 4-7 the billboard mode.
    uint8_t flags = InheritsColor;
};

class MeshRenderComponent : public RenderComponent {
    ENGINE_CLASS(MeshRenderComponent)
public:
    static void registerMessageHandlers(MessageHandlerList& records);

    // A binding of the builtin opaque material, no mesh.
    MeshRenderComponent();
    ~MeshRenderComponent() override;

    // The mesh's box (the zero box without one), each axis times the absolute value of
    // that axis's scale factor.
    void getLocalBounds(AABB<float>& out) const override;

    // Nothing for the mesh it has; else the new mesh, its box, and drawable = it is
    // not empty.
    void setMesh(const std::shared_ptr<MeshResource>& newMesh);
    void setMesh(const URI& uri);
    // The box again from the mesh (the zero box without one or without bounds): for
    // a mesh whose contents change, such as a particle emitter's.
    void updateLocalBounds();
    // Nothing for the material it has; else a new binding of the material (one
    // without a material for an empty pointer) that keeps the textures of both units.
    void setMaterial(const std::shared_ptr<Material>& material);
    void setMaterial(const URI& uri);
    void setTexture(const std::shared_ptr<TextureResource>& texture) { setTexture(0, texture); }
    // Units 0 and 1; any other changes nothing.
    void setTexture(int unit, const std::shared_ptr<TextureResource>& texture);
    // Unit 0, emptied when the load fails.
    void setTexture(const URI& uri, const TextureOptions& options = kRenderTextureOptions);
    // Empty for a unit other than 0 and 1.
    const std::shared_ptr<TextureResource>& getTexture(int unit = 0) const;
    const std::shared_ptr<Material>& getMaterial() const;
    const std::shared_ptr<MeshResource>& getMesh() const { return mesh; }
    // Never null.
    const std::shared_ptr<MaterialBinding>& getBinding() const { return binding; }
    // The mesh's box without the scale (the node's matrix carries it).
    const AABB<float>& getMeshBounds() const { return localBounds; }

    void onLayerChanged(const GameObject_onLayerChanged& message);

    // The render item while registered, taken from the render system's item pool by
    // the sub-system that draws the component; null otherwise.
    RenderItem* item = nullptr;

private:
    AABB<float> localBounds{};
    std::shared_ptr<MaterialBinding> binding;
    std::shared_ptr<MeshResource> mesh;
};

class SpriteRenderComponent : public MeshRenderComponent {
    ENGINE_CLASS(SpriteRenderComponent)
public:
    // Then the builtin sprite mesh, transparent material and white texture.
    void attached(class_base* initialData) override;
};

class SkyplaneRenderComponent : public RenderComponent {
    ENGINE_CLASS(SkyplaneRenderComponent)
public:
    static void registerMessageHandlers(MessageHandlerList& records);

    ~SkyplaneRenderComponent() override;

    // The zero box: a skyplane covers the view wherever it is.
    void getLocalBounds(AABB<float>& out) const override { out = AABB<float>{}; }

    // The first call makes the binding of the builtin skyplane material (one without a
    // material when that does not load); unit 0 takes the texture and drawable = it is
    // not empty.
    void setTexture(const std::shared_ptr<TextureResource>& texture);
    void setTexture(const URI& uri, const TextureOptions& options = kRenderTextureOptions);
    // Empty before the first texture.
    const std::shared_ptr<TextureResource>& getTexture() const;
    // Null before the first texture.
    const std::shared_ptr<MaterialBinding>& getBinding() const { return binding; }

    void onLayerChanged(const GameObject_onLayerChanged& message);

    // As MeshRenderComponent's.
    RenderItem* item = nullptr;

private:
    std::shared_ptr<MaterialBinding> binding;
};

}  // namespace engine::hydra
