#pragma once
// The generated skeleton files as resources: a scheme for them and a scratch
// directory, with recording mesh buffers.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/files/files.h"
#include "engine/images/tests/texture_data_fixture.h"
#include "engine/resources/resources.h"
#include "engine/resources/testing/recording_mesh_buffer.h"
#include "engine/world/animation_kit/tests/animation_kit_fixture.h"
#include "engine/world/skeleton/skeleton_resource.h"

namespace engine::testing {

// The generated files under the scheme "skel", a scratch directory under "data",
// and hardware mesh buffers that keep what is uploaded to them.
class SkeletonFiles : public DataScheme {
protected:
    void SetUp() override {
        DataScheme::SetUp();
        Files::Manifest manifest;
        manifest.addScheme({"data", m_dir, "rw", false, {}});
        manifest.addScheme({"skel", std::string(ENGINE_SKELETON_FIXTURES), "rw", false, {}});
        Files::instance().applyManifest(manifest);
        buffers.install(resources);
    }
    void TearDown() override {
        Resources::shutdown();
        DataScheme::TearDown();
    }

    std::shared_ptr<SkeletonResource> load(const std::string& name) {
        return SkeletonResource::fastCastShared(resources.load(URI("skel://" + name), nullptr, true));
    }
    // A fixture copied into the scratch directory, for tests that change or remove it.
    void copyToData(const std::string& fixture, const std::string& name) {
        std::filesystem::copy_file(skeletonFixture(fixture), m_dir + "/" + name,
                                   std::filesystem::copy_options::overwrite_existing);
    }

    RecordingMeshBufferLoader buffers;
    Resources& resources = Resources::get();
};

}  // namespace engine::testing
