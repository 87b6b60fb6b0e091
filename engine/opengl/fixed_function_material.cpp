/*
 * Creates fixed-function materials on request and turns runs of their items into render batch
 * commands. The loader, a singleton, maps URIs to creator functions; install fills the map and
 * hands the URIs to the resource manager, and load runs the matching creator. A material makes
 * bindings that hold one typed value per constant slot, and its render method writes the state
 * shared by the run, then a matrix, colour and draw per item. The commands take effect when a
 * renderer executes the batch.
 */
#include "engine/opengl/fixed_function_material.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/events.h"
#include "engine/foundation/log.h"
#include "engine/foundation/test_hooks.h"
#include "engine/opengl/opengl_texture.h"
#include "engine/renderer/camera_matrices.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_queue.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"

ENGINE_CLASS_IMPL(engine::OpenGLFixedFunctionMaterial, engine::Material)
ENGINE_CLASS_IMPL(engine::OpenGLFixedFunctionMaterialBinding, engine::MaterialBinding)
ENGINE_CLASS_IMPL(engine::OpenGLFixedFunctionMaterialLoader, engine::ResourceLoader)

namespace engine {

namespace {

constexpr int32_t kLoaderPriority = 50;

// The state keeps a pointer to the caller's camera, not a copy, so it is good only during the
// render call that made it.
void defaultDrawState(FixedFunctionDrawState& state, RenderBatch&, const renderer::CameraMatrices& camera) {
    state = FixedFunctionDrawState();
    state.camera = &camera;
}

void installIntoNewManager(Resources* resources) {
    const OpenGLFixedFunctionMaterialLoader& loader = OpenGLFixedFunctionMaterialLoader::instance();
    // Before install has run there is nothing to hand over, and install registers with the current
    // manager itself.
    if (loader.isInstalled()) loader.registerWith(*resources);
}

evt::Connection s_installLoaders(&Resources::getOnInstallLoadersEvent, &evt::call<Resources, &installIntoNewManager>);

}  // namespace

// ---- Constants ----

FixedFunctionConstant FixedFunctionConstant::ofInt(int32_t value) {
    FixedFunctionConstant c;
    c.kind = I32;
    c.i = value;
    return c;
}

FixedFunctionConstant FixedFunctionConstant::ofFloat(float value) {
    FixedFunctionConstant c;
    c.kind = F32;
    c.f[0] = value;
    return c;
}

FixedFunctionConstant FixedFunctionConstant::ofColor(const Color<float>& value) {
    FixedFunctionConstant c;
    c.kind = ColorF;
    // The order must match color(), which reads f back by position.
    c.f[0] = value.r, c.f[1] = value.g, c.f[2] = value.b, c.f[3] = value.a;
    return c;
}

FixedFunctionConstant FixedFunctionConstant::ofVector2(const Vector2<float>& value) {
    FixedFunctionConstant c;
    c.kind = V2F;
    c.f[0] = value.x, c.f[1] = value.y;
    return c;
}

FixedFunctionConstant FixedFunctionConstant::ofVector3(const Vector3<float>& value) {
    FixedFunctionConstant c;
    c.kind = V3F;
    c.f[0] = value.x, c.f[1] = value.y, c.f[2] = value.z;
    return c;
}

const char* FixedFunctionConstant::kindName(Kind kind) {
    static constexpr const char* kNames[5] = {"i32", "f32", "colorf", "v2f", "v3f"};
    return kind >= 0 && kind < 5 ? kNames[kind] : "?";
}

// ---- Material ----

OpenGLFixedFunctionMaterial::OpenGLFixedFunctionMaterial(const MaterialProperties& source, ResourceLoader* loader)
    : Material(loader), makeDrawState(&defaultDrawState), drawItem(&renderer::drawPlain) {
    properties = source;
}

std::shared_ptr<MaterialBinding> OpenGLFixedFunctionMaterial::createBinding() {
    // lock gives null when no shared_ptr owns this material; the binding is then built without an
    // owner and its values stay integer 0.
    auto self = std::static_pointer_cast<OpenGLFixedFunctionMaterial>(weak_from_this().lock());
    return std::make_shared<OpenGLFixedFunctionMaterialBinding>(std::move(self));
}

// A field added to this class must be copied here too, or clones fall back to its default. The URI
// is not copied by this method.
std::shared_ptr<Material> OpenGLFixedFunctionMaterial::clone() {
    auto copy = std::make_shared<OpenGLFixedFunctionMaterial>(properties, getLoader());
    copy->constants = constants;
    copy->preRender = preRender;
    copy->postRender = postRender;
    copy->makeDrawState = makeDrawState;
    copy->drawItem = drawItem;
    copy->fogEnabled = fogEnabled;
    return copy;
}

// Names are compared by text, so the caller's pointer need not be the declared one. The first of
// two equal names wins, and an empty slot is skipped without ending the search.
int OpenGLFixedFunctionMaterial::findConstant(const char* name) const {
    if (!name) return -1;
    for (size_t i = 0; i < kConstantSlots; ++i)
        if (constants[i].name && std::strcmp(constants[i].name, name) == 0) return static_cast<int>(i);
    return -1;
}

void OpenGLFixedFunctionMaterial::render(RenderBatch& batch, const renderer::CameraMatrices& camera,
                                         const std::vector<RenderItem*>& items) {
    const std::vector<RenderItem*>& sorted = renderer::orderedMaterialRun(items, camera.sortMode, false);

    renderer::applyMaterialProperties(batch, properties);
    // Both outcomes are written out, since an earlier material in the batch may have left fog in
    // either state.
    if (fogEnabled)
        batch.pushEnable(renderer::CapabilityFog);
    else
        batch.pushDisable(renderer::CapabilityFog);
    // Must come before the item matrices: the renderer works the bias into the projection when it
    // loads a model-view matrix. An offset of 0 writes an off record, which ends a bias left by an
    // earlier material.
    batch.pushDepthBias(properties.depthOffset != 0.0f, properties.depthOffset);

    FixedFunctionDrawState state;
    // The hooks and the item draws receive this same object, so what preRender stores in it is
    // there for the items.
    makeDrawState(state, batch, camera);
    if (preRender) preRender(batch, state);
    for (RenderItem* item : sorted) {
        batch.pushModelViewMatrixAndColor(item->modelView, item->color);
        drawItem(batch, *item, state);
    }
    if (postRender) postRender(batch, state);
}

// ---- Binding ----

OpenGLFixedFunctionMaterialBinding::OpenGLFixedFunctionMaterialBinding(
    std::shared_ptr<OpenGLFixedFunctionMaterial> owner)
    : MaterialBinding(owner) {
    // Slot i of values belongs to slot i of the material's constants; set, value and copyTo depend
    // on that pairing.
    if (owner)
        for (size_t i = 0; i < values.size(); ++i) values[i] = owner->constants[i].defaultValue;
}

// Needs a non-null material, which the callers test first. The cast is unchecked and relies on the
// constructor's parameter type.
const OpenGLFixedFunctionMaterial& OpenGLFixedFunctionMaterialBinding::fixedMaterial() const {
    return static_cast<const OpenGLFixedFunctionMaterial&>(*material);
}

const FixedFunctionConstant& OpenGLFixedFunctionMaterialBinding::value(const char* name) const {
    // Static, so that an undeclared name still yields a reference that stays valid: an integer 0.
    static const FixedFunctionConstant kNone;
    const int slot = material ? fixedMaterial().findConstant(name) : -1;
    return slot >= 0 ? values[static_cast<size_t>(slot)] : kNone;
}

// Common end of the typed setters. Nothing is converted: the int 1 given to an F32 constant
// arrives as I32, is logged as 'i32' and leaves the old value in place.
void OpenGLFixedFunctionMaterialBinding::set(const char* name, const FixedFunctionConstant& value) {
    const int slot = material ? fixedMaterial().findConstant(name) : -1;
    if (slot < 0) {
        dbg::print("OpenGLFixedFunctionMaterialBinding::setNamedConstant - '%s' not a valid constant for material '%s'",
                   name ? name : "", material ? material->properties.name.c_str() : "");
        return;
    }
    if (fixedMaterial().constants[static_cast<size_t>(slot)].defaultValue.kind != value.kind) {
        dbg::print("OpenGLFixedFunctionMaterialBinding::setNamedConstant - '%s' does not expect an '%s' value", name,
                   FixedFunctionConstant::kindName(value.kind));
        return;
    }
    values[static_cast<size_t>(slot)] = value;
}

void OpenGLFixedFunctionMaterialBinding::setNamedConstant(const char* name, int32_t value) {
    set(name, FixedFunctionConstant::ofInt(value));
}
void OpenGLFixedFunctionMaterialBinding::setNamedConstant(const char* name, float value) {
    set(name, FixedFunctionConstant::ofFloat(value));
}
void OpenGLFixedFunctionMaterialBinding::setNamedConstant(const char* name, const Color<float>& value) {
    set(name, FixedFunctionConstant::ofColor(value));
}
void OpenGLFixedFunctionMaterialBinding::setNamedConstant(const char* name, const Vector2<float>& value) {
    set(name, FixedFunctionConstant::ofVector2(value));
}
void OpenGLFixedFunctionMaterialBinding::setNamedConstant(const char* name, const Vector3<float>& value) {
    set(name, FixedFunctionConstant::ofVector3(value));
}

void OpenGLFixedFunctionMaterialBinding::copyTo(MaterialBinding& other) const {
    MaterialBinding::copyTo(other);
    // The constant names live in the material, so without one there is nothing more to copy.
    if (!material) return;
    const OpenGLFixedFunctionMaterial& own = fixedMaterial();
    for (size_t i = 0; i < OpenGLFixedFunctionMaterial::kConstantSlots; ++i) {
        const char* name = own.constants[i].name;
        if (!name) continue;
        const FixedFunctionConstant& v = values[i];
        // The declared kind picks the overload; set has kept the stored value to that kind.
        switch (own.constants[i].defaultValue.kind) {
            case FixedFunctionConstant::I32: other.setNamedConstant(name, v.i); break;
            case FixedFunctionConstant::F32: other.setNamedConstant(name, v.f[0]); break;
            case FixedFunctionConstant::ColorF: other.setNamedConstant(name, v.color()); break;
            case FixedFunctionConstant::V2F: other.setNamedConstant(name, v.vector2()); break;
            case FixedFunctionConstant::V3F: other.setNamedConstant(name, v.vector3()); break;
        }
    }
}

// ---- Loader ----

struct FixedFunctionLoaderReset {
    // Both members must be reset together: with m_installed left true, install would return at
    // once and the map would stay empty.
    static void reset() {
        OpenGLFixedFunctionMaterialLoader& loader = OpenGLFixedFunctionMaterialLoader::instance();
        loader.m_builtins.clear();
        loader.m_installed = false;
    }
};

#if ENGINE_TESTING
namespace {
struct ResetHook {
    ResetHook() { engine::testing::addResetHook("Fixed-function material loader", &FixedFunctionLoaderReset::reset); }
} s_resetHook;
}  // namespace
#endif

// Created on first use, so static initialisers elsewhere can reach it whatever order they run in.
OpenGLFixedFunctionMaterialLoader& OpenGLFixedFunctionMaterialLoader::instance() {
    static OpenGLFixedFunctionMaterialLoader loader;
    return loader;
}

evt::Event& OpenGLFixedFunctionMaterialLoader::getOnInstallLoadersEvent() {
    static evt::Event event("OpenGLFixedFunctionMaterialLoader_onInstallLoaders",
                            "Called when all fixed function material loaders should be installed into an instance of "
                            "OpenGLFixedFunctionMaterialLoader");
    return event;
}

// Listeners run before the builtins are added, so a URI that a listener registers keeps the
// listener's creator.
void OpenGLFixedFunctionMaterialLoader::install() {
    if (m_installed) return;
    getOnInstallLoadersEvent().fire(this);
    renderer::registerBuiltinFixedFunctionMaterials(*this);
    for (const auto& entry : m_builtins)
        dbg::print("OpenGLFixedFunctionMaterialLoader - Registered builtin material '%s'", entry.first.path.c_str());
    m_installed = true;
    registerWith(Resources::get());
}

void OpenGLFixedFunctionMaterialLoader::registerWith(Resources& resources) const {
    // Hands over names only; a material is made when load is called. The cast is needed because
    // this method is const while the manager is given a mutable loader.
    for (const auto& entry : m_builtins)
        resources.registerBuiltinLoader(entry.first.path, const_cast<OpenGLFixedFunctionMaterialLoader*>(this),
                                        kLoaderPriority);
}

// A URI added after install is not passed on to a manager until registerWith runs again.
bool OpenGLFixedFunctionMaterialLoader::registerBuiltinMaterial(const URI& uri, Creator creator) {
    return m_builtins.emplace(uri, std::move(creator)).second;
}

ResourceLoader::Result OpenGLFixedFunctionMaterialLoader::load(Resources& resources, const Lookup& lookup,
                                                               const URI& requested, const URI&,
                                                               const ResourceOptions&) {
    const auto found = m_builtins.find(requested);
    if (found == m_builtins.end()) return {};
    std::shared_ptr<OpenGLFixedFunctionMaterial> material;
    found->second(material);
    // A creator reports failure by leaving the pointer null, which gives the same empty result as
    // an unknown URI.
    if (!material) return {};
    material->setUri(requested);
    resources.insertAlive(material);
    return {getExisting(resources, lookup, material), true};
}

// ---- Drawing helpers ----

void bindTextureForFixedFunction(RenderBatch& batch, OpenGLTextureInstance& view) {
    OpenGLTexture* texture = view.texture;
    // A view without a texture object still names a GL texture. Its wrap and filter are skipped
    // below, since the texture object is what writes them.
    const GLuint name = texture ? texture->name : view.glName;
    if (const std::optional<Matrix4> matrix = view.getEffectiveTextureMatrix())
        batch.pushBindTextureWithMatrix(name, *matrix);
    else
        batch.pushBindTexture(name);
    if (texture) texture->writeParameters(batch, view.getWrap(), view.getFilter());
}

namespace renderer {

void drawMesh(RenderBatch& batch, RenderItem& item) {
    // The matrix and colour already pushed for an item without a mesh stay in the batch.
    if (!item.mesh) return;
    batch.pushMesh(*item.mesh, true);
}

void drawPlain(RenderBatch& batch, RenderItem& item, FixedFunctionDrawState&) {
    if (OpenGLTextureInstance* texture = itemTextureView(item, 0)) {
        // Leaves unit 0 active and enabled with the default environment, so the bind that follows
        // lands there whatever the previous material used.
        batch.pushResetTextureUnits();
        bindTextureForFixedFunction(batch, *texture);
    } else {
        // Otherwise the item would be drawn with texture units left on by an earlier one.
        batch.pushDisableAllTextureUnits();
    }
    drawMesh(batch, item);
}

Color<float> multiplyClamped(const Color<float>& a, const Color<float>& b) {
    // For example 0.5 times 0.5 gives 0.25, while 2.0 times 0.75 gives 1.5 and is cut to 1.
    const auto c = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
    return {c(a.r * b.r), c(a.g * b.g), c(a.b * b.b), c(a.a * b.a)};
}

}  // namespace renderer
}  // namespace engine
