/*
 * Assembles a shader material step by step and hands it over with commit. The material under
 * construction is made on first need, so the methods that edit it need no start call, and after
 * commit the builder begins a new one. A pass must be added before a program is bound to it, by
 * the number addRenderPass returned. loadGPUProgram only loads: its result affects the material
 * once it is given to bindGPUProgram. copyFrom replaces everything gathered so far, so it belongs
 * before the other edits.
 */
#include "engine/opengl/opengl_shader_material_builder.h"

#include <string>
#include <vector>

#include "engine/foundation/log.h"
#include "engine/opengl/gl_api.h"
#include "engine/renderer/material.h"
#include "engine/resources/resources.h"

namespace engine {

namespace {

constexpr const char* kCopySuffix = " (copy)";

// Loads one stage with its options; empty unless the result is a shader.
std::shared_ptr<OpenGLShader> loadStage(const URI& uri, int32_t stage, const ShaderStageSetup& setup) {
    // Empty names are skipped rather than ending the list: the loader reads up to
    // the first null, which would drop every define after an empty one.
    std::vector<const char*> defines;
    defines.reserve(setup.defines.size() + 1);
    // The list borrows the strings' characters, so `setup` must stay unchanged until the load
    // returns. Defines "A", "" and "B" become A, B and the closing null.
    for (const std::string& define : setup.defines)
        if (!define.empty()) defines.push_back(define.c_str());
    // Added even without defines, so the loader gets a list that ends at once.
    defines.push_back(nullptr);
    OpenGLShaderOptions options;
    options.stage = stage;
    options.entryPoint = setup.entryPoint.empty() ? nullptr : setup.entryPoint.c_str();
    options.defines = defines.data();
    options.verbose = setup.verbose;
    return OpenGLShader::fastCastShared(Resources::get().load(uri, OptionValue(&options)));
}

std::unique_ptr<ShaderMaterialBuilder> makeBuilder() { return std::make_unique<OpenGLShaderMaterialBuilder>(); }

// Both GL versions build shader materials the same way; scripts make builders
// through the renderer layer, which names no back end.
const bool s_registered = (registerShaderMaterialBuilder(&makeBuilder), true);

}  // namespace

OpenGLShaderMaterialBuilder::OpenGLShaderMaterialBuilder() = default;
OpenGLShaderMaterialBuilder::~OpenGLShaderMaterialBuilder() = default;

// Starts from the transparent preset, with the suffix telling its name apart from the preset's.
OpenGLShaderMaterial& OpenGLShaderMaterialBuilder::ensureMaterial() {
    if (!m_material) {
        m_material = std::make_shared<OpenGLShaderMaterial>(
            renderer::materialPreset(renderer::MaterialPreset::Transparent), &OpenGLShaderMaterialLoader::instance());
        m_material->properties.name += kCopySuffix;
    }
    return *m_material;
}

// Without any earlier call this yields the plain preset material. The URI comes from the name as
// it is now, so a name "Glow" gives the path "shader_builder_material/Glow", and two materials
// committed under one name get equal URIs. It is assigned before the material is tracked.
std::shared_ptr<Material> OpenGLShaderMaterialBuilder::commit() {
    ensureMaterial();
    std::shared_ptr<OpenGLShaderMaterial> material = std::move(m_material);
    m_material.reset();
    material->setUri(URI("instance", "shader_builder_material/" + material->properties.name));
    Resources::get().track(material);
    return material;
}

// Replaces the name as well, including any suffix added before, and so decides the URI that commit
// forms.
void OpenGLShaderMaterialBuilder::setProperties(const MaterialProperties& properties) {
    ensureMaterial().properties = properties;
}

void OpenGLShaderMaterialBuilder::copyFrom(const std::shared_ptr<Material>& material) {
    if (!material) return;
    // Works on a clone, so later edits leave the source alone. If the source is null or its clone
    // is no shader material, the current material stays as it was; otherwise its constants and
    // passes are dropped.
    auto copy = OpenGLShaderMaterial::fastCastShared(material->clone());
    if (!copy) return;
    copy->properties.name += kCopySuffix;
    m_material = std::move(copy);
}

void OpenGLShaderMaterialBuilder::declare(const char* name, ShaderConstantValue value) {
    OpenGLShaderMaterial& material = ensureMaterial();
    if (!name || !*name) return;
    ShaderConstant constant(name, std::move(value));
    // Declaring a name again replaces the default, and possibly the kind, in place. After "a" as
    // i32, "b", then "a" as f32, "a" is still at index 0, now as f32.
    for (ShaderConstant& existing : material.constants) {
        if (existing.name == constant.name) {
            existing = std::move(constant);
            return;
        }
    }
    material.constants.push_back(std::move(constant));
}

// The overload chosen here fixes the constant's kind, which a binding's set must later match.
void OpenGLShaderMaterialBuilder::addNamedConstant(const char* name, int32_t value) { declare(name, value); }
void OpenGLShaderMaterialBuilder::addNamedConstant(const char* name, float value) { declare(name, value); }
void OpenGLShaderMaterialBuilder::addNamedConstant(const char* name, const Color<float>& value) {
    declare(name, value);
}
void OpenGLShaderMaterialBuilder::addNamedConstant(const char* name, const Vector2<float>& value) {
    declare(name, value);
}
void OpenGLShaderMaterialBuilder::addNamedConstant(const char* name, const Vector3<float>& value) {
    declare(name, value);
}
void OpenGLShaderMaterialBuilder::addNamedConstant(const char* name, const float* vectors, int32_t count) {
    declare(name, ShaderVec4Array::copyOf(vectors, count));
}

void OpenGLShaderMaterialBuilder::clearNamedConstants() { ensureMaterial().constants.clear(); }

int32_t OpenGLShaderMaterialBuilder::addRenderPass() {
    OpenGLShaderMaterial& material = ensureMaterial();
    material.passes.emplace_back();
    // The new count serves as a pass number starting at 1: the first pass gives 1, and after
    // copying a material with two passes the next gives 3.
    return int32_t(material.passes.size());
}

void OpenGLShaderMaterialBuilder::clearRenderPasses() {
    OpenGLShaderMaterial& material = ensureMaterial();
    // Programs are collected first because removing dependencies while walking them by index would
    // skip entries. The list also keeps them alive until the passes, which hold raw pointers, are
    // cleared. Other dependencies stay.
    std::vector<std::shared_ptr<Resource>> programs;
    for (size_t i = 0; i < material.getDependencyCount(); ++i) {
        const std::shared_ptr<Resource>& dependency = material.getDependency(i);
        if (dependency && OpenGLGPUProgramResource::fastCast(dependency.get())) programs.push_back(dependency);
    }
    for (const auto& program : programs) material.removeDependency(program);
    material.passes.clear();
}

std::shared_ptr<GPUProgramResource> OpenGLShaderMaterialBuilder::loadGPUProgram(const URI& vertexUri,
                                                                                const ShaderStageSetup& vertex,
                                                                                const URI& fragmentUri,
                                                                                const ShaderStageSetup& fragment,
                                                                                bool verbose) {
    if (gl::api().apiVersion < 2) {
        dbg::print(
            "ShaderMaterialBuilder::loadGPUProgram - '%s' and '%s' need an OpenGL ES 2.0 context; this one is "
            "ES %d",
            vertexUri.toString().c_str(), fragmentUri.toString().c_str(), gl::api().apiVersion);
        return {};
    }
    // The options own both stages until the load returns. If the vertex stage fails, the fragment
    // stage is not loaded.
    OpenGLGPUProgramOptions options;
    options.vertexShader = loadStage(vertexUri, OpenGLShader::Vertex, vertex);
    if (!options.vertexShader) return {};
    options.fragmentShader = loadStage(fragmentUri, OpenGLShader::Fragment, fragment);
    if (!options.fragmentShader) return {};
    options.verbose = verbose;
    // A linked program has no file of its own, so the request carries the empty URI and the
    // options say what to link.
    return GPUProgramResource::fastCastShared(
        Resources::get().load(GPUProgramResource::emptyUri(), OptionValue(&options)));
}

void OpenGLShaderMaterialBuilder::bindGPUProgram(const std::shared_ptr<GPUProgramResource>& program, uint32_t pass,
                                                 const GPUProgramBindingOptions& options) {
    OpenGLShaderMaterial& material = ensureMaterial();
    // Pass numbers start at 1: with two passes, 1 and 2 are valid and others are ignored. Testing
    // 0 here also keeps pass - 1 from wrapping round.
    if (pass == 0 || pass > material.passes.size()) return;
    auto* shaderProgram = OpenGLGPUProgramResource::fastCast(program.get());
    if (!shaderProgram) return;
    RenderPass& target = material.passes[pass - 1];
    // A description with stride 0 counts as none. A program can serve one vertex format, be the
    // default, or both; with neither given, nothing is bound.
    if (options.vertexDescription && options.vertexDescription->stride != 0)
        material.setProgram(target, *options.vertexDescription, shaderProgram);
    if (options.isDefault) material.setDefaultProgram(target, shaderProgram);
}

}  // namespace engine
