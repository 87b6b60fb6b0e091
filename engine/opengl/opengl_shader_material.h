#pragma once
// What a shader material is made of on OpenGL ES 2.0: the options through which
// shader stages and linked programs are requested, the program resource with the
// uniforms and attributes reflected from it, the named constants a material
// declares and a binding sets per object, the material with its passes, and the
// loader that hands out built-in materials by "builtin" URI.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engine/foundation/events.h"
#include "engine/foundation/math.h"
#include "engine/renderer/camera_matrices.h"
#include "engine/renderer/material.h"
#include "engine/resources/gpu_resources.h"
#include "engine/resources/vertex_description.h"

namespace engine {

namespace renderer {
// MurmurHash3 x86-32, seed 0, over the bytes; a null string hashes to 0.
uint32_t hashString(const char* text);
uint32_t hashString(const std::string& text);
}  // namespace renderer

// One compiled shader stage.
class OpenGLShader : public Resource {
    ENGINE_CLASS(OpenGLShader)
public:
    enum Stage : int32_t { Vertex = 0, Fragment = 1, Unknown = 2 };

    using Resource::Resource;

    int32_t stage = Unknown;
};

// Load options of one shader stage; the caller keeps it alive during the load.
class OpenGLShaderOptions : public class_base {
    ENGINE_CLASS(OpenGLShaderOptions)
public:
    int32_t stage = OpenGLShader::Unknown;
    // Null means "main", the only one accepted.
    const char* entryPoint = nullptr;
    // Null-terminated, not owned; null for none.
    const char* const* defines = nullptr;
    bool verbose = false;
};

// Load options of a linked program.
class OpenGLGPUProgramOptions : public class_base {
    ENGINE_CLASS(OpenGLGPUProgramOptions)
public:
    // MurmurHash3 chained over both stages' URI schemes and paths: names the program.
    uint32_t hash() const;

    std::shared_ptr<OpenGLShader> vertexShader;
    std::shared_ptr<OpenGLShader> fragmentShader;
    bool verbose = false;
};

// Value types of reflected uniforms and attributes.
enum ShaderValueType : int32_t {
    ValueF32 = 0,
    ValueV2f = 1,
    ValueV3f = 2,
    ValueV4f = 3,
    ValueV4fArray = 4,
    ValueI32 = 5,
    ValueV2i = 6,
    ValueV3i = 7,
    ValueV4i = 8,
    ValueBool = 9,
    ValueV2b = 10,
    ValueV3b = 11,
    ValueV4b = 12,
    ValueSampler2D = 13,
    ValueSamplerCube = 14,
    ValueM4f = 15,
    ValueInvalid = 16,
};

// A linked program as a shader material sees it.
class OpenGLGPUProgramResource : public GPUProgramResource {
    ENGINE_CLASS(OpenGLGPUProgramResource)
public:
    // By uniform name; other names (usage 18) are fed from the material's constants.
    enum UniformUsage : int32_t {
        UniformModelView = 1,
        UniformModelViewProjection = 2,
        UniformGlobalColor = 3,
        UniformDiffuseTexture = 4,
        UniformDiffuseTextureMatrix = 5,
        UniformDiffuseTextureIsValid = 6,
        UniformDiffuseAlphaTexture = 7,
        UniformGlyphTexture = 8,
        UniformGlyphOutlineTexture = 9,
        UniformProjection = 10,
        UniformInverseProjection = 11,
        UniformCamera = 12,
        UniformViewProjection = 13,
        UniformCameraForward = 14,
        UniformViewportSize = 15,
        UniformPixelsToWorldUnits = 16,
        UniformWorldUnitsToPixels = 17,
        UniformNamedConstant = 18,
    };
    // Usage k reads element k - 1 of a vertex description; 9 is never fed.
    enum AttributeUsage : int32_t { AttributeColor = 3, AttributeBoneWeights = 7, AttributeOther = 9 };

    struct Attribute {
        int32_t usage = AttributeOther;
        int32_t valueType = ValueInvalid;
        int32_t arraySize = 0;
        int32_t location = -1;
    };
    struct Uniform {
        std::string name;
        uint32_t nameHash = 0;
        int32_t usage = UniformNamedConstant;
        int32_t valueType = ValueInvalid;
        int32_t arraySize = 0;
        // -1: absent.
        int32_t location = -1;
        // For a sampler: its texture matrix and texture-present uniforms, -1 when none.
        int32_t linkedMatrixLocation = -1;
        int32_t linkedValidLocation = -1;
    };

    using Bind = void (*)(OpenGLGPUProgramResource& program, RenderBatch& batch);

    using GPUProgramResource::GPUProgramResource;

    Bind bind = nullptr;
    std::vector<Attribute> attributes;
    std::vector<Uniform> uniforms;
};

// "v4f[]": the vectors are copied on set and shared immutably, so that a caller's
// array may be freed before the frame that draws with it.
struct ShaderVec4Array {
    std::shared_ptr<const std::vector<float>> floats;
    int32_t count = 0;

    const float* data() const { return floats ? floats->data() : nullptr; }
    static ShaderVec4Array copyOf(const float* vectors, int32_t count);
    friend bool operator==(const ShaderVec4Array& a, const ShaderVec4Array& b);
};

// The alternative's index is the kind's tag: i32, f32, colorf, v2f, v3f, v4f[].
using ShaderConstantValue = std::variant<int32_t, float, Color<float>, Vector2<float>, Vector3<float>, ShaderVec4Array>;

// The uniform value type a constant kind feeds.
int32_t shaderValueTypeOf(const ShaderConstantValue& value);
// "i32", "f32", "colorf", "v2f", "v3f", "v4f[]".
const char* shaderConstantKindName(const ShaderConstantValue& value);

struct ShaderConstant {
    ShaderConstant() = default;
    ShaderConstant(std::string name, ShaderConstantValue value);

    std::string name;
    uint32_t nameHash = 0;
    ShaderConstantValue value;
    int32_t valueType = ValueI32;
};

class OpenGLShaderMaterial;

// The private copy of the camera matrices that one render call works on. The
// callbacks receive it; what preRender leaves in the projection and depth offset
// is what the item commands use.
struct ShaderCameraMatrices : renderer::CameraMatrices {
    Matrix4 projection;
    // The material's depth offset is not 0.
    bool depthOffsetActive = false;
    float depthOffset = 0;
};

using ShaderMaterialCallback = void (*)(OpenGLShaderMaterial& material, RenderBatch& batch,
                                        ShaderCameraMatrices& matrices);

struct RenderPass;
using ShaderPassCallback = void (*)(OpenGLShaderMaterial& material, RenderPass& pass, RenderItem& item,
                                    RenderBatch& batch, ShaderCameraMatrices& matrices);

struct VertexDescriptionHash {
    size_t operator()(const VertexDescription& description) const { return hash_value(description); }
};

struct RenderPass {
    RenderPass();

    ShaderPassCallback preDraw = nullptr;
    ShaderPassCallback postDraw = nullptr;
    // Also caches the choice made for formats without an entry.
    std::unordered_map<VertexDescription, OpenGLGPUProgramResource*, VertexDescriptionHash> programsByVertexDescription;
    OpenGLGPUProgramResource* defaultProgram = nullptr;
};

class OpenGLShaderMaterial : public Material {
    ENGINE_CLASS(OpenGLShaderMaterial)
public:
    OpenGLShaderMaterial(const MaterialProperties& properties, ResourceLoader* loader);

    std::shared_ptr<MaterialBinding> createBinding() override;
    // The render state, then pass by pass (or item by item for sorted runs of
    // several passes) each item's program, uniforms, attributes and draw. Items are
    // drawn in a sorted copy of `items`; each item's `program` is set.
    void render(RenderBatch& batch, const renderer::CameraMatrices& matrices,
                const std::vector<RenderItem*>& items) override;
    // The pass's program for a vertex format: the exact entry, else the best match
    // (remembered as an exact entry), else the default.
    static OpenGLGPUProgramResource* selectProgram(RenderPass& pass, const VertexDescription& description);
    std::shared_ptr<Material> clone() override;

    // Programs are held by the material: each one placed into a pass becomes a
    // dependency (once).
    void setDefaultProgram(RenderPass& pass, OpenGLGPUProgramResource* program);
    void setProgram(RenderPass& pass, const VertexDescription& description, OpenGLGPUProgramResource* program);
    // Callbacks and programs of `from` (of any material) into `to`, a pass of this one.
    void copyPass(RenderPass& to, const RenderPass& from);
    // Index of the first declaration with that (non-empty) name, or -1.
    int findConstant(const char* name) const;
    // Builtins are made without a name; the loader gives them the requested URI.
    void setUri(const URI& uri) { assignUri(uri); }

    std::vector<ShaderConstant> constants;
    ShaderMaterialCallback preRender = nullptr;
    ShaderMaterialCallback postRender = nullptr;
    std::vector<RenderPass> passes;

private:
    struct Drawing;
    void holdProgram(OpenGLGPUProgramResource* program);
    // One log line per program (null: no program) and per refused vertex layout.
    bool firstReport(uint64_t key);

    std::vector<uint64_t> m_reported;
};

class OpenGLShaderMaterialBinding : public MaterialBinding {
    ENGINE_CLASS(OpenGLShaderMaterialBinding)
public:
    // One value per declaration, each its default.
    explicit OpenGLShaderMaterialBinding(const std::shared_ptr<OpenGLShaderMaterial>& material);

    void setNamedConstant(const char* name, int32_t value) override;
    void setNamedConstant(const char* name, float value) override;
    void setNamedConstant(const char* name, const Color<float>& value) override;
    void setNamedConstant(const char* name, const Vector2<float>& value) override;
    void setNamedConstant(const char* name, const Vector3<float>& value) override;
    // The vectors are copied.
    void setNamedConstant(const char* name, const float* vectors, int32_t count) override;
    void copyTo(MaterialBinding& other) const override;

    OpenGLShaderMaterial& shaderMaterial() const;
    // The declarations the binding was made with: later ones have no value here.
    size_t valueCount() const { return m_count; }
    // The value of declaration `index`: the material's default until one is set;
    // null from valueCount() on.
    const ShaderConstantValue* valueAt(size_t index) const {
        if (index >= m_count) return nullptr;
        return m_own ? &m_own[index] : &static_cast<const OpenGLShaderMaterial&>(*material).constants[index].value;
    }

private:
    void set(const char* name, ShaderConstantValue value);

    // Made from the defaults at the first set: most bindings (a sprite's) never set
    // a value and read the material's.
    std::unique_ptr<ShaderConstantValue[]> m_own;
    uint32_t m_count = 0;
};

class OpenGLShaderMaterialLoader : public ResourceLoader {
    ENGINE_CLASS(OpenGLShaderMaterialLoader)
public:
    using Factory = std::function<std::shared_ptr<OpenGLShaderMaterial>()>;

    static OpenGLShaderMaterialLoader& instance();
    // "OpenGLShaderMaterialLoader_onInstallLoaders", fired with the loader.
    static evt::Event& getOnInstallLoadersEvent();

    // Once: fires the event, then registers every built-in with the resource manager.
    void install();
    // False, leaving the first factory, when the URI is taken.
    bool registerBuiltinMaterial(const URI& uri, Factory factory);

    Result load(Resources& resources, const Lookup& lookup, const URI& requested, const URI& file,
                const ResourceOptions& options) override;

    std::map<URI, Factory> builtins;
    bool installed = false;
};

// The twenty built-in materials of this pipeline, registered by install.
void registerEs20BuiltinMaterials(OpenGLShaderMaterialLoader& loader);

}  // namespace engine
