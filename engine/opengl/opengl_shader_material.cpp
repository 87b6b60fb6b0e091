/*
 * Holds the data behind shader materials: declared constants, passes with their programs, and the
 * bindings that override constants per object. A material owns the declarations and their
 * defaults; a binding reads those until its first successful set, then keeps a full set of its
 * own. Passes store plain program pointers, so programs go in through the material's setters,
 * which also record them as dependencies. The loader maps URIs to factories: install collects them
 * and registers their paths with the resource manager, and load runs the factory for the requested
 * URI.
 */
#include "engine/opengl/opengl_shader_material.h"

#include <cstring>

#include "engine/foundation/log.h"
#include "engine/foundation/murmur_hash.h"
#include "engine/foundation/test_hooks.h"
#include "engine/renderer/camera_matrices.h"
#include "engine/resources/resources.h"

ENGINE_CLASS_IMPL(engine::OpenGLShader, engine::Resource)
ENGINE_CLASS_IMPL(engine::OpenGLGPUProgramResource, engine::GPUProgramResource)
ENGINE_CLASS_IMPL(engine::OpenGLShaderOptions, engine::class_base)
ENGINE_CLASS_IMPL(engine::OpenGLGPUProgramOptions, engine::class_base)
ENGINE_CLASS_IMPL(engine::OpenGLShaderMaterial, engine::Material)
ENGINE_CLASS_IMPL(engine::OpenGLShaderMaterialBinding, engine::MaterialBinding)
ENGINE_CLASS_IMPL(engine::OpenGLShaderMaterialLoader, engine::ResourceLoader)

namespace engine {

namespace renderer {

// For text without embedded zero bytes both overloads hash the same bytes, so a name gives one
// hash in either form.
uint32_t hashString(const char* text) { return text ? murmurHash3(text, std::strlen(text), 0) : 0; }

uint32_t hashString(const std::string& text) { return murmurHash3(text.data(), text.size(), 0); }

}  // namespace renderer

// ---- options ----

uint32_t OpenGLGPUProgramOptions::hash() const {
    uint32_t h = 0;
    // Each hash seeds the next, so the order counts: swapping the two stages' URIs gives another
    // result. A missing stage is hashed as an empty URI instead of being skipped. Neither the
    // shader objects nor verbose take part.
    for (const auto* shader : {vertexShader.get(), fragmentShader.get()}) {
        const URI empty;
        const URI& uri = shader ? shader->getUri() : empty;
        h = murmurHash3(uri.scheme.data(), uri.scheme.size(), h);
        h = murmurHash3(uri.path.data(), uri.path.size(), h);
    }
    return h;
}

// ---- constants ----

ShaderVec4Array ShaderVec4Array::copyOf(const float* vectors, int32_t count) {
    ShaderVec4Array array;
    if (!vectors || count <= 0) return array;
    // count is in vectors of four floats: 3 vectors copy 12 floats. The early return above leaves
    // floats null and count 0, so data() is null exactly when the array is empty.
    array.floats = std::make_shared<const std::vector<float>>(vectors, vectors + size_t(count) * 4);
    array.count = count;
    return array;
}

bool operator==(const ShaderVec4Array& a, const ShaderVec4Array& b) {
    if (a.count != b.count) return false;
    // Empty arrays have no vector to dereference, so count is tested first. Otherwise the contents
    // are compared, so two separate copies of the same floats are equal.
    return a.count == 0 || *a.floats == *b.floats;
}

int32_t shaderValueTypeOf(const ShaderConstantValue& value) {
    // Indexed by the variant's alternative, so the order must follow ShaderConstantValue, not
    // ShaderValueType: a colour is alternative 2 and maps to ValueV4f, a Vector2 is alternative 3
    // and maps to ValueV2f.
    static const int32_t kTypes[] = {ValueI32, ValueF32, ValueV4f, ValueV2f, ValueV3f, ValueV4fArray};
    return kTypes[value.index()];
}

const char* shaderConstantKindName(const ShaderConstantValue& value) {
    static const char* const kNames[] = {"i32", "f32", "colorf", "v2f", "v3f", "v4f[]"};
    return kNames[value.index()];
}

// The initialisers read members set just before them: nameHash needs name, and valueType needs
// value. Members are initialised in declaration order, so the struct must keep these fields in
// this order.
ShaderConstant::ShaderConstant(std::string constantName, ShaderConstantValue defaultValue)
    : name(std::move(constantName)),
      nameHash(renderer::hashString(name)),
      value(std::move(defaultValue)),
      valueType(shaderValueTypeOf(value)) {}

// ---- OpenGLShaderMaterial ----

RenderPass::RenderPass() : programsByVertexDescription(100) {}

OpenGLShaderMaterial::OpenGLShaderMaterial(const MaterialProperties& source, ResourceLoader* loader)
    : Material(loader) {
    properties = source;
    constants.reserve(6);
    // Only capacity, not a limit. Growing past it moves the passes, so a RenderPass reference must
    // not be kept while passes are being added.
    passes.reserve(2);
}

std::shared_ptr<MaterialBinding> OpenGLShaderMaterial::createBinding() {
    // shared_from_this needs a material already owned by a shared_ptr, as clone and the factories
    // provide.
    return std::make_shared<OpenGLShaderMaterialBinding>(
        std::static_pointer_cast<OpenGLShaderMaterial>(shared_from_this()));
}

// Passes hold raw pointers, so this dependency is what ties a program's lifetime to the material.
// The check keeps a program used by several passes or vertex formats to a single entry.
void OpenGLShaderMaterial::holdProgram(OpenGLGPUProgramResource* program) {
    if (program && !hasDependency(program))
        addDependency(std::static_pointer_cast<Resource>(program->shared_from_this()));
}

// Null clears the default. A program that is replaced stays a dependency, since other passes or
// formats may still point to it.
void OpenGLShaderMaterial::setDefaultProgram(RenderPass& pass, OpenGLGPUProgramResource* program) {
    holdProgram(program);
    pass.defaultProgram = program;
}

void OpenGLShaderMaterial::setProgram(RenderPass& pass, const VertexDescription& description,
                                      OpenGLGPUProgramResource* program) {
    holdProgram(program);
    pass.programsByVertexDescription[description] = program;
}

// Goes through the setters so that this material holds the programs too, even when `from` belongs
// to another one. It merges: a null default in `from` leaves the one in `to`, and entries for
// other formats survive.
void OpenGLShaderMaterial::copyPass(RenderPass& to, const RenderPass& from) {
    to.preDraw = from.preDraw;
    to.postDraw = from.postDraw;
    if (from.defaultProgram) setDefaultProgram(to, from.defaultProgram);
    for (const auto& [description, program] : from.programsByVertexDescription) setProgram(to, description, program);
}

std::shared_ptr<Material> OpenGLShaderMaterial::clone() {
    auto copy = std::make_shared<OpenGLShaderMaterial>(properties, getLoader());
    copy->preRender = preRender;
    copy->postRender = postRender;
    copy->constants = constants;
    // All passes are made before any is filled, so the references given to copyPass stay valid.
    // copyPass runs on the copy, which thereby gets its own dependencies; the programs themselves
    // are shared.
    copy->passes.resize(passes.size());
    for (size_t i = 0; i < passes.size(); ++i) copy->copyPass(copy->passes[i], passes[i]);
    return copy;
}

int OpenGLShaderMaterial::findConstant(const char* name) const {
    if (!name) return -1;
    for (size_t i = 0; i < constants.size(); ++i)
        if (!constants[i].name.empty() && constants[i].name == name) return int(i);
    return -1;
}

// ---- OpenGLShaderMaterialBinding ----

OpenGLShaderMaterialBinding::OpenGLShaderMaterialBinding(const std::shared_ptr<OpenGLShaderMaterial>& owner)
    : MaterialBinding(owner), m_count(static_cast<uint32_t>(owner->constants.size())) {}

OpenGLShaderMaterial& OpenGLShaderMaterialBinding::shaderMaterial() const {
    return static_cast<OpenGLShaderMaterial&>(*material);
}

void OpenGLShaderMaterialBinding::set(const char* name, ShaderConstantValue value) {
    OpenGLShaderMaterial& owner = shaderMaterial();
    const int index = owner.findConstant(name);
    if (index < 0) {
        dbg::print("OpenGLShaderMaterialBinding::setNamedConstant - '%s' not a valid constant for material '%s'",
                   name ? name : "", owner.properties.name.c_str());
        return;
    }
    // A material that gained constants after this binding was made: nothing to set.
    if (size_t(index) >= m_count) return;
    // The kind is fixed by the declaration and nothing is converted: setting an f32 constant with
    // the integer 1 (alternative 0 against 1) leaves it unchanged, without a log line.
    if (owner.constants[size_t(index)].value.index() != value.index()) return;
    // valueAt reads every index from m_own once it exists, so all defaults are copied before the
    // one value changes. From then on, later changes to the material's defaults no longer reach
    // this binding.
    if (!m_own) {
        m_own = std::make_unique<ShaderConstantValue[]>(m_count);
        for (size_t i = 0; i < m_count; ++i) m_own[i] = owner.constants[i].value;
    }
    m_own[size_t(index)] = std::move(value);
}

void OpenGLShaderMaterialBinding::setNamedConstant(const char* name, int32_t value) { set(name, value); }
void OpenGLShaderMaterialBinding::setNamedConstant(const char* name, float value) { set(name, value); }
void OpenGLShaderMaterialBinding::setNamedConstant(const char* name, const Color<float>& value) { set(name, value); }
void OpenGLShaderMaterialBinding::setNamedConstant(const char* name, const Vector2<float>& value) { set(name, value); }
void OpenGLShaderMaterialBinding::setNamedConstant(const char* name, const Vector3<float>& value) { set(name, value); }
// A null pointer or a count below 1 still makes a v4f[] value, so it sets the constant to an empty
// array.
void OpenGLShaderMaterialBinding::setNamedConstant(const char* name, const float* vectors, int32_t count) {
    set(name, ShaderVec4Array::copyOf(vectors, count));
}

void OpenGLShaderMaterialBinding::copyTo(MaterialBinding& other) const {
    MaterialBinding::copyTo(other);
    const OpenGLShaderMaterial& owner = shaderMaterial();
    // The material may have gained or lost declarations since the binding was made: with 4 values
    // and 6 declarations, 4 are copied.
    const size_t count = std::min(owner.constants.size(), valueCount());
    for (size_t i = 0; i < count; ++i) {
        const char* name = owner.constants[i].name.c_str();
        // findConstant never matches an empty name, so such a constant cannot be set by name.
        if (!*name) continue;
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                // The array kind has no overload taking ShaderVec4Array, so it is passed as
                // pointer and count. The other kinds pick their overload by type, which keeps the
                // kind the same in `other`.
                if constexpr (std::is_same_v<T, ShaderVec4Array>)
                    other.setNamedConstant(name, value.data(), value.count);
                else
                    other.setNamedConstant(name, value);
            },
            *valueAt(i));
    }
}

// ---- OpenGLShaderMaterialLoader ----

OpenGLShaderMaterialLoader& OpenGLShaderMaterialLoader::instance() {
    static OpenGLShaderMaterialLoader loader;
    return loader;
}

#if ENGINE_TESTING
namespace {
// The resource manager's reset forgets the builtin loaders: the next install must
// register them again.
struct ShaderLoaderResetHook {
    ShaderLoaderResetHook() {
        engine::testing::addResetHook("Shader material loader", [] {
            OpenGLShaderMaterialLoader& loader = OpenGLShaderMaterialLoader::instance();
            loader.builtins.clear();
            loader.installed = false;
        });
    }
} s_shaderLoaderResetHook;
}  // namespace
#endif

evt::Event& OpenGLShaderMaterialLoader::getOnInstallLoadersEvent() {
    static evt::Event event(
        "OpenGLShaderMaterialLoader_onInstallLoaders",
        "Called when all GLSL material loaders should be installed into an instance of OpenGLShaderMaterialLoader");
    return event;
}

void OpenGLShaderMaterialLoader::install() {
    // Runs once. A factory registered after this has finished lands in builtins, but its path is
    // not passed to the resource manager here.
    if (installed) return;
    getOnInstallLoadersEvent().fire(this);
    // After the event: a handler's own factory for a built-in URI is kept.
    registerEs20BuiltinMaterials(*this);
    Resources& resources = Resources::get();
    for (const auto& [uri, factory] : builtins) {
        dbg::print("OpenGLShaderMaterialLoader - Registered builtin material '%s'", uri.path.c_str());
        resources.registerBuiltinLoader(uri.path, this, 50);
    }
    installed = true;
}

bool OpenGLShaderMaterialLoader::registerBuiltinMaterial(const URI& uri, Factory factory) {
    return builtins.emplace(uri, std::move(factory)).second;
}

ResourceLoader::Result OpenGLShaderMaterialLoader::load(Resources& resources, const Lookup& lookup,
                                                        const URI& requested, const URI&, const ResourceOptions&) {
    auto found = builtins.find(requested);
    if (found == builtins.end()) return {};
    // Each load runs the factory anew. The material comes without a URI, so it is assigned before
    // insertAlive and getExisting receive the material.
    std::shared_ptr<OpenGLShaderMaterial> material = found->second();
    if (!material) return {};
    material->setUri(requested);
    resources.insertAlive(material);
    return {getExisting(resources, lookup, material), true};
}

}  // namespace engine
