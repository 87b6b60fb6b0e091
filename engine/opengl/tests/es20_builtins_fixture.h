#pragma once
// The fixture of the tests of the ES 2.0 built-in materials: the engine's own data
// (its GLSL sources) served under "engine", the material presets defined and the
// shader material loader installed, and a mesh that writes fixed records.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/files/files.h"
#include "engine/foundation/test_hooks.h"
#include "engine/opengl/opengl_es20_program.h"
#include "engine/opengl/opengl_shader_material.h"
#include "engine/opengl/tests/es20_fixture.h"
#include "engine/renderer/material.h"
#include "engine/renderer/render_batch.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"

namespace engine::testing {

class Es20BuiltinsFixture : public Es20Fixture {
protected:
    void SetUp() override {
        Es20Fixture::SetUp();
        if (IsSkipped()) return;
        std::filesystem::copy(ENGINE_ES20_ENGINE_DATA, m_dir + "/engine", std::filesystem::copy_options::recursive);
        engine::Files::Manifest manifest;
        // The manifest starts with the "engine" scheme of the asset databases: served
        // from the copied directory instead.
        manifest.schemes[0] = {"engine", m_dir + "/engine", "rw", false, {}};
        manifest.addScheme({"test", m_dir, "rw", false, {}});
        engine::Files::instance().applyManifest(manifest);
        renderer::defineMaterialPresets();
        OpenGLShaderMaterialLoader::instance().install();
    }
    void TearDown() override {
        Resources::get().unloadAll();
        Resources::get().runDeferred();
        engine::testing::resetProcessWideObjects();
        Es20Fixture::TearDown();
    }

    std::shared_ptr<OpenGLShaderMaterial> builtin(const std::string& name) {
        return OpenGLShaderMaterial::fastCastShared(Resources::get().load(URI("builtin", "material/" + name)));
    }
};

// Binds vertex buffer `id` and draws `id` vertices: each draw names its mesh.
class RecordMesh : public MeshResource {
public:
    RecordMesh(uint32_t meshId, const VertexDescription& description) : MeshResource(nullptr), id(meshId) {
        setVertexDescription(description);
    }
    void bind(RenderBatch& batch) override { batch.pushBindVertexBuffer(id); }
    void draw(RenderBatch& batch) override { batch.pushDrawArrays(5, 0, int32_t(id)); }
    std::optional<AABB<float>> getBounds() const override { return std::nullopt; }
    uint32_t id;
};

// "vertex file?defines=... | fragment file?defines=..." of a linked program.
inline std::string stagesOf(const GPUProgramResource* program) {
    const auto* linked = OpenGLES20GPUProgram::fastCast(const_cast<GPUProgramResource*>(program));
    if (!linked || !linked->vertexShader || !linked->fragmentShader) return "none";
    auto file = [](const OpenGLES20Shader& shader) {
        const std::string& path = shader.getUri().path;
        return path.substr(path.rfind('/') + 1);
    };
    return file(*linked->vertexShader) + " | " + file(*linked->fragmentShader);
}

}  // namespace engine::testing
