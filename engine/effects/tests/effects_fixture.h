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
#include "engine/resources/testing/plain_texture.h"
#include "engine/resources/testing/recording_mesh_buffer.h"

namespace engine::effects::testing {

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
