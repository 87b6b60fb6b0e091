#pragma once
// A pixel scene both pipelines can draw: items of built-in materials in one camera
// pass over the whole test surface, and probes of the pixels read back. Materials
// come from a function, so the same scene is filled with either pipeline's
// built-ins (made from the loaders' tables, not through the resource manager,
// where only one pipeline's loader answers).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/opengl/fixed_function_material.h"
#include "engine/opengl/opengl_shader_material.h"
#include "engine/opengl/testing/gl_harness.h"
#include "engine/opengl/tests/es1_fixture.h"
#include "engine/renderer/camera_matrices.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"

namespace engine::pixel_scene {

using es1_tests::openPixelCameraPass;
using es1_tests::placed;
using gl::testing::Pixels;

constexpr int kSize = gl::testing::GlTest::kSurfaceWidth;

// Surface pixel of the point (x, y) relative to the centre, top row first.
constexpr int px(float x) { return int(kSize / 2 + x); }
constexpr int py(float y) { return int(kSize / 2 - y); }

// An RGB probe within a tolerance; alpha is not compared.
inline ::testing::AssertionResult near(const Pixels& pixels, int x, int y, int r, int g, int b, int tolerance = 3) {
    const uint8_t* p = pixels.at(x, y);
    if (std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at (" << x << ", " << y << "): (" << int(p[0]) << ", " << int(p[1]) << ", "
                                         << int(p[2]) << "), expected (" << r << ", " << g << ", " << b << ")";
}

inline int channel(float value) { return int(std::lround(std::clamp(value, 0.0f, 1.0f) * 255)); }

// Items of built-in materials drawn in one camera pass over the whole surface;
// groups of one material draw in the order they were first used. Materials come
// from `make`, so that either pipeline's built-ins can fill the same scene.
class Scene {
public:
    using Make = std::function<std::shared_ptr<Material>(const std::string& name)>;

    explicit Scene(Make make) : m_make(std::move(make)) {}

    std::shared_ptr<MeshResource> mesh(const char* uri = "builtin://sprite") {
        auto made = MeshResource::fastCastShared(Resources::get().load(URI(uri)));
        meshes.push_back(made);
        return made;
    }
    // A mesh filled by code; kept by the scene.
    std::shared_ptr<MeshResource> manualMesh(HardwareMeshBuffer::PrimitiveType primitive,
                                             const VertexDescription& description, const std::vector<float>& vertices,
                                             const std::vector<uint8_t>& indices) {
        auto made =
            ManualStaticMeshResource::fastCastShared(Resources::get().load(URI("builtin://manual_static_mesh")));
        made->setData(primitive, description, vertices.data(), vertices.size() * sizeof(float), indices.data(),
                      indices.size(), uint32_t(indices.size()), 1);
        meshes.push_back(made);
        return made;
    }
    std::shared_ptr<Material> material(const std::string& name) {
        auto& made = m_materials[name];
        if (!made) made = m_make(name);
        return made;
    }
    // A quad of `w` x `h` pixels centred at (x, y) pixels from the surface centre.
    RenderItem& add(const std::shared_ptr<Material>& material, float x, float y, float w, float h,
                    const Color<float>& color, float z = 0, std::shared_ptr<MeshResource> itemMesh = {}) {
        EXPECT_TRUE(material);
        bindings.push_back(material->createBinding());
        if (!itemMesh) itemMesh = mesh();
        meshes.push_back(itemMesh);
        RenderItem& item = items.emplace_back();
        item.binding = bindings.back().get();
        item.material = material.get();
        item.mesh = itemMesh.get();
        item.color = color;
        item.modelView = placed(x, y, w, h, z);
        item.actorId = int32_t(items.size());
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == material; });
        if (group == groups.end()) group = groups.insert(groups.end(), {material, {}});
        group->second.push_back(&item);
        return item;
    }
    RenderItem& add(const std::string& name, float x, float y, float w, float h, const Color<float>& color, float z = 0,
                    std::shared_ptr<MeshResource> itemMesh = {}) {
        return add(material(name), x, y, w, h, color, z, std::move(itemMesh));
    }
    void write(RenderBatch& batch, const Color<float>& clear) {
        renderer::CameraMatrices camera;
        openPixelCameraPass(batch, camera, kSize, kSize, clear);
        for (auto& [material, run] : groups) material->render(batch, camera, run);
    }
    void clear() {
        groups.clear();
        items.clear();
        bindings.clear();
        meshes.clear();
        m_materials.clear();
    }

    std::vector<std::pair<std::shared_ptr<Material>, std::vector<RenderItem*>>> groups;
    std::deque<RenderItem> items;
    std::vector<std::shared_ptr<MaterialBinding>> bindings;
    std::vector<std::shared_ptr<MeshResource>> meshes;

private:
    Make m_make;
    std::map<std::string, std::shared_ptr<Material>> m_materials;
};

inline std::shared_ptr<Material> es20Builtin(const std::string& name) {
    auto& builtins = OpenGLShaderMaterialLoader::instance().builtins;
    auto found = builtins.find(URI("builtin", "material/" + name));
    return found == builtins.end() ? nullptr : found->second();
}

inline std::shared_ptr<Material> es11Builtin(const std::string& name) {
    const auto& builtins = OpenGLFixedFunctionMaterialLoader::instance().builtins();
    auto found = builtins.find(URI("builtin", "material/" + name));
    std::shared_ptr<OpenGLFixedFunctionMaterial> made;
    if (found != builtins.end()) found->second(made);
    return made;
}

// The text materials against their formulas, evaluated here: glyph and outline
// coverage of the fake text textures, the one-pass combination (the shader
// materials, and the fixed-function ones on four units or more) and the two-pass
// one of the fixed-function materials on fewer units, blended over a colour.
struct TextCase {
    float glyphCoverage = 153 / 255.0f;
    float outlineCoverage = 204 / 255.0f;
    Color<float> glyph{1, 0.5f, 0, 1};
    Color<float> outline{0, 0, 1, 1};
    Color<float> item{1, 1, 1, 1};
    Color<float> clear{0, 0.25f, 0, 1};

    static float blend(float src, float srcAlpha, float dst) { return src * srcAlpha + dst * (1 - srcAlpha); }

    Color<float> text(const Color<float>& under) const {
        const float ag = glyphCoverage, ao = outlineCoverage;
        const float alpha = std::min(1.0f, ao + ag) * item.a;
        auto one = [&](float o, float g, float c, float d) {
            const float unit1 = o * ao + o * (1 - ao) * (1 - ao);
            return blend((g * ag + unit1 * (1 - ag)) * c, alpha, d);
        };
        return {one(outline.r, glyph.r, item.r, under.r), one(outline.g, glyph.g, item.g, under.g),
                one(outline.b, glyph.b, item.b, under.b), 1};
    }
    // Outline pass, then glyph pass, each modulating the item colour times its constant.
    Color<float> twoPasses() const {
        const float ga = glyph.a * item.a * glyphCoverage, oa = outline.a * item.a * outlineCoverage;
        auto one = [&](float g, float o, float c, float d) { return blend(g * c, ga, blend(o * c, oa, d)); };
        return {one(glyph.r, outline.r, item.r, clear.r), one(glyph.g, outline.g, item.g, clear.g),
                one(glyph.b, outline.b, item.b, clear.b), 1};
    }
    // A black shadow of alpha 0.5 over glyph and outline.
    Color<float> shadow() const {
        const float a = 0.5f * std::min(1.0f, glyphCoverage + outlineCoverage);
        return {clear.r * (1 - a), clear.g * (1 - a), clear.b * (1 - a), 1};
    }
};

}  // namespace engine::pixel_scene
