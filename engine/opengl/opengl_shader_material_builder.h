#pragma once
// The shader material builder of ES 2.0 contexts: assembles one
// OpenGLShaderMaterial at a time and hands it out on commit as a tracked
// resource named "instance://shader_builder_material/<properties name>".

#include <memory>

#include "engine/opengl/opengl_shader_material.h"
#include "engine/renderer/shader_material_builder.h"

namespace engine {

class OpenGLShaderMaterialBuilder : public ShaderMaterialBuilder {
public:
    OpenGLShaderMaterialBuilder();
    ~OpenGLShaderMaterialBuilder() override;

    std::shared_ptr<Material> commit() override;
    void setProperties(const MaterialProperties& properties) override;
    void copyFrom(const std::shared_ptr<Material>& material) override;
    void addNamedConstant(const char* name, int32_t value) override;
    void addNamedConstant(const char* name, float value) override;
    void addNamedConstant(const char* name, const Color<float>& value) override;
    void addNamedConstant(const char* name, const Vector2<float>& value) override;
    void addNamedConstant(const char* name, const Vector3<float>& value) override;
    void addNamedConstant(const char* name, const float* vectors, int32_t count) override;
    void clearNamedConstants() override;
    int32_t addRenderPass() override;
    void clearRenderPasses() override;
    std::shared_ptr<GPUProgramResource> loadGPUProgram(const URI& vertexUri, const ShaderStageSetup& vertex,
                                                       const URI& fragmentUri, const ShaderStageSetup& fragment,
                                                       bool verbose) override;
    void bindGPUProgram(const std::shared_ptr<GPUProgramResource>& program, uint32_t pass,
                        const GPUProgramBindingOptions& options) override;

    // The material under construction; empty before the first operation and after commit.
    const std::shared_ptr<OpenGLShaderMaterial>& material() const { return m_material; }

private:
    OpenGLShaderMaterial& ensureMaterial();
    void declare(const char* name, ShaderConstantValue value);

    std::shared_ptr<OpenGLShaderMaterial> m_material;
};

}  // namespace engine
