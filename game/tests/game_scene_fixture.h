#pragma once
// A running engine for the game classes: the shared script-engine fixture with
// dynamic meshes whose buffers keep their uploads in memory, and helpers to read
// a dynamic mesh's vertices and to make textures with no GL object behind them.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/bindings/tests/lua_scene_fixture.h"
#include "engine/resources/gpu_resources.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"
#include "engine/resources/testing/plain_texture.h"
#include "engine/resources/testing/recording_mesh_buffer.h"

namespace game_test {

// One vertex of the game's textured layout.
struct Vertex {
    float x, y, z, u, v;
};

// The vertices a dynamic mesh would draw: what its last flush uploaded.
inline std::vector<Vertex> drawnVertices(const engine::MeshResource* mesh) {
    std::vector<Vertex> out;
    auto* dynamic = engine::DynamicMeshResource::fastCastConst(mesh);
    if (!dynamic) return out;
    out.resize(dynamic->getVertexCount());
    const uint8_t* bytes = dynamic->getVertexBytes();
    for (size_t i = 0; i < out.size(); ++i) std::memcpy(&out[i], bytes + i * 20, sizeof(Vertex));
    return out;
}

// A texture view of a given pixel size whose file is `file` (none when empty).
class FileTexture : public engine::testing::PlainTexture {
public:
    FileTexture(engine::Vector2<int> pixels, const engine::URI& file) {
        size = pixels;
        if (file.isValid()) data = std::make_shared<engine::NullResource>(&engine::NullLoader::instance(), file);
    }
    engine::Resource* getTexture() const override { return data.get(); }
    std::shared_ptr<engine::Resource> data;
};

class GameSceneTest : public engine::testing::LuaSceneTest {
protected:
    void SetUp() override {
        buffers.install(engine::Resources::get());
        LuaSceneTest::SetUp();
    }
    void TearDown() override {
        LuaSceneTest::TearDown();
        engine::Resources::shutdown();
    }

    engine::testing::RecordingMeshBufferLoader buffers;
};

}  // namespace game_test
