#pragma once
// Materials decide how a run of render items is drawn: the queue sorter hands each
// run to its material, which writes the run's state and draw commands into the
// batch. A material's fixed render state (culling, depth, blending, render queue,
// stencil settings) is an embedded MaterialProperties record that scripts edit and
// the presets fill; per-object parameters (two texture slots and named shader
// constants) live in a MaterialBinding, one per actor or component, made by the
// material. A MultiMaterialBindingProxy fans one binding's settings out to several
// drawables of the same object.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/class_info.h"
#include "engine/foundation/math.h"
#include "engine/renderer/render_queue.h"
#include "engine/resources/resource.h"

class RenderBatch;
struct RenderItem;

namespace engine {

class MaterialBinding;
class TextureResource;
namespace renderer {
struct CameraMatrices;
}

class MaterialProperties : public class_base {
    ENGINE_CLASS(MaterialProperties)
public:
    enum BlendMode : int32_t {
        BlendNone = 0,
        BlendDefault = 1,
        BlendPremultipliedAlpha = 2,
        BlendAdditive = 3,
        BlendAdditivePremultiplied = 4,
        BlendSubtractive = 5,
        BlendCustom = 6,
    };
    enum Cull : int32_t { CullNone = 0, CullFront = 1, CullBack = 2 };
    enum RenderQueue : int32_t {
        QueueBackground = 40,
        QueueOpaque = 80,
        QueueSky = 120,
        QueueTransparentStart = 160,
        QueueTransparent = 200,
        QueueOverlay = 240,
    };
    enum StencilOp : int32_t {
        StencilKeep = 0,
        StencilZero = 1,
        StencilReplace = 2,
        StencilIncrement = 3,
        StencilDecrement = 4,
        StencilInvert = 5,
    };

    MaterialProperties() = default;
    // Every field of `source`, then the name.
    MaterialProperties(std::string name, const MaterialProperties& source);
    MaterialProperties(const MaterialProperties&) = default;
    MaterialProperties& operator=(const MaterialProperties&) = default;

    friend bool operator==(const MaterialProperties& a, const MaterialProperties& b);

    std::string name;
    int32_t cull = CullNone;
    bool depthWrite = false;
    // 0 (never) means the depth test is off.
    int32_t depthTest = 3;
    // Depth bias in view-space units; 0 = none.
    float depthOffset = 0;
    int32_t blendMode = BlendDefault;
    int32_t blendSource = 0;
    int32_t blendDestination = 0;
    // Its low 8 bits order the draw.
    int32_t renderQueue = QueueTransparent;
    // Carried for scripts and materials; no command applies them.
    bool stencilTest = false;
    int32_t stencilOpFail = StencilKeep;
    int32_t stencilOpDepthFail = StencilKeep;
    int32_t stencilOpPass = StencilKeep;
    uint32_t stencilMask = 0xFFFFFFFFu;
    int32_t stencilFunc = 7;
    int32_t stencilFuncReference = 0;
    uint32_t stencilFuncMask = 0xFFFFFFFFu;
};

class Material : public Resource {
    ENGINE_CLASS(Material)
public:
    using Resource::Resource;

    // A new binding made for this material.
    virtual std::shared_ptr<MaterialBinding> createBinding() = 0;
    // Writes the run's commands; `items` all name this material. Concrete materials
    // start with renderer::applyMaterialProperties.
    virtual void render(RenderBatch& batch, const renderer::CameraMatrices& matrices,
                        const std::vector<RenderItem*>& items) = 0;
    // A new material of the same kind with a copy of `properties` (script "clone").
    virtual std::shared_ptr<Material> clone() = 0;
    // Whether its drawing blends vertices by a bone matrix palette; fixed-function
    // GL (ES 1.1) has none, so deformable meshes are not drawn with such a material.
    virtual bool skinsVertices() const { return true; }

    MaterialProperties properties;
};

class MaterialBinding : public class_base {
    ENGINE_CLASS(MaterialBinding)
public:
    explicit MaterialBinding(std::shared_ptr<Material> material = {}) : material(std::move(material)) {}
    MaterialBinding(const MaterialBinding&) = delete;
    MaterialBinding& operator=(const MaterialBinding&) = delete;

    // Slot 0 or 1; any other slot stores nothing.
    virtual void setTexture(int slot, const std::shared_ptr<TextureResource>& texture);
    // Shader constants by name; bindings without constants ignore them.
    virtual void setNamedConstant(const char* name, int32_t value) = 0;
    virtual void setNamedConstant(const char* name, float value) = 0;
    virtual void setNamedConstant(const char* name, const Color<float>& value) = 0;
    virtual void setNamedConstant(const char* name, const Vector2<float>& value) = 0;
    virtual void setNamedConstant(const char* name, const Vector3<float>& value) = 0;
    // `count` vectors of four floats.
    virtual void setNamedConstant(const char* name, const float* vectors, int32_t count) = 0;
    // Copies both texture slots into `other` (implementations may copy constants too).
    virtual void copyTo(MaterialBinding& other) const;

    std::shared_ptr<Material> material;
    std::array<std::shared_ptr<TextureResource>, 2> textures;
    // Raised when a slot receives a texture with an animation (a view's animation is
    // fixed when the view is made), so that an owner playing the slots' animations
    // every frame can skip a binding that never held one without loading it. The
    // owner clears it before it lets the binding go.
    bool* textureSeen = nullptr;
    // Whether `texture` has an animation for its owner to play: what raises textureSeen.
    static bool animated(const std::shared_ptr<TextureResource>& texture);

    // How many times a watched binding has received its first animated texture: an
    // owner that learned which bindings hold none sees from it that the answer went stale.
    static uint64_t firstTextureCount() { return s_firstTextures.load(std::memory_order_relaxed); }

private:
    static inline std::atomic<uint64_t> s_firstTextures{0};
};

// The texture in slot `slot` (0 or 1) of an item's binding; slot 0's as the item's
// generator read it, when it did.
inline TextureResource* itemTexture(const RenderItem& item, int slot) {
    if (slot == 0 && item.textureKnown) return item.texture;
    return item.binding ? item.binding->textures[size_t(slot)].get() : nullptr;
}

class NullMaterialBinding : public MaterialBinding {
    ENGINE_CLASS(NullMaterialBinding)
public:
    using MaterialBinding::MaterialBinding;

    void setNamedConstant(const char*, int32_t) override {}
    void setNamedConstant(const char*, float) override {}
    void setNamedConstant(const char*, const Color<float>&) override {}
    void setNamedConstant(const char*, const Vector2<float>&) override {}
    void setNamedConstant(const char*, const Vector3<float>&) override {}
    void setNamedConstant(const char*, const float*, int32_t) override {}
};

// One binding as seen by scripts, several underneath: `primary` and one mirror per
// extra drawable, all made by the same material. Settings go to all of them.
class MultiMaterialBindingProxy : public MaterialBinding {
    ENGINE_CLASS(MultiMaterialBindingProxy)
public:
    // Mirror counts come from scripts; more than this is refused.
    static constexpr size_t kMaxMirrors = 4096;

    MultiMaterialBindingProxy() = default;
    ~MultiMaterialBindingProxy() override;

    void setTexture(int slot, const std::shared_ptr<TextureResource>& texture) override;
    void setNamedConstant(const char* name, int32_t value) override;
    void setNamedConstant(const char* name, float value) override;
    void setNamedConstant(const char* name, const Color<float>& value) override;
    void setNamedConstant(const char* name, const Vector2<float>& value) override;
    void setNamedConstant(const char* name, const Vector3<float>& value) override;
    void setNamedConstant(const char* name, const float* vectors, int32_t count) override;

    // Switches to `material` (nothing when it is the current one): a new primary and
    // as many new mirrors as before; the old primary's textures (and, with both flags,
    // its constants) carry over.
    void setMaterial(const std::shared_ptr<Material>& material, bool copyTextures, bool copyConstants);
    // New mirrors are made by the primary's material and get the primary's settings.
    // Refused with a log line beyond kMaxMirrors or without a primary.
    bool setMirrorCount(size_t count);

    const std::shared_ptr<MaterialBinding>& getPrimary() const { return primary; }
    const std::vector<std::shared_ptr<MaterialBinding>>& getMirrors() const { return mirrors; }

private:
    std::shared_ptr<MaterialBinding> primary;
    std::vector<std::shared_ptr<MaterialBinding>> mirrors;
};

// The twenty builtin materials, named "builtin://material/default_...".
enum class BuiltinMaterial : int {
    Background = 0,
    Opaque,
    Sky,
    Transparent,
    TransparentAdditive,
    TransparentBackfaceCulling,
    TransparentSplitAlphaChannel,
    Text,
    TextShadowed,
    Lines,
    LinesSmooth,
    BasicWireframe,
    OpaqueOverlay,
    PointSprites,
    PointSpritesAdditive,
    SkyPlane,
    OpaqueFog,
    TransparentFog,
    TransparentAdditiveFog,
    TransparentBackfaceCullingFog,
    Count
};
const URI& builtinMaterialUri(BuiltinMaterial material);
// The script names: "default_background", ... in the order above.
const char* builtinMaterialScriptName(BuiltinMaterial material);

namespace renderer {

// Writes the culling, depth and blending of `properties` as commands, in that order.
void applyMaterialProperties(RenderBatch& batch, const MaterialProperties& properties);

enum class MaterialPreset : int {
    Background = 0,
    Opaque,
    OpaqueOverlay,
    Sky,
    Transparent,
    TransparentAdditive,
    TransparentBackfaceCulling,
    TransparentSplitAlphaChannel,
    // A separate copy of Transparent under the same name, for the point sprites.
    TransparentPointSprites,
    Count
};
// Fills the preset table, once per process; the renderers call it when built.
void defineMaterialPresets();
// Default-constructed until defineMaterialPresets has run.
const MaterialProperties& materialPreset(MaterialPreset preset);

}  // namespace renderer
}  // namespace engine
