/*
 * Supplies the built-in material names and URIs, the table of property presets, the translation of
 * properties into batch commands, and a binding that relays to several others. The presets are
 * shared static state: defineMaterialPresets fills them, and materialPreset gives
 * default-constructed properties until it has run. The proxy holds one primary binding and a
 * number of mirrors made from the same material; textures and constants set on it go to them all,
 * and setMaterial replaces the whole group.
 */
#include "engine/renderer/material.h"

#include <array>

#include "engine/foundation/log.h"
#include "engine/renderer/render_batch.h"
#include "engine/resources/gpu_resources.h"

ENGINE_CLASS_IMPL(engine::MaterialProperties, engine::class_base)
ENGINE_CLASS_IMPL(engine::Material, engine::Resource)
ENGINE_CLASS_IMPL(engine::MaterialBinding, engine::class_base)
ENGINE_CLASS_IMPL(engine::NullMaterialBinding, engine::MaterialBinding)
ENGINE_CLASS_IMPL(engine::MultiMaterialBindingProxy, engine::MaterialBinding)

namespace engine {

namespace {

// Indexed by BuiltinMaterial, so the order must match the enumerators. A missing name would leave
// a null pointer at the end, from which builtinUris would build a string; one too many does not
// compile.
constexpr const char* kBuiltinNames[static_cast<int>(BuiltinMaterial::Count)] = {
    "default_background",
    "default_opaque",
    "default_sky",
    "default_transparent",
    "default_transparent_additive",
    "default_transparent_backface_culling",
    "default_transparent_splitalphachannel",
    "default_text",
    "default_text_shadowed",
    "default_lines",
    "default_lines_smooth",
    "default_basic_wireframe",
    "default_opaque_overlay",
    "default_pointsprites",
    "default_pointsprites_additive",
    "default_skyplane",
    "default_opaque_fog",
    "default_transparent_fog",
    "default_transparent_additive_fog",
    "default_transparent_backface_culling_fog",
};

using BuiltinUris = std::array<URI, static_cast<size_t>(BuiltinMaterial::Count)>;

// Built on first use, so other files' static initializers may name them.
const BuiltinUris& builtinUris() {
    // The local static is built once, even when threads race to the first call. Index 1, for
    // instance, gives the scheme "builtin" with the path "material/default_opaque".
    static const BuiltinUris uris = [] {
        BuiltinUris out;
        for (size_t i = 0; i < out.size(); ++i) out[i] = URI("builtin", std::string("material/") + kBuiltinNames[i]);
        return out;
    }();
    return uris;
}

// Made with the material classes, as the loaders expect.
[[maybe_unused]] const bool s_builtinUrisMade = (builtinUris(), true);

constexpr size_t kPresetCount = static_cast<size_t>(renderer::MaterialPreset::Count);
std::array<MaterialProperties, kPresetCount> s_presets;
// A plain flag without a lock: the first defineMaterialPresets call must finish before another
// thread calls it or reads a preset.
bool s_presetsDefined = false;

}  // namespace

// The reference stays valid until the program's statics are destroyed. The index is not checked,
// so Count must not be passed.
const URI& builtinMaterialUri(BuiltinMaterial material) { return builtinUris()[static_cast<size_t>(material)]; }

// The bare name, without the "material/" prefix that the URI carries.
const char* builtinMaterialScriptName(BuiltinMaterial material) { return kBuiltinNames[static_cast<size_t>(material)]; }

// ---- MaterialProperties ----

MaterialProperties::MaterialProperties(std::string name, const MaterialProperties& source)
    : MaterialProperties(source) {
    // The delegated copy has already taken the source's name, which is replaced here. The
    // parameter hides the field, hence this->.
    this->name = std::move(name);
}

// The name takes part, so two sets with identical render state but different names are unequal. A
// property added to the struct has to be added here too, or a difference in it goes unnoticed.
bool operator==(const MaterialProperties& a, const MaterialProperties& b) {
    return a.name == b.name && a.cull == b.cull && a.depthWrite == b.depthWrite && a.depthTest == b.depthTest &&
           a.depthOffset == b.depthOffset && a.blendMode == b.blendMode && a.blendSource == b.blendSource &&
           a.blendDestination == b.blendDestination && a.renderQueue == b.renderQueue &&
           a.stencilTest == b.stencilTest && a.stencilOpFail == b.stencilOpFail &&
           a.stencilOpDepthFail == b.stencilOpDepthFail && a.stencilOpPass == b.stencilOpPass &&
           a.stencilMask == b.stencilMask && a.stencilFunc == b.stencilFunc &&
           a.stencilFuncReference == b.stencilFuncReference && a.stencilFuncMask == b.stencilFuncMask;
}

// ---- MaterialBinding ----

void MaterialBinding::setTexture(int slot, const std::shared_ptr<TextureResource>& texture) {
    // Two texture slots exist; any other number is ignored without a message.
    if (slot != 0 && slot != 1) return;
    textures[static_cast<size_t>(slot)] = texture;
    // Counts the first animated texture for each textureSeen flag: once the flag is true, later
    // textures add nothing, and without a flag nothing is counted. Relaxed order is enough for a
    // bare counter that publishes no other data.
    if (textureSeen && !*textureSeen && animated(texture)) {
        *textureSeen = true;
        s_firstTextures.fetch_add(1, std::memory_order_relaxed);
    }
}

bool MaterialBinding::animated(const std::shared_ptr<TextureResource>& texture) {
    return texture && texture->getAnimation();
}

// Copies the two textures, null ones included, and no constants. Going through setTexture keeps
// the other binding's textureSeen bookkeeping working.
void MaterialBinding::copyTo(MaterialBinding& other) const {
    other.setTexture(0, textures[0]);
    other.setTexture(1, textures[1]);
}

// ---- MultiMaterialBindingProxy ----

MultiMaterialBindingProxy::~MultiMaterialBindingProxy() {
    // Fixes the order of release, mirrors before primary, whatever order the members are declared
    // in.
    mirrors.clear();
    primary.reset();
}

void MultiMaterialBindingProxy::setTexture(int slot, const std::shared_ptr<TextureResource>& texture) {
    // The proxy keeps the textures itself as well, besides passing them on to the primary and the
    // mirrors.
    MaterialBinding::setTexture(slot, texture);
    if (primary) primary->setTexture(slot, texture);
    for (auto& mirror : mirrors) mirror->setTexture(slot, texture);
}

// Variadic because the array overload passes a count as well. The proxy stores no constants, so a
// value set while there is no primary is dropped. Mirrors need no null test, since setMirrorCount
// adds none that are null.
#define FORWARD_CONSTANT(...)                                               \
    do {                                                                    \
        if (primary) primary->setNamedConstant(__VA_ARGS__);                \
        for (auto& mirror : mirrors) mirror->setNamedConstant(__VA_ARGS__); \
    } while (false)

void MultiMaterialBindingProxy::setNamedConstant(const char* name, int32_t value) { FORWARD_CONSTANT(name, value); }
void MultiMaterialBindingProxy::setNamedConstant(const char* name, float value) { FORWARD_CONSTANT(name, value); }
void MultiMaterialBindingProxy::setNamedConstant(const char* name, const Color<float>& value) {
    FORWARD_CONSTANT(name, value);
}
void MultiMaterialBindingProxy::setNamedConstant(const char* name, const Vector2<float>& value) {
    FORWARD_CONSTANT(name, value);
}
void MultiMaterialBindingProxy::setNamedConstant(const char* name, const Vector3<float>& value) {
    FORWARD_CONSTANT(name, value);
}
void MultiMaterialBindingProxy::setNamedConstant(const char* name, const float* vectors, int32_t count) {
    FORWARD_CONSTANT(name, vectors, count);
}

#undef FORWARD_CONSTANT

// Swaps the whole group to another material: the old primary is kept alive as the source of the
// copy, a new one is made, and the mirrors are rebuilt from it. A null material leaves everything
// as it was.
void MultiMaterialBindingProxy::setMaterial(const std::shared_ptr<Material>& newMaterial, bool copyTextures,
                                            bool copyConstants) {
    if (!newMaterial) {
        dbg::print("MultiMaterialBindingProxy::setMaterial - ERROR - no material");
        return;
    }
    // Setting the same material again keeps the bindings and their values. The test for primary
    // lets a material whose binding could not be made be tried again.
    if (primary && primary->material == newMaterial) return;
    std::shared_ptr<MaterialBinding> old = std::move(primary);
    // Saved before the clear, because the mirrors belong to the old material and must be made
    // afresh in the same number.
    const size_t mirrorCount = mirrors.size();
    mirrors.clear();
    primary = newMaterial->createBinding();
    material = newMaterial;
    if (!primary) {
        dbg::print("MultiMaterialBindingProxy::setMaterial - ERROR - the material made no binding");
        return;
    }
    if (old) {
        // copyTo carries whatever the binding copies, so it is used when both kinds are wanted;
        // textures alone go slot by slot.
        if (copyTextures && copyConstants) {
            old->copyTo(*primary);
        } else if (copyTextures) {
            primary->setTexture(0, old->textures[0]);
            primary->setTexture(1, old->textures[1]);
        }
    }
    // Must come last: each mirror is copied from the primary, which needs its textures and
    // constants by then.
    setMirrorCount(mirrorCount);
}

// Grows or shrinks the mirrors to count. Asking for too many, or growing without a material,
// returns false and changes nothing.
bool MultiMaterialBindingProxy::setMirrorCount(size_t count) {
    if (count > kMaxMirrors) {
        dbg::print("MultiMaterialBindingProxy::setMirrorCount - ERROR - %zu mirrors asked for, at most %zu allowed",
                   count, kMaxMirrors);
        return false;
    }
    // Shrinking makes no bindings, so it works without a material, down to zero.
    if (count > mirrors.size() && !(primary && primary->material)) {
        dbg::print("MultiMaterialBindingProxy::setMirrorCount - ERROR - no material to make mirrors with");
        return false;
    }
    mirrors.reserve(count);
    while (mirrors.size() > count) mirrors.pop_back();
    while (mirrors.size() < count) {
        auto mirror = primary->material->createBinding();
        // Mirrors made before the failure stay. Going from 1 to 3, a failure on the second new one
        // leaves 2.
        if (!mirror) {
            dbg::print("MultiMaterialBindingProxy::setMirrorCount - ERROR - the material made no binding");
            return false;
        }
        primary->copyTo(*mirror);
        mirrors.push_back(std::move(mirror));
    }
    return true;
}

namespace renderer {

void applyMaterialProperties(RenderBatch& batch, const MaterialProperties& p) {
    // A cull value outside these three sends no command, so the culling state stays as it was.
    switch (p.cull) {
        case MaterialProperties::CullBack: batch.pushCullFace(CullFaceBack); break;
        case MaterialProperties::CullFront: batch.pushCullFace(CullFaceFront); break;
        case MaterialProperties::CullNone: batch.pushDisable(CapabilityCullFace); break;
        default: break;
    }
    // TestNever is taken to mean no depth testing: the test is switched off, and depthWrite is not
    // sent.
    if (p.depthTest != TestNever) {
        batch.pushDepthState(p.depthWrite, p.depthTest);
        batch.pushEnable(CapabilityDepthTest);
    } else {
        batch.pushDisable(CapabilityDepthTest);
    }
    if (p.blendMode == MaterialProperties::BlendNone) {
        batch.pushDisable(CapabilityBlend);
        // Returns early, so a step added below would be skipped for unblended materials.
        return;
    }
    batch.pushEnable(CapabilityBlend);
    switch (p.blendMode) {
        // The source is weighted by its alpha: at 0.25 the result is a quarter source and three
        // quarters destination. The premultiplied modes use One for the source because its colour
        // already contains the alpha.
        case MaterialProperties::BlendDefault: batch.pushBlendFunc(BlendSrcAlpha, BlendOneMinusSrcAlpha); break;
        case MaterialProperties::BlendPremultipliedAlpha: batch.pushBlendFunc(BlendOne, BlendOneMinusSrcAlpha); break;
        case MaterialProperties::BlendAdditive: batch.pushBlendFunc(BlendSrcAlpha, BlendOne); break;
        case MaterialProperties::BlendAdditivePremultiplied: batch.pushBlendFunc(BlendOne, BlendOne); break;
        case MaterialProperties::BlendSubtractive: batch.pushBlendFunc(BlendOneMinusSrcAlpha, BlendOne); break;
        case MaterialProperties::BlendCustom: batch.pushBlendFunc(p.blendSource, p.blendDestination); break;
        // Other modes enable blending and leave the factors as they were.
        default: break;
    }
}

// Fills the table once; later calls return at the flag, so references handed out by materialPreset
// keep their values.
void defineMaterialPresets() {
    if (s_presetsDefined) return;
    s_presetsDefined = true;
    struct Row {
        MaterialPreset slot;
        const char* name;
        int32_t cull;
        bool depthWrite;
        int32_t depthTest;
        int32_t blendMode;
        int32_t renderQueue;
    };
    // The slot column picks the place in s_presets, so rows may stand in any order, and a slot
    // without a row keeps default properties. TransparentPointSprites repeats the Transparent row,
    // name included, so the two presets compare equal.
    static constexpr Row kRows[] = {
        {MaterialPreset::Background, "default/background", 0, true, 3, 0, 40},
        {MaterialPreset::Opaque, "default/opaque", 2, true, 3, 0, 80},
        {MaterialPreset::OpaqueOverlay, "default/opaque_overlay", 2, false, 0, 0, 240},
        {MaterialPreset::Sky, "default/sky", 0, false, 3, 0, 120},
        {MaterialPreset::Transparent, "default/transparent", 0, false, 3, 1, 200},
        {MaterialPreset::TransparentAdditive, "default/transparent_additive", 0, false, 3, 3, 200},
        {MaterialPreset::TransparentBackfaceCulling, "default/transparent_backface_culling", 2, false, 3, 1, 200},
        {MaterialPreset::TransparentSplitAlphaChannel, "default/default_transparent_splitalphachannel", 0, false, 3, 2,
         200},
        {MaterialPreset::TransparentPointSprites, "default/transparent", 0, false, 3, 1, 200},
    };
    for (const Row& row : kRows) {
        // Fresh for each row, so fields the table lacks, such as stencil state and blend factors,
        // keep the struct's defaults.
        MaterialProperties p;
        p.name = row.name;
        p.cull = row.cull;
        p.depthWrite = row.depthWrite;
        p.depthTest = row.depthTest;
        p.blendMode = row.blendMode;
        p.renderQueue = row.renderQueue;
        s_presets[static_cast<size_t>(row.slot)] = p;
    }
}

// Refers to the shared table, not a copy. The index is unchecked, so Count is out of range.
const MaterialProperties& materialPreset(MaterialPreset preset) { return s_presets[static_cast<size_t>(preset)]; }

}  // namespace renderer
}  // namespace engine
