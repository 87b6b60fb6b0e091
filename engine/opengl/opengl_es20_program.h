#pragma once
// GLSL ES 1.00 shader stages and linked programs. Stages are compiled from files
// with optional preprocessor defines inserted after the "#version" line; programs
// link two stages and reflect their uniforms and attributes into the records the
// shader materials draw with. Both are ordinary resources, shared by URI, deleted
// through the deferred calls and rebuilt after a lost GL context.

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/foundation/regex.h"
#include "engine/opengl/gl_api.h"
#include "engine/opengl/opengl_shader_material.h"

namespace engine {

class OpenGLES20Shader : public OpenGLShader {
    ENGINE_CLASS(OpenGLES20Shader)
public:
    using OpenGLShader::OpenGLShader;
    // Queues the deletion of the GL shader.
    ~OpenGLES20Shader() override;

    std::optional<URI> sourceURI;
    GLuint name = 0;
    std::string entryPoint;
    std::vector<std::string> defines;
};

class OpenGLES20GPUProgram : public OpenGLGPUProgramResource {
    ENGINE_CLASS(OpenGLES20GPUProgram)
public:
    OpenGLES20GPUProgram(ResourceLoader* loader, const URI& uri);
    // Queues the deletion of the GL program.
    ~OpenGLES20GPUProgram() override;

    bool isValid() const override { return linked; }

    // Whether the vertex stage is one the draw batching may run on the CPU (see
    // gl::BatchablePrograms): set by the built-in materials for their standard
    // stages, and kept across relinks.
    void setBatchable(bool batchable);
    bool isBatchable() const { return m_batchable; }

    // Links the two stages into `name` and reflects the program; false (reason in
    // `infoLog`) when GL refuses the link.
    bool attachAndLink(bool verbose, OpenGLES20Shader* vertex, OpenGLES20Shader* fragment);

    GLuint name = 0;
    OpenGLES20Shader* vertexShader = nullptr;
    OpenGLES20Shader* fragmentShader = nullptr;
    bool linked = false;
    std::string infoLog;

    // Enters the linked program in gl::BatchablePrograms when batchable (else takes it out).
    void updateBatchable();
    // Takes the program out before its name goes.
    void forgetBatchable();

private:
    bool m_batchable = false;
};

class OpenGLES20ResourceLoader : public ResourceLoader {
    ENGINE_CLASS(OpenGLES20ResourceLoader)
public:
    OpenGLES20ResourceLoader();

    static OpenGLES20ResourceLoader& instance();

    Result load(Resources& resources, const Lookup& lookup, const URI& requested, const URI& file,
                const ResourceOptions& options) override;
    void suspend(Resources& resources, const Lookup& lookup, const std::shared_ptr<Resource>& resource) override;
    void resume(Resources& resources, const Lookup& lookup, const std::shared_ptr<Resource>& resource) override;

    // The file's text with the defines inserted; empty when the file is missing or
    // empty, or a define is unsafe (logged, naming the file).
    std::optional<std::string> buildSource(const URI& file, const std::vector<std::string>& defines);
    // The text alone, for tests and the fuzz target: no file system.
    std::optional<std::string> buildSourceText(const std::string& text, const std::vector<std::string>& defines,
                                               const URI& file);
    // The GL shader, or empty after logging the compiler's text with `what` (the
    // shader's file and defines).
    std::optional<GLuint> compileShader(int32_t stage, const std::string& source, const std::string& what = {});

    int32_t uniformUsage(const std::string& name) const;
    int32_t attributeUsage(const std::string& name) const;

private:
    Result loadShader(Resources& resources, const Lookup& lookup, const URI& file, const ResourceOptions& options);
    Result loadProgram(Resources& resources, const Lookup& lookup, const ResourceOptions& options);

    std::unordered_map<std::string, int32_t> m_uniformUsages;
    std::unordered_map<std::string, int32_t> m_attributeUsages;
    std::ostringstream m_text;
    Regex m_versionPattern;
};

// The value type of a GL uniform or attribute type, and its text in log lines.
int32_t glslValueType(GLenum type);
const char* glslTypeText(GLenum type);

// The value that marks an absent location for the shader material code.
extern int32_t g_absentShaderLocation;

}  // namespace engine
