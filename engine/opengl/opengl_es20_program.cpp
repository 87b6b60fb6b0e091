/*
 * Compiles GLSL stages, links them into programs and shares both as resources, rebuilding them
 * after a lost GL context. A static connection registers the loader singleton, whose load() sends
 * a request down the stage path or the program path. Each path makes a URI key, returns a match if
 * there is one, and otherwise builds the GL object and inserts it. Linking reads the active
 * uniforms and attributes back from GL and classifies them through the loader's name tables.
 * Suspend zeroes the GL names and resume refills them in the same objects, so stages must have
 * names again before their programs relink.
 */
#include "engine/opengl/opengl_es20_program.h"

#include <algorithm>

#include "engine/files/file.h"
#include "engine/files/files.h"
#include "engine/foundation/device_info.h"
#include "engine/foundation/events.h"
#include "engine/foundation/log.h"
#include "engine/opengl/draw_batch.h"
#include "engine/opengl/opengl_private.h"
#include "engine/renderer/render_batch.h"
#include "engine/resources/resources.h"

ENGINE_CLASS_IMPL(engine::OpenGLES20Shader, engine::OpenGLShader)
ENGINE_CLASS_IMPL(engine::OpenGLES20GPUProgram, engine::OpenGLGPUProgramResource)
ENGINE_CLASS_IMPL(engine::OpenGLES20ResourceLoader, engine::ResourceLoader)

namespace engine {

// Matches the -1 that glGetUniformLocation and glGetAttribLocation return for a name that is not
// active.
int32_t g_absentShaderLocation = -1;

namespace {

// One loader serves the three file extensions and also the built-in path of the empty program URI.
// Programs have no file of their own, so load() tells them apart by that URI.
void installLoaders(Resources* resources) {
    auto* loader = &OpenGLES20ResourceLoader::instance();
    for (const char* extension : {"vert", "frag", "glsl"}) resources->registerExtensionLoader(extension, loader, 50);
    resources->registerBuiltinLoader(GPUProgramResource::emptyUri().path, loader, 50);
}

// Being a namespace-scope static, this connects during static initialization, so no explicit call
// is needed to hook the loader up.
evt::Connection s_installLoaders(&Resources::getOnInstallLoadersEvent, &evt::call<Resources, &installLoaders>);

// Reads a platform property rather than asking GL, and a missing property counts as false. Suspend
// and resume both test it, so names are replaced on resume under the same condition that released
// them on suspend.
bool contextIsLost() { return DeviceInfo::instance().getBool("platform.suspend.nukes_opengl_context").value_or(false); }

// The static_cast holds because only the OpenGLES20GPUProgram constructor installs this function
// here. The GL name is read at each call, so a program rebuilt by resume is bound under its new
// name.
void bindProgram(OpenGLGPUProgramResource& program, RenderBatch& batch) {
    batch.pushUseProgram(static_cast<OpenGLES20GPUProgram&>(program).name);
}

// Forms the defines part of a shader's URI: {"A", "B"} gives "A|B" and an empty list gives "".
// Order counts, so {"B", "A"} makes a different key and a separate resource.
std::string joined(const std::vector<std::string>& defines) {
    std::string text;
    for (size_t i = 0; i < defines.size(); ++i) {
        if (i) text += '|';
        text += defines[i];
    }
    return text;
}

// The info log of a program or a shader; the driver's length is not trusted.
std::string infoLogOf(GLuint object, bool program) {
    GLint length = 0;
    if (program)
        ENGINE_GL(glGetProgramiv, object, GL_INFO_LOG_LENGTH, &length);
    else
        ENGINE_GL(glGetShaderiv, object, GL_INFO_LOG_LENGTH, &length);
    // At least one byte is kept, so GL has a buffer to write its terminator into even when the
    // reported length is 0 or the query left it untouched.
    std::string log(size_t(std::max(length, 1)), '\0');
    GLsizei written = 0;
    if (program)
        ENGINE_GL(glGetProgramInfoLog, object, GLsizei(log.size()), &written, log.data());
    else
        ENGINE_GL(glGetShaderInfoLog, object, GLsizei(log.size()), &written, log.data());
    // The written count excludes the terminator, so this cuts the padding. An empty log comes back
    // as an empty string, which compileShader tests for.
    log.resize(size_t(std::clamp<GLsizei>(written, 0, GLsizei(log.size()))));
    return log;
}

// These words appear in log lines and also in the "stage=" part of shader URIs, so changing them
// changes resource keys.
const char* stageName(int32_t stage) {
    return stage == OpenGLShader::Vertex ? "vertex" : stage == OpenGLShader::Fragment ? "fragment" : "unknown";
}

std::string uriText(const OpenGLES20Shader* shader) {
    return shader ? shader->getUri().toString() : std::string("(none)");
}

}  // namespace

// ---- value types ----

int32_t glslValueType(GLenum type) {
    // Types without a case, such as GL_FLOAT_MAT2 and GL_FLOAT_MAT3, become ValueInvalid; they are
    // still recorded by attachAndLink, only with that value type.
    switch (type) {
        case GL_FLOAT: return ValueF32;
        case GL_FLOAT_VEC2: return ValueV2f;
        case GL_FLOAT_VEC3: return ValueV3f;
        case GL_FLOAT_VEC4: return ValueV4f;
        case GL_INT: return ValueI32;
        case GL_INT_VEC2: return ValueV2i;
        case GL_INT_VEC3: return ValueV3i;
        case GL_INT_VEC4: return ValueV4i;
        case GL_BOOL: return ValueBool;
        case GL_BOOL_VEC2: return ValueV2b;
        case GL_BOOL_VEC3: return ValueV3b;
        case GL_BOOL_VEC4: return ValueV4b;
        case GL_SAMPLER_2D: return ValueSampler2D;
        case GL_SAMPLER_CUBE: return ValueSamplerCube;
        case GL_FLOAT_MAT4: return ValueM4f;
        default: return ValueInvalid;
    }
}

// Covers the same types as glslValueType, and adds names for the two matrix types that function
// rejects, so a log line shows what the shader declared.
const char* glslTypeText(GLenum type) {
    switch (type) {
        case GL_FLOAT: return "f32";
        case GL_FLOAT_VEC2: return "v2f";
        case GL_FLOAT_VEC3: return "v3f";
        case GL_FLOAT_VEC4: return "v4f";
        case GL_INT: return "i32";
        case GL_INT_VEC2: return "v2i";
        case GL_INT_VEC3: return "v3i";
        case GL_INT_VEC4: return "v4i";
        case GL_BOOL: return "bool";
        case GL_BOOL_VEC2: return "v2b";
        case GL_BOOL_VEC3: return "v3b";
        case GL_BOOL_VEC4: return "v4b";
        case GL_SAMPLER_2D: return "sampler2D";
        case GL_SAMPLER_CUBE: return "samplerCube";
        case GL_FLOAT_MAT4: return "m4f";
        case GL_FLOAT_MAT2: return "matrix2x2 (invalid)";
        case GL_FLOAT_MAT3: return "matrix3x3 (invalid)";
        default: return "(invalid)";
    }
}

// ---- OpenGLES20Shader ----

OpenGLES20Shader::~OpenGLES20Shader() {
    // The name is copied so that the deferred call captures a plain number and never touches this
    // object, which is gone by then. A name of 0 means the stage was never compiled or was
    // released by suspend, and nothing is queued.
    const GLuint doomed = name;
    name = 0;
    if (doomed) Resources::get().defer([doomed] { gl::deleteObject(gl::ObjectKind::Shader, doomed); });
}

// ---- OpenGLES20GPUProgram ----

OpenGLES20GPUProgram::OpenGLES20GPUProgram(ResourceLoader* loader, const URI& uri)
    : OpenGLGPUProgramResource(loader, uri) {
    bind = &bindProgram;
}

// The batching entry is keyed by the GL name, so it has to be removed while the name is still set.
// As with shaders, the deferred deletion captures only the number.
OpenGLES20GPUProgram::~OpenGLES20GPUProgram() {
    forgetBatchable();
    const GLuint doomed = name;
    name = 0;
    Resources::get().defer([doomed] { gl::deleteObject(gl::ObjectKind::Program, doomed); });
}

// May be called before or after linking. On an unlinked program the flag is just stored, and
// attachAndLink applies it at its end; on a linked one the entry changes at once.
void OpenGLES20GPUProgram::setBatchable(bool batchable) {
    m_batchable = batchable;
    updateBatchable();
}

// Must run before the name is zeroed or replaced, since afterwards the old entry could no longer
// be found. With a name of 0 there is nothing to remove.
void OpenGLES20GPUProgram::forgetBatchable() {
    if (name) gl::BatchablePrograms::instance().remove(name);
}

// Removes the old entry first, so every early return below leaves the program out of batching. A
// program gets in only if it is flagged, linked and named, has a model-view-projection uniform and
// a position attribute, and does not use the separate model-view matrix.
void OpenGLES20GPUProgram::updateBatchable() {
    forgetBatchable();
    if (!m_batchable || !linked || !name) return;
    gl::BatchableProgram traits;
    for (const Uniform& uniform : uniforms) {
        // A matrix that attachAndLink paired with its sampler has no record of its own. For
        // "diffuse_texture" with a mat4 "diffuse_texture_mx", the location is found only in the
        // sampler's linkedMatrixLocation, which is why the fallback below is needed.
        if (uniform.usage == UniformModelViewProjection) traits.modelViewProjection = uniform.location;
        if (uniform.usage == UniformDiffuseTextureMatrix) traits.textureMatrix = uniform.location;
        // The sampler of the coordinates, when the matrix is linked to it.
        const bool coordinateSampler = uniform.usage == UniformDiffuseTexture || uniform.usage == UniformGlyphTexture;
        if (coordinateSampler && traits.textureMatrix < 0) traits.textureMatrix = uniform.linkedMatrixLocation;
        // Anything else of the item's place would be computed in the stage.
        if (uniform.usage == UniformModelView) return;
    }
    for (const Attribute& attribute : attributes) {
        // Usages are positions in the loader's attribute table plus one: 1 is "v_position" and 4
        // is "v_tex_coord_0". Reordering that table would break these two tests.
        if (attribute.usage == 1) traits.position = attribute.location;
        if (attribute.usage == 4) traits.texCoord = attribute.location;
    }
    // Texture coordinates and the texture matrix are optional; the transform and the position are
    // not.
    if (traits.modelViewProjection < 0 || traits.position < 0) return;
    gl::BatchablePrograms::instance().add(name, traits);
}

// Expects `name` to be a freshly created program, as both callers provide, because shaders are
// attached without detaching earlier ones. Old results are dropped first, so a failure leaves the
// program invalid with empty records and the reason in infoLog. The records are rebuilt from
// scratch because locations can differ after a relink.
bool OpenGLES20GPUProgram::attachAndLink(bool verbose, OpenGLES20Shader* vertex, OpenGLES20Shader* fragment) {
    forgetBatchable();
    linked = false;
    uniforms.clear();
    attributes.clear();
    // Nothing reaches the driver unless each slot holds a compiled shader of its
    // stage: drivers have read freed memory linking a swapped pair.
    auto wrong = [](const OpenGLES20Shader* shader, int32_t stage) {
        // A name of 0 also covers a stage whose recompile failed during resume, so the relink is
        // refused here instead of reaching GL.
        return !shader || !shader->name || shader->stage != stage;
    };
    auto held = [](const OpenGLES20Shader* shader) {
        if (!shader) return std::string("no shader");
        if (!shader->name) return "'" + uriText(shader) + "', which is not compiled";
        return "'" + uriText(shader) + "', a " + stageName(shader->stage) + " shader";
    };
    if (wrong(vertex, OpenGLShader::Vertex) || wrong(fragment, OpenGLShader::Fragment)) {
        infoLog = "not linked: the vertex slot holds " + held(vertex) + " and the fragment slot " + held(fragment);
        return false;
    }
    infoLog.clear();
    ENGINE_GL(glAttachShader, name, vertex->name);
    ENGINE_GL(glAttachShader, name, fragment->name);
    ENGINE_GL(glLinkProgram, name);
    GLint status = GL_FALSE;
    ENGINE_GL(glGetProgramiv, name, GL_LINK_STATUS, &status);
    // Printed before the status is examined, so a failed link still shows which two stages were
    // involved.
    if (verbose) {
        dbg::print("OpenGLES20GPUProgram\n==================");
        dbg::print("  Vertex Program:   %s", uriText(vertex).c_str());
        dbg::print("  Fragment Program: %s\n  Linked Shader Variables:", uriText(fragment).c_str());
    }
    if (status != GL_TRUE) {
        infoLog = infoLogOf(name, true);
        return false;
    }
    infoLog.clear();

    auto& loader = OpenGLES20ResourceLoader::instance();
    GLint uniformLength = 0, attributeLength = 0, uniformCount = 0, attributeCount = 0;
    ENGINE_GL(glGetProgramiv, name, GL_ACTIVE_UNIFORM_MAX_LENGTH, &uniformLength);
    ENGINE_GL(glGetProgramiv, name, GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, &attributeLength);
    ENGINE_GL(glGetProgramiv, name, GL_ACTIVE_UNIFORMS, &uniformCount);
    // One buffer serves both uniform and attribute names, hence the larger of the two lengths. The
    // floor of 1 keeps it usable when the program has neither.
    std::vector<char> buffer(size_t(std::max({uniformLength, attributeLength, 1})) + 1, '\0');

    struct Active {
        std::string name;
        GLint size = 0;
        GLenum type = 0;
    };
    // Overwrites the shared buffer, so the name is copied into the returned record before the next
    // call. The index here counts active uniforms and is not a location.
    auto readUniform = [&](GLuint index) {
        Active active;
        GLsizei length = 0;
        ENGINE_GL(glGetActiveUniform, name, index, GLsizei(buffer.size()), &length, &active.size, &active.type,
                  buffer.data());
        active.name.assign(buffer.data(), size_t(std::clamp<GLsizei>(length, 0, GLsizei(buffer.size()))));
        return active;
    };
    auto location = [&](const std::string& uniform) {
        return GLint(ENGINE_GL(glGetUniformLocation, name, uniform.c_str()));
    };

    const size_t count = size_t(std::max(uniformCount, 0));
    // Marks uniforms that already have a home, either as a sampler or as a sampler's partner, so
    // that the second pass does not record them again.
    std::vector<bool> taken(count, false);
    // Samplers first, each with its texture-matrix and texture-present partners.
    for (size_t i = 0; i < count; ++i) {
        const Active sampler = readUniform(GLuint(i));
        if (sampler.type != GL_SAMPLER_2D && sampler.type != GL_SAMPLER_CUBE) continue;
        Uniform record;
        record.name = sampler.name;
        record.nameHash = renderer::hashString(record.name);
        record.usage = loader.uniformUsage(record.name);
        record.valueType = glslValueType(sampler.type);
        record.arraySize = sampler.size;
        record.location = location(sampler.name);
        taken[i] = true;
        if (verbose) dbg::print("    Uniform:   %s, type: %s", sampler.name.c_str(), glslTypeText(sampler.type));
        struct Partner {
            const char* suffix;
            int32_t valueType;
            int32_t Uniform::*field;
        };
        // For a sampler "diffuse_texture" this looks for a mat4 "diffuse_texture_mx" and a bool
        // "diffuse_texture_is_valid". The pointer to member says which field of the sampler's
        // record receives the location.
        for (const Partner& partner : {Partner{"_mx", ValueM4f, &Uniform::linkedMatrixLocation},
                                       Partner{"_is_valid", ValueBool, &Uniform::linkedValidLocation}}) {
            const GLint wanted = location(sampler.name + partner.suffix);
            if (wanted == -1) continue;
            // A location reveals neither the index nor the type of its uniform, so the active
            // uniforms are searched for the one that resolves to the same location.
            for (size_t j = 0; j < count; ++j) {
                if (j == i) continue;
                const Active other = readUniform(GLuint(j));
                if (location(other.name) != wanted) continue;
                if (glslValueType(other.type) == partner.valueType) {
                    record.*partner.field = wanted;
                    taken[j] = true;
                    if (verbose)
                        dbg::print("    Uniform:   %s, type: %s, linked(%s)", other.name.c_str(),
                                   glslTypeText(other.type), sampler.name.c_str());
                } else {
                    // A partner of the wrong type is not marked as taken, so it still gets a
                    // record of its own; the sampler merely stays unlinked.
                    dbg::print(
                        "OpenGLES20GPUProgram::attachAndLink - WARNING - '%s' qualifies as a linked matrix "
                        "uniform for a texture sampler, but '%s' is not a matrix type",
                        other.name.c_str(), glslTypeText(other.type));
                }
                break;
            }
        }
        uniforms.push_back(std::move(record));
    }
    // Everything not claimed above: plain values, matrices and partners whose type did not fit.
    for (size_t i = 0; i < count; ++i) {
        if (taken[i]) continue;
        const Active active = readUniform(GLuint(i));
        Uniform record;
        record.usage = loader.uniformUsage(active.name);
        record.valueType = glslValueType(active.type);
        // Only vec4 arrays get an array value type. For example, `uniform vec4 bones[32]` with all
        // elements active is reported as "bones[0]" with size 32, and is recorded as "bones",
        // ValueV4fArray, arraySize 32. Other arrays keep their element type and show their length
        // in arraySize alone.
        if (active.type == GL_FLOAT_VEC4 && active.size > 1) record.valueType = ValueV4fArray;
        record.name = active.name;
        // GL reports an array under its first element. The suffix is dropped before hashing so
        // that the hash is that of the declared name; the location below is still queried with the
        // name GL gave.
        if (record.name.size() > 3 && record.name.compare(record.name.size() - 3, 3, "[0]") == 0)
            record.name.resize(record.name.size() - 3);
        record.nameHash = renderer::hashString(record.name);
        record.arraySize = active.size;
        record.location = location(active.name);
        if (verbose) dbg::print("    Uniform:   %s, type: %s", record.name.c_str(), glslTypeText(active.type));
        uniforms.push_back(std::move(record));
    }

    ENGINE_GL(glGetProgramiv, name, GL_ACTIVE_ATTRIBUTES, &attributeCount);
    for (GLint i = 0; i < attributeCount; ++i) {
        Active active;
        GLsizei length = 0;
        ENGINE_GL(glGetActiveAttrib, name, GLuint(i), GLsizei(buffer.size()), &length, &active.size, &active.type,
                  buffer.data());
        active.name.assign(buffer.data(), size_t(std::clamp<GLsizei>(length, 0, GLsizei(buffer.size()))));
        Attribute record;
        record.usage = loader.attributeUsage(active.name);
        record.valueType = glslValueType(active.type);
        record.arraySize = active.size;
        record.location = ENGINE_GL(glGetAttribLocation, name, active.name.c_str());
        if (verbose) dbg::print("    Attribute: %s, type: %s", active.name.c_str(), glslTypeText(active.type));
        attributes.push_back(record);
    }
    // Set only once the records are complete. updateBatchable has to come last, as it reads this
    // flag, the uniforms and the attributes.
    linked = true;
    updateBatchable();
    return true;
}

// ---- OpenGLES20ResourceLoader ----

OpenGLES20ResourceLoader::OpenGLES20ResourceLoader() {
    // The order matters: a usage is the position plus one, so "model_view_mx" is 1 and
    // "diffuse_texture" is 4. These values are compared with the Uniform usage constants in
    // updateBatchable, so a new name inserted in the middle would shift every later usage.
    static const char* const kUniforms[] = {"model_view_mx",
                                            "model_view_projection_mx",
                                            "global_color",
                                            "diffuse_texture",
                                            "diffuse_texture_mx",
                                            "diffuse_texture_is_valid",
                                            "diffuse_alpha_texture",
                                            "glyph_texture",
                                            "glyph_outline_texture",
                                            "projection_mx",
                                            "inverse_projection_mx",
                                            "camera_mx",
                                            "view_projection_mx",
                                            "camera_forward",
                                            "viewport_size",
                                            "pixels_to_world_units_ratio",
                                            "world_units_to_pixels_ratio"};
    // Numbered the same way, from "v_position" as 1 to "v_bone_indices" as 8. updateBatchable
    // relies on the literal values 1 and 4.
    static const char* const kAttributes[] = {"v_position",    "v_normal",     "v_color",        "v_tex_coord_0",
                                              "v_tex_coord_1", "v_point_size", "v_bone_weights", "v_bone_indices"};
    for (int32_t i = 0; i < int32_t(std::size(kUniforms)); ++i) m_uniformUsages.emplace(kUniforms[i], i + 1);
    for (int32_t i = 0; i < int32_t(std::size(kAttributes)); ++i) m_attributeUsages.emplace(kAttributes[i], i + 1);
    // The leading \s* also takes blank lines before the directive, and the match stops after the
    // digits, before the line break.
    m_versionPattern.compile("^\\s*#version\\s+\\d+");
    g_absentShaderLocation = -1;
}

// Created on first use, so it is ready whenever the install event or a link asks for it.
OpenGLES20ResourceLoader& OpenGLES20ResourceLoader::instance() {
    static OpenGLES20ResourceLoader loader;
    return loader;
}

// Matches the whole name exactly. Any name outside the table is a named constant, which is how a
// material's own uniforms are classified.
int32_t OpenGLES20ResourceLoader::uniformUsage(const std::string& uniform) const {
    auto found = m_uniformUsages.find(uniform);
    return found == m_uniformUsages.end() ? OpenGLGPUProgramResource::UniformNamedConstant : found->second;
}

// Exact match as for uniforms, with AttributeOther for names outside the table.
int32_t OpenGLES20ResourceLoader::attributeUsage(const std::string& attribute) const {
    auto found = m_attributeUsages.find(attribute);
    return found == m_attributeUsages.end() ? OpenGLGPUProgramResource::AttributeOther : found->second;
}

std::optional<std::string> OpenGLES20ResourceLoader::buildSource(const URI& file,
                                                                 const std::vector<std::string>& defines) {
    std::string text;
    // A file that cannot be opened leaves the text empty, so missing and empty files take the same
    // failure path.
    if (auto handle = Files::instance().getFile(file, true)) handle->getData(text);
    if (text.empty()) {
        dbg::print("OpenGLES20ShaderLoader::buildSource - '%s' is missing or empty", file.toString().c_str());
        return std::nullopt;
    }
    return buildSourceText(text, defines, file);
}

// Defines are inserted as written after "#define ", so one with a value is given as "NAME 1". The
// file argument serves only the log message.
std::optional<std::string> OpenGLES20ResourceLoader::buildSourceText(const std::string& text,
                                                                     const std::vector<std::string>& defines,
                                                                     const URI& file) {
    // Defines come from scripts: a line break would smuggle in preprocessor lines.
    for (const std::string& define : defines) {
        if (define.find_first_of("\r\n") != std::string::npos) {
            dbg::print("OpenGLES20ShaderLoader::buildSource - '%s': the define '%s' contains a line break",
                       file.toString().c_str(), define.c_str());
            return std::nullopt;
        }
    }
    // Without defines the text passes through unchanged, with no #line added.
    if (defines.empty()) return text;
    // The stream is a member reused between calls, so the previous source must be emptied out
    // first, and calls on the shared loader must not overlap.
    m_text.str({});
    size_t begin = 0, length = 0;
    // GLSL wants #version ahead of other directives, so the defines may not go in front of it. The
    // begin test accepts a match only at the very start of the text.
    if (m_versionPattern.search(text, &begin, &length) && begin == 0) {
        const size_t end = begin + length;
        // Counts the line breaks up to the end of the directive: 0 when the text opens with
        // "#version 100", 2 when two blank lines precede it. The #line written from it keeps the
        // inserted defines from pushing up the line numbers in compiler messages.
        const auto lines = std::count(text.begin(), text.begin() + std::ptrdiff_t(end), '\n');
        m_text.write(text.data(), std::streamsize(end));
        // The match ends before the directive's own line break, so one is added here. The original
        // break then opens the remaining text, right after the #line.
        m_text << '\n';
        for (const std::string& define : defines) m_text << "#define " << define << '\n';
        m_text << "#line " << lines << '\n';
        m_text.write(text.data() + end, std::streamsize(text.size() - end));
    } else {
        for (const std::string& define : defines) m_text << "#define " << define << '\n';
        m_text << text;
    }
    return m_text.str();
}

// On success the caller owns the returned GL name. Every failure gives nullopt, so a caller never
// receives 0 as a shader.
std::optional<GLuint> OpenGLES20ResourceLoader::compileShader(int32_t stage, const std::string& source,
                                                              const std::string& what) {
    if (stage != OpenGLShader::Vertex && stage != OpenGLShader::Fragment) return std::nullopt;
    const GLuint shader =
        ENGINE_GL(glCreateShader, stage == OpenGLShader::Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    if (shader == 0) return std::nullopt;
    const GLchar* text = source.c_str();
    // The null length array makes GL read up to the terminator, which c_str() supplies.
    ENGINE_GL(glShaderSource, shader, 1, &text, nullptr);
    ENGINE_GL(glCompileShader, shader);
    GLint status = GL_FALSE;
    ENGINE_GL(glGetShaderiv, shader, GL_COMPILE_STATUS, &status);
    if (status == GL_TRUE) return shader;
    std::string log = infoLogOf(shader, false);
    // Some drivers give no message; the source itself is then logged in its place.
    if (log.empty()) log = "\n" + source;
    // The compiler's text names no file: the shader's URI (file and defines) goes with it.
    if (what.empty())
        dbg::print("OpenGLES20ShaderLoader: Error loading shader: '%s'", log.c_str());
    else
        dbg::print("OpenGLES20ShaderLoader: Error loading shader '%s': '%s'", what.c_str(), log.c_str());
    // A rejected shader object still exists in GL, so it is deleted before its name is lost.
    gl::deleteObject(gl::ObjectKind::Shader, shader);
    return std::nullopt;
}

ResourceLoader::Result OpenGLES20ResourceLoader::load(Resources& resources, const Lookup& lookup, const URI& requested,
                                                      const URI& file, const ResourceOptions& options) {
    // Programs are recognised by the requested URI, stages by the extension of the resolved file.
    // Anything else gets an empty result.
    const bool program = requested == GPUProgramResource::emptyUri();
    const std::string extension = file.getExtension();
    if (!program && extension != "vert" && extension != "frag" && extension != "glsl") return {};
    // The loader is registered whatever the context; an ES 1.1 context has no
    // shader entry points at all.
    if (gl::api().apiVersion < 2) {
        dbg::print("OpenGLES20ResourceLoader::load - '%s' needs an OpenGL ES 2.0 context; this one is ES %d",
                   (program ? requested : file).toString().c_str(), gl::api().apiVersion);
        return {};
    }
    return program ? loadProgram(resources, lookup, options) : loadShader(resources, lookup, file, options);
}

// Without shader options the extension decides the stage, the entry point is "main" and there are
// no defines. All checks come before the lookup, so an invalid request fails even if a matching
// shader is already loaded.
ResourceLoader::Result OpenGLES20ResourceLoader::loadShader(Resources& resources, const Lookup& lookup, const URI& file,
                                                            const ResourceOptions& options) {
    const std::string extension = file.getExtension();
    // A ".glsl" file counts as a fragment stage unless the options say otherwise.
    const int32_t fileStage = extension == "vert" ? OpenGLShader::Vertex : OpenGLShader::Fragment;
    int32_t stage = fileStage;
    const char* entryPoint = "main";
    std::vector<std::string> defines;
    const auto* given = options.empty() ? nullptr : OpenGLShaderOptions::fastCast(options[0].value.asPointer());
    if (given) {
        stage = given->stage;
        entryPoint = given->entryPoint;
        // The list ends at a null pointer, and a null list means no defines.
        for (const char* const* define = given->defines; define && *define; ++define) defines.emplace_back(*define);
        if (stage != OpenGLShader::Vertex && stage != OpenGLShader::Fragment) {
            dbg::print("OpenGLES20ShaderLoader::load - '%s' resolves to an unknown shader type",
                       file.toString().c_str());
            return {};
        }
    }
    // A null entry point is accepted and stored as an empty string; the test also keeps
    // string_view from being built on null.
    if (entryPoint && std::string_view(entryPoint) != "main") {
        dbg::print(
            "OpenGLES20ShaderLoader::load - '%s', '%s' is an invalid name for the program entry point, only "
            "'main' is supported",
            file.toString().c_str(), entryPoint);
        return {};
    }
    // A ".vert" or ".frag" file is one stage; compiling it as the other would hand the
    // driver a swapped pair to link.
    if (extension != "glsl" && stage != fileStage) {
        dbg::print("OpenGLES20ShaderLoader::load - '%s' is a %s shader file, requested as the %s stage",
                   file.toString().c_str(), stageName(fileStage), stageName(stage));
        return {};
    }
    // The stage is part of the key where the file does not fix it: one ".glsl" file
    // may be loaded as either stage, and the two must not share a resource.
    const std::string stageKey = stage == fileStage ? "" : std::string("stage=") + stageName(stage) + "&";
    // "a.glsl" with defines A and B becomes "a.glsl?defines=A|B" as a fragment stage and
    // "a.glsl?stage=vertex&defines=A|B" as a vertex stage. The same text later identifies the
    // shader in compile errors.
    const URI shaderUri(file.scheme, file.path + "?" + stageKey + "defines=" + joined(defines));
    if (auto existing = lookup(shaderUri)) return {existing, true};

    auto shader = std::make_shared<OpenGLES20Shader>(this, shaderUri);
    shader->sourceURI = file;
    shader->stage = stage;
    shader->entryPoint = entryPoint ? entryPoint : "";
    shader->defines = defines;
    const auto source = buildSource(file, defines);
    // On this return and the next the shader still has name 0, so dropping it queues no GL
    // deletion.
    if (!source) return {};
    const auto name = compileShader(stage, *source, shaderUri.toString());
    if (!name) return {};
    shader->name = *name;
    // Inserted only after a successful compile, so a failed shader is never registered and a later
    // request tries again.
    resources.insertAlive(shader);
    return {shader, true};
}

// Unlike a stage, a program cannot be loaded without options, since they carry its two shaders.
ResourceLoader::Result OpenGLES20ResourceLoader::loadProgram(Resources& resources, const Lookup& lookup,
                                                             const ResourceOptions& options) {
    const auto* given = options.empty() ? nullptr : OpenGLGPUProgramOptions::fastCast(options[0].value.asPointer());
    if (!given) {
        dbg::print(
            "OpenGLES20ResourceLoader::load - ERROR - No OpenGLGPUProgramOptions provided for loading a "
            "OpenGLES20GPUProgram");
        return {};
    }
    auto* vertex = OpenGLES20Shader::fastCast(given->vertexShader.get());
    auto* fragment = OpenGLES20Shader::fastCast(given->fragmentShader.get());
    if (!vertex || vertex->stage != OpenGLShader::Vertex) {
        dbg::print("OpenGLES20ResourceLoader::load - ERROR - No vertex shader or shader is not of correct type");
        return {};
    }
    if (!fragment || fragment->stage != OpenGLShader::Fragment) {
        dbg::print("OpenGLES20ResourceLoader::load - ERROR - No fragment shader or shader is not of correct type");
        return {};
    }
    // Every program is requested through the same empty URI, so the key comes from the hash of the
    // options instead. Requests whose options hash alike share one program.
    const URI programUri("instance", "es20program/" + std::to_string(given->hash()));
    if (auto existing = lookup(programUri); existing && OpenGLES20GPUProgram::fastCast(existing.get()))
        return {existing, true};

    auto program = std::make_shared<OpenGLES20GPUProgram>(this, programUri);
    program->name = ENGINE_GL(glCreateProgram);
    if (program->name == 0) return {};
    // On failure the local pointer is the last owner, and the destructor queues the deletion of
    // the GL program.
    if (!program->attachAndLink(given->verbose, vertex, fragment)) {
        dbg::print(
            "OpenGLES20ResourceLoader::load - ERROR - Unable to link vertex shader (%s) and fragment "
            "shader(%s)",
            vertex->getUri().toString().c_str(), fragment->getUri().toString().c_str());
        if (!program->infoLog.empty()) dbg::print("%s", program->infoLog.c_str());
        return {};
    }
    program->addDependency(given->vertexShader);
    // Resume relinks from these raw pointers, so both stages have to live as long as the program;
    // the dependencies are added from the shared pointers that own them.
    program->vertexShader = vertex;
    program->addDependency(given->fragmentShader);
    program->fragmentShader = fragment;
    resources.insertAlive(program);
    return {program, true};
}

// Does nothing when the context survives suspension. Otherwise the objects stay in place and only
// their GL names go, so pointers to the resources remain usable across the loss.
void OpenGLES20ResourceLoader::suspend(Resources&, const Lookup&, const std::shared_ptr<Resource>& resource) {
    if (!contextIsLost()) return;
    if (auto* program = OpenGLES20GPUProgram::fastCast(resource.get())) {
        // Has to precede the zeroing of the name, which is the key of the batching entry.
        program->forgetBatchable();
        gl::deleteObject(gl::ObjectKind::Program, program->name);
        program->name = 0;
    } else if (auto* shader = OpenGLES20Shader::fastCast(resource.get())) {
        gl::deleteObject(gl::ObjectKind::Shader, shader->name);
        shader->name = 0;
    }
}

// Rebuilds into the existing objects. A program links from the names held by its stages, so those
// must have been resumed before it; a stage still at 0 makes the link fail with a reason. The
// batchable flag survives, so a successful relink enters the program under its new name.
void OpenGLES20ResourceLoader::resume(Resources&, const Lookup&, const std::shared_ptr<Resource>& resource) {
    if (!contextIsLost()) return;
    if (auto* program = OpenGLES20GPUProgram::fastCast(resource.get())) {
        program->name = ENGINE_GL(glCreateProgram);
        // A failed link leaves the program invalid, with the reason in infoLog.
        if (!program->attachAndLink(false, program->vertexShader, program->fragmentShader))
            dbg::print("OpenGLES20ResourceLoader::resume - ERROR - '%s' did not link again: %s",
                       program->getUri().toString().c_str(), program->infoLog.c_str());
    } else if (auto* shader = OpenGLES20Shader::fastCast(resource.get())) {
        // Cleared first so that a missing source URI or unreadable file leaves the stage marked as
        // not compiled.
        shader->name = 0;
        if (!shader->sourceURI) return;
        // The source text is not kept, so the file is read again and the stored defines are
        // inserted anew.
        if (auto source = buildSource(*shader->sourceURI, shader->defines))
            shader->name = compileShader(shader->stage, *source, shader->getUri().toString()).value_or(0);
    }
}

}  // namespace engine
