#pragma once
// The effect tests' fixture: a writeable "data" scheme for documents, recording
// hardware buffers under the dynamic meshes, and a stand-in texture loader for
// "tex" images that reports a fixed size.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/effects/effect_resource.h"
#include "engine/effects/effect_writer.h"
#include "engine/files/files.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/resources/gpu_resources.h"
#include "engine/resources/resources.h"
#include "engine/resources/testing/recording_mesh_buffer.h"

namespace engine::effects::testing {

class FakeTexture : public TextureResource {
    ENGINE_CLASS(FakeTexture)
public:
    using TextureResource::TextureResource;
    Resource* getTexture() const override { return nullptr; }
    TextureAnimation* getAnimation() const override { return nullptr; }
    const Vector2<int>& getSize() const override { return size; }
    const Vector2<int>& getAllocatedSize() const override { return size; }
    const TextureOptions& getOptions() const override { return options; }
    void setWrap(Wrap) override {}
    Wrap getWrap() const override { return ClampToEdge; }
    void setFilter(Filter) override {}
    Filter getFilter() const override { return Nearest; }
    const Matrix4& getTextureMatrix() const override { return matrix; }
    void setTextureMatrix(const Matrix4&) override {}

    Vector2<int> size{16, 8};
    TextureOptions options;
    Matrix4 matrix = Matrix4::identity();
};

// Serves "tex" files that exist in the data directory as 16 x 8 textures.
class FakeTextureLoader : public ResourceLoader {
    ENGINE_CLASS(FakeTextureLoader)
public:
    Result load(Resources& resources, const Lookup& lookup, const URI& requested, const URI& file,
                const ResourceOptions& options) override;
    int loads = 0;
};

class EffectsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes `bytes` as data://<name>.
    void put(const std::string& name, const std::string& bytes);
    // Writes the document as data://<name> and loads it.
    std::shared_ptr<qFXEffectResource> loadDocument(const std::string& name, const DocumentSpec& spec);
    std::shared_ptr<qFXEffectResource> load(const std::string& uri);

    std::string dir;
    engine::testing::LogCapture log;
    engine::testing::RecordingMeshBufferLoader buffers;
    FakeTextureLoader textures;
};

}  // namespace engine::effects::testing
