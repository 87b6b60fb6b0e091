// The twenty built-in shader materials of ES 2.0 contexts. Their GLSL sources are
// under "engine://shader/es20/"; programs differ by the symbols defined before
// the source. Every factory makes a new material; whether a shader or program is
// compiled again is up to the GLSL loader's sharing.
#include <vector>

#include "engine/foundation/log.h"
#include "engine/opengl/opengl_es20_program.h"
#include "engine/opengl/opengl_shader_material.h"
#include "engine/renderer/material.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_queue.h"
#include "engine/resources/resources.h"

namespace engine {

namespace {

using renderer::MaterialPreset;
using Defines = std::vector<const char*>;
using Program = std::shared_ptr<OpenGLGPUProgramResource>;

constexpr const char* kDefaultVert = "engine://shader/es20/default.vert";
constexpr const char* kDefaultFrag = "engine://shader/es20/default.frag";
constexpr const char* kNoTexVert = "engine://shader/es20/default_notex.vert";
constexpr const char* kNoTexFrag = "engine://shader/es20/default_notex.frag";
constexpr const char* kSpritesVert = "engine://shader/es20/default_pointsprites.vert";
constexpr const char* kSpritesFrag = "engine://shader/es20/default_pointsprites.frag";

// Takes the symbol list by value because it appends to it. The options hold only a raw pointer
// into that list, and both live in this frame until the load call returns.
std::shared_ptr<OpenGLShader> loadStage(const char* uri, int32_t stage, Defines defines) {
    OpenGLShaderOptions options;
    options.stage = stage;
    options.entryPoint = "main";
    // The options carry no count, so a null entry ends the list. It has to be added before data()
    // is taken, as push_back may move the storage.
    defines.push_back(nullptr);
    options.defines = defines.data();
    return OpenGLES20Shader::fastCastShared(Resources::get().load(URI(uri), OptionValue(&options)));
}

// Loads both stages first, then asks for a program under the empty URI: the pair is identified by
// the shaders in the options, not by a path. On failure it logs both URIs and returns null, which
// callers pass on without stopping the rest of the material.
Program loadProgramPair(const char* vertexUri, Defines vertexDefines, const char* fragmentUri,
                        Defines fragmentDefines) {
    OpenGLGPUProgramOptions options;
    options.vertexShader = loadStage(vertexUri, OpenGLShader::Vertex, std::move(vertexDefines));
    options.fragmentShader = loadStage(fragmentUri, OpenGLShader::Fragment, std::move(fragmentDefines));
    Program program = OpenGLES20GPUProgram::fastCastShared(
        Resources::get().load(GPUProgramResource::emptyUri(), OptionValue(&options)));
    if (!program)
        dbg::print("OpenGLES20 Materials - Unable to load shader combo (vertex/fragment): \"%s\"/\"%s\"", vertexUri,
                   fragmentUri);
    return program;
}

// The standard vertex stages compute nothing of the item's place but through the
// model-view-projection and texture matrices: the draw batching may run them on
// the CPU.
void vouchForVertexStage(OpenGLGPUProgramResource* program) {
    if (auto* linked = OpenGLES20GPUProgram::fastCast(program)) linked->setBatchable(true);
}

// Defines with an optional extra symbol.
Defines with(Defines defines, const char* extra) {
    if (extra) defines.push_back(extra);
    return defines;
}

// Works on a copy of the preset's properties, so a name given here replaces the preset's name for
// this material alone.
std::shared_ptr<OpenGLShaderMaterial> makeMaterial(MaterialPreset preset, const char* name = nullptr) {
    MaterialProperties properties = renderer::materialPreset(preset);
    if (name) properties.name = name;
    return std::make_shared<OpenGLShaderMaterial>(properties, &OpenGLShaderMaterialLoader::instance());
}

// Maps each vertex layout to the program that can read it. The strings are parsed into vertex
// descriptions, so several layouts may share one program, such as two- and three-component
// positions.
void enter(OpenGLShaderMaterial& material, RenderPass& pass, const Program& program,
           std::initializer_list<const char*> formats) {
    for (const char* format : formats) material.setProgram(pass, VertexDescription::fromString(format), program.get());
}

// Programs A to E in one pass; A is also the pass default.
std::shared_ptr<OpenGLShaderMaterial> buildStandardMaterial(const char* vertexExtra, const char* fragmentExtra) {
    auto material = makeMaterial(MaterialPreset::Transparent);
    material->passes.emplace_back();
    // Has to stay the first constant: writeLineWidth finds the line width by its index, 1, which
    // depends on this entry holding index 0.
    material->constants.emplace_back("bone_matrices", ShaderVec4Array{});
    RenderPass& pass = material->passes.back();
    const Program a = loadProgramPair(kDefaultVert, with({}, vertexExtra), kDefaultFrag, with({}, fragmentExtra));
    enter(*material, pass, a, {"vertex<f32,3>|tex_coord<f32,2>", "vertex<f32,2>|tex_coord<f32,2>"});
    material->setDefaultProgram(pass, a.get());
    // The colour symbol goes to both stages, because a varying read by the fragment stage must
    // also be declared and written by the vertex stage.
    const Program b = loadProgramPair(kDefaultVert, with({"VARYING_COLOR"}, vertexExtra), kDefaultFrag,
                                      with({"VARYING_COLOR"}, fragmentExtra));
    enter(*material, pass, b,
          {"vertex<f32,2>|tex_coord<f32,2>|color<f32,4>", "vertex<f32,3>|tex_coord<f32,2>|color<f32,4>",
           "vertex<f32,3>|tex_coord<f32,2>|color<u8,4>"});
    // Skinning concerns only the vertex stage, so the fragment stage gets the same symbols as in
    // program A.
    const Program c =
        loadProgramPair(kDefaultVert, with({"USE_SKINNING"}, vertexExtra), kDefaultFrag, with({}, fragmentExtra));
    enter(*material, pass, c, {"vertex<f32,3>|tex_coord<f32,2>|bone_weights<u16,2>|bone_indices<u16,2>"});
    const Program d = loadProgramPair(kNoTexVert, {}, kNoTexFrag, {});
    enter(*material, pass, d, {"vertex<f32,3>", "vertex<f32,2>"});
    const Program e = loadProgramPair(kNoTexVert, {"VARYING_COLOR"}, kNoTexFrag, {"VARYING_COLOR"});
    enter(*material, pass, e,
          {"vertex<f32,3>|color<f32,4>", "vertex<f32,2>|color<f32,4>", "vertex<f32,3>|color<u8,4>",
           "vertex<f32,2>|color<u8,4>"});
    // Fog reads the eye-space distance in the stage.
    if (!vertexExtra)
        for (const Program& program : {a, b, d, e}) vouchForVertexStage(program.get());
    return material;
}

std::shared_ptr<OpenGLShaderMaterial> standard(MaterialPreset preset, const char* fragmentExtra = nullptr) {
    auto material = buildStandardMaterial(nullptr, fragmentExtra);
    // Replaces the whole property set, name included. A caller that wants its own name has to set
    // it after this function returns, as lines does.
    material->properties = renderer::materialPreset(preset);
    return material;
}

// The line width is the material's second constant, after "bone_matrices".
void writeLineWidth(OpenGLShaderMaterial&, RenderPass&, RenderItem& item, RenderBatch& batch, ShaderCameraMatrices&) {
    const auto* binding = static_cast<const OpenGLShaderMaterialBinding*>(item.binding);
    const ShaderConstantValue* value = binding ? binding->valueAt(1) : nullptr;
    if (const float* width = value ? std::get_if<float>(value) : nullptr) batch.pushLineWidth(*width);
}

std::shared_ptr<OpenGLShaderMaterial> lines() {
    auto material = standard(MaterialPreset::Transparent);
    material->properties.name = "default/lines";
    // Appended right after "bone_matrices", this gets index 1, where writeLineWidth looks.
    // Constants added by a variant have to come later.
    material->constants.emplace_back("width", 1.0f);
    material->passes[0].preDraw = &writeLineWidth;
    return material;
}

// Chooses among three programs by what the vertices carry: position alone, position with a size,
// or position with colour and size. Without a size attribute the symbol for it is left undefined,
// and without a colour attribute the fragment stage is built with "CONSTANT_COLOR" instead of
// "VARYING_COLOR".
std::shared_ptr<OpenGLShaderMaterial> pointSprites() {
    auto material = makeMaterial(MaterialPreset::TransparentPointSprites);
    material->constants.emplace_back("attenuation", Vector3<float>{1, 0, 0});
    material->constants.emplace_back("point_size", 1.0f);
    material->passes.emplace_back();
    RenderPass& pass = material->passes.back();
    // Also the pass default, so a layout not entered below falls back to the program that needs
    // the least from its vertices.
    const Program p1 = loadProgramPair(kSpritesVert, {}, kSpritesFrag, {"CONSTANT_COLOR"});
    enter(*material, pass, p1, {"vertex<f32,3>"});
    material->setDefaultProgram(pass, p1.get());
    const Program p2 = loadProgramPair(kSpritesVert, {"HAS_POINTSIZE_ATTRIBUTE"}, kSpritesFrag, {"CONSTANT_COLOR"});
    enter(*material, pass, p2, {"vertex<f32,3>|point_size<f32,1>", "vertex<f32,2>|point_size<f32,1>"});
    const Program p3 =
        loadProgramPair(kSpritesVert, {"HAS_POINTSIZE_ATTRIBUTE", "VARYING_COLOR"}, kSpritesFrag, {"VARYING_COLOR"});
    enter(*material, pass, p3,
          {"vertex<f32,3>|color<f32,4>|point_size<f32,1>", "vertex<f32,3>|color<u8,4>|point_size<f32,1>"});
    return material;
}

// Giving a vertex extra also keeps these programs from being vouched for in buildStandardMaterial.
// The name is set after the preset, which would otherwise overwrite it.
std::shared_ptr<OpenGLShaderMaterial> fog(MaterialPreset preset, const char* name) {
    auto material = buildStandardMaterial("FOG", "FOG");
    material->properties = renderer::materialPreset(preset);
    material->properties.name = name;
    // The explicit int32_t fixes which type the constant holds; its value is a mode number, not a
    // float.
    material->constants.emplace_back("fog_falloff_mode", int32_t(0));
    material->constants.emplace_back("fog_density", 1.0f);
    material->constants.emplace_back("fog_distances", Vector2<float>{0, 1});
    material->constants.emplace_back("fog_color", Color<float>{0, 0, 0, 0});
    return material;
}

// One pass whose default program is the pair, no defines.
std::shared_ptr<OpenGLShaderMaterial> singleProgram(std::shared_ptr<OpenGLShaderMaterial> material,
                                                    const char* vertexUri, const char* fragmentUri) {
    const Program program = loadProgramPair(vertexUri, {}, fragmentUri, {});
    material->passes.emplace_back();
    material->setDefaultProgram(material->passes.back(), program.get());
    return material;
}

std::shared_ptr<OpenGLShaderMaterial> text() {
    auto material = makeMaterial(MaterialPreset::Transparent, "default/text");
    material->constants.emplace_back("glyph_color", Color<float>{1, 1, 1, 1});
    material->constants.emplace_back("outline_color", Color<float>{1, 1, 1, 1});
    singleProgram(material, "engine://shader/es20/text.vert", "engine://shader/es20/text.frag");
    // singleProgram does not vouch for its program, so that is done here, where the shader is
    // known to be a standard one. The skyplane and shadow programs go without it.
    for (RenderPass& pass : material->passes) vouchForVertexStage(pass.defaultProgram);
    return material;
}

// Builds two passes in order: the shadow program first, then the plain text pass. If the plain
// material cannot be loaded, or does not have exactly one pass, the result keeps only the first.
std::shared_ptr<OpenGLShaderMaterial> shadowedText() {
    auto material = makeMaterial(MaterialPreset::Transparent, "default/text_shadowed");
    material->constants.emplace_back("glyph_color", Color<float>{1, 1, 1, 1});
    material->constants.emplace_back("outline_color", Color<float>{1, 1, 1, 1});
    material->constants.emplace_back("shadow_color", Color<float>{0, 0, 0, 0});
    material->constants.emplace_back("shadow_offset", Vector2<float>{2, 2});
    singleProgram(material, "engine://shader/es20/text_shadowed.vert", "engine://shader/es20/text_shadowed.frag");
    // The text pass: a copy of the plain text material's pass.
    auto plain = OpenGLShaderMaterial::fastCastShared(Resources::get().load(URI("builtin://material/default_text")));
    if (plain && plain->passes.size() == 1) {
        material->passes.emplace_back();
        material->copyPass(material->passes.back(), plain->passes[0]);
    }
    return material;
}

// The factory is a plain function pointer, so a lambda in the table cannot capture anything; what
// varies between materials is written into its body.
struct Builtin {
    const char* name;
    std::shared_ptr<OpenGLShaderMaterial> (*make)();
};

const Builtin kBuiltins[] = {
    {"default_background", [] { return standard(MaterialPreset::Background); }},
    {"default_opaque", [] { return standard(MaterialPreset::Opaque); }},
    {"default_sky", [] { return standard(MaterialPreset::Sky); }},
    {"default_transparent", [] { return standard(MaterialPreset::Transparent); }},
    {"default_transparent_additive", [] { return standard(MaterialPreset::TransparentAdditive); }},
    {"default_transparent_backface_culling", [] { return standard(MaterialPreset::TransparentBackfaceCulling); }},
    {"default_transparent_splitalphachannel",
     [] { return standard(MaterialPreset::TransparentSplitAlphaChannel, "SPLIT_ALPHA"); }},
    {"default_opaque_overlay", [] { return standard(MaterialPreset::OpaqueOverlay); }},
    {"default_lines", &lines},
    {"default_lines_smooth",
     [] {
         // Starts from the finished line material, so it inherits the width constant and the
         // preDraw hook. The stipple constants land at indexes 2 and 3 and leave the width at 1.
         auto material = lines();
         material->properties.name = "default/lines_smooth";
         material->constants.emplace_back("stipple_pattern", int32_t(0));
         material->constants.emplace_back("stipple_factor", int32_t(1));
         return material;
     }},
    // No pass: draws nothing on this pipeline.
    {"default_basic_wireframe", [] { return makeMaterial(MaterialPreset::Transparent); }},
    {"default_pointsprites", &pointSprites},
    {"default_pointsprites_additive",
     [] {
         // Only the name and blend mode differ from the plain sprites; passes, programs and
         // constants come from the same builder.
         auto material = pointSprites();
         material->properties.name = "default/default_pointsprites_additive";
         material->properties.blendMode = MaterialProperties::BlendAdditive;
         return material;
     }},
    {"default_skyplane",
     [] {
         return singleProgram(makeMaterial(MaterialPreset::Sky, "default/default_skyplane"),
                              "engine://shader/es20/skyplane.vert", kDefaultFrag);
     }},
    {"default_opaque_fog", [] { return fog(MaterialPreset::Opaque, "default/opaque_fog"); }},
    {"default_transparent_fog", [] { return fog(MaterialPreset::Transparent, "default/transparent_fog"); }},
    {"default_transparent_additive_fog",
     [] { return fog(MaterialPreset::TransparentAdditive, "default/transparent_additive_fog"); }},
    {"default_transparent_backface_culling_fog",
     [] { return fog(MaterialPreset::TransparentBackfaceCulling, "default/transparent_backface_culling_fog"); }},
    {"default_text", &text},
    {"default_text_shadowed", &shadowedText},
};
// Adding or removing a table entry stops the build until this count is changed with it.
static_assert(std::size(kBuiltins) == 20);

}  // namespace

// Hands over the factory rather than a finished material. The entry "default_text" is registered
// under scheme "builtin" and path "material/default_text", the address shadowedText loads, so
// renaming that entry means changing the lookup there too.
void registerEs20BuiltinMaterials(OpenGLShaderMaterialLoader& loader) {
    for (const Builtin& builtin : kBuiltins)
        loader.registerBuiltinMaterial(URI("builtin", std::string("material/") + builtin.name), builtin.make);
}

}  // namespace engine
