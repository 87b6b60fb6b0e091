#pragma once
// Materials of the OpenGL ES 1.1 path. Every fixed-function material is a builtin
// made in code: a MaterialProperties record, up to four named constants that each
// object sets through its binding, and a few functions that write the run's
// commands. The loader registers the builtins under "builtin://material/..." when
// the first fixed-function renderer is created.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "engine/renderer/material.h"
#include "engine/resources/resource.h"

namespace evt {
class Event;
}

namespace engine {

class OpenGLTextureInstance;
class OpenGLFixedFunctionMaterialLoader;

// One of five kinds; a default value is the integer 0.
struct FixedFunctionConstant {
    enum Kind : int32_t { I32 = 0, F32, ColorF, V2F, V3F };

    Kind kind = I32;
    int32_t i = 0;
    float f[4] = {};

    static FixedFunctionConstant ofInt(int32_t value);
    static FixedFunctionConstant ofFloat(float value);
    static FixedFunctionConstant ofColor(const Color<float>& value);
    static FixedFunctionConstant ofVector2(const Vector2<float>& value);
    static FixedFunctionConstant ofVector3(const Vector3<float>& value);

    Color<float> color() const { return {f[0], f[1], f[2], f[3]}; }
    Vector2<float> vector2() const { return {f[0], f[1]}; }
    Vector3<float> vector3() const { return {f[0], f[1], f[2]}; }
    // "i32", "f32", "colorf", "v2f", "v3f".
    static const char* kindName(Kind kind);
};

// What a run's drawing functions share: the camera block of the pass.
struct FixedFunctionDrawState {
    const renderer::CameraMatrices* camera = nullptr;
    uint32_t words[5] = {};
};

class OpenGLFixedFunctionMaterialBinding;

class OpenGLFixedFunctionMaterial : public Material {
    ENGINE_CLASS(OpenGLFixedFunctionMaterial)
public:
    static constexpr size_t kConstantSlots = 4;
    struct Constant {
        // Static text; null for an empty slot.
        const char* name = nullptr;
        FixedFunctionConstant defaultValue;
    };
    using RunFunction = void (*)(RenderBatch& batch, FixedFunctionDrawState& state);
    using MakeDrawState = void (*)(FixedFunctionDrawState& state, RenderBatch& batch,
                                   const renderer::CameraMatrices& camera);
    using DrawItem = void (*)(RenderBatch& batch, RenderItem& item, FixedFunctionDrawState& state);

    OpenGLFixedFunctionMaterial(const MaterialProperties& properties, ResourceLoader* loader);

    std::shared_ptr<MaterialBinding> createBinding() override;
    void render(RenderBatch& batch, const renderer::CameraMatrices& camera,
                const std::vector<RenderItem*>& items) override;
    std::shared_ptr<Material> clone() override;
    // No matrix palette in fixed-function GL.
    bool skinsVertices() const override { return false; }

    // Builtins are made without a name; the loader gives them the requested URI.
    void setUri(const URI& uri) { assignUri(uri); }
    // The slot declaring `name`, or -1.
    int findConstant(const char* name) const;

    std::array<Constant, kConstantSlots> constants{};
    RunFunction preRender = nullptr;
    RunFunction postRender = nullptr;
    MakeDrawState makeDrawState;
    DrawItem drawItem;
    bool fogEnabled = false;
};

class OpenGLFixedFunctionMaterialBinding : public MaterialBinding {
    ENGINE_CLASS(OpenGLFixedFunctionMaterialBinding)
public:
    // Copies the material's default values.
    explicit OpenGLFixedFunctionMaterialBinding(std::shared_ptr<OpenGLFixedFunctionMaterial> material);

    void setNamedConstant(const char* name, int32_t value) override;
    void setNamedConstant(const char* name, float value) override;
    void setNamedConstant(const char* name, const Color<float>& value) override;
    void setNamedConstant(const char* name, const Vector2<float>& value) override;
    void setNamedConstant(const char* name, const Vector3<float>& value) override;
    // Shader vectors mean nothing to fixed-function materials.
    void setNamedConstant(const char*, const float*, int32_t) override {}
    // Both textures, then each named constant through the other binding's own checks.
    void copyTo(MaterialBinding& other) const override;

    const OpenGLFixedFunctionMaterial& fixedMaterial() const;
    // The value of a constant the material declares (its default kind); the material's
    // drawing functions only ask for names they declare.
    const FixedFunctionConstant& value(const char* name) const;

    std::array<FixedFunctionConstant, OpenGLFixedFunctionMaterial::kConstantSlots> values{};

private:
    void set(const char* name, const FixedFunctionConstant& value);
};

class OpenGLFixedFunctionMaterialLoader : public ResourceLoader {
    ENGINE_CLASS(OpenGLFixedFunctionMaterialLoader)
public:
    using Creator = std::function<void(std::shared_ptr<OpenGLFixedFunctionMaterial>&)>;

    static OpenGLFixedFunctionMaterialLoader& instance();
    // Fired once by install, with the loader, before the builtins are registered.
    static evt::Event& getOnInstallLoadersEvent();

    // Registers the builtins with the resource manager; later calls do nothing.
    void install();
    bool isInstalled() const { return m_installed; }
    // False, keeping the existing entry, when the URI is taken.
    bool registerBuiltinMaterial(const URI& uri, Creator creator);

    Result load(Resources& resources, const Lookup& lookup, const URI& requested, const URI& file,
                const ResourceOptions& options) override;

    // The builtins in URI order.
    const std::map<URI, Creator>& builtins() const { return m_builtins; }
    // Gives a new resource manager the builtin names an earlier one had.
    void registerWith(Resources& resources) const;

private:
    friend struct FixedFunctionLoaderReset;
    std::map<URI, Creator> m_builtins;
    bool m_installed = false;
};

// Puts the view's texture on the active unit: bind (with the view's matrix when it
// has one), then wrap and filter unless the texture already holds them.
void bindTextureForFixedFunction(RenderBatch& batch, OpenGLTextureInstance& texture);

namespace renderer {
// Registers the twenty builtin fixed-function materials, in their order.
void registerBuiltinFixedFunctionMaterials(OpenGLFixedFunctionMaterialLoader& loader);
// The plain draw: texture 0 on unit 0 (or no texture), then the mesh.
void drawPlain(RenderBatch& batch, RenderItem& item, FixedFunctionDrawState& state);
// The item's vertex layout, bind and draw.
void drawMesh(RenderBatch& batch, RenderItem& item);
// Component-wise product, clamped to 0..1.
Color<float> multiplyClamped(const Color<float>& a, const Color<float>& b);
}  // namespace renderer

}  // namespace engine
