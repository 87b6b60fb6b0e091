#pragma once
// How scripts assemble shader materials: start from a copy of a material or a
// default one, declare named constants, add passes, load programs from GLSL files
// with defines, bind them to passes and commit. The renderer of the context
// supplies the implementation.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/math.h"
#include "engine/resources/gpu_resources.h"
#include "engine/resources/vertex_description.h"

namespace engine {

class Material;
struct MaterialProperties;

// What loadGPUProgram takes per stage.
struct ShaderStageSetup {
    // Empty: the default ("main").
    std::string entryPoint;
    // Defined before the source, in order; empty names are skipped.
    std::vector<std::string> defines;
    bool verbose = false;
};

// Where bindGPUProgram puts a program in its pass.
struct GPUProgramBindingOptions {
    // The vertex format the program is registered for; absent (or a stride of 0):
    // none.
    std::optional<VertexDescription> vertexDescription;
    // The program becomes the pass's default.
    bool isDefault = false;
};

class ShaderMaterialBuilder {
public:
    virtual ~ShaderMaterialBuilder() = default;

    // Hands out the material built so far (a default one when nothing was done);
    // the next operation starts a new one.
    virtual std::shared_ptr<Material> commit() = 0;
    virtual void setProperties(const MaterialProperties& properties) = 0;
    // Continues from a copy of `material`; a material of another pipeline changes nothing.
    virtual void copyFrom(const std::shared_ptr<Material>& material) = 0;
    // Declares (or redeclares, kind included) a constant with its default value.
    virtual void addNamedConstant(const char* name, int32_t value) = 0;
    virtual void addNamedConstant(const char* name, float value) = 0;
    virtual void addNamedConstant(const char* name, const Color<float>& value) = 0;
    virtual void addNamedConstant(const char* name, const Vector2<float>& value) = 0;
    virtual void addNamedConstant(const char* name, const Vector3<float>& value) = 0;
    // The vectors are copied.
    virtual void addNamedConstant(const char* name, const float* vectors, int32_t count) = 0;
    virtual void clearNamedConstants() = 0;
    // The number of the new pass (passes are numbered from 1).
    virtual int32_t addRenderPass() = 0;
    // Also drops the material's hold on the programs of its passes.
    virtual void clearRenderPasses() = 0;
    // Empty when a stage or the link fails (the resource manager logs why).
    virtual std::shared_ptr<GPUProgramResource> loadGPUProgram(const URI& vertexUri, const ShaderStageSetup& vertex,
                                                               const URI& fragmentUri, const ShaderStageSetup& fragment,
                                                               bool verbose) = 0;
    // A pass number of 0 or past the last pass, or a program of another pipeline,
    // changes nothing.
    virtual void bindGPUProgram(const std::shared_ptr<GPUProgramResource>& program, uint32_t pass,
                                const GPUProgramBindingOptions& options) = 0;
};

// The builder of the GL back end linked in, which registers its factory at static
// initialisation; without one, makeShaderMaterialBuilder answers null. Answers the
// factory replaced.
using ShaderMaterialBuilderFactory = std::unique_ptr<ShaderMaterialBuilder> (*)();
ShaderMaterialBuilderFactory registerShaderMaterialBuilder(ShaderMaterialBuilderFactory factory);
std::unique_ptr<ShaderMaterialBuilder> makeShaderMaterialBuilder();

}  // namespace engine
