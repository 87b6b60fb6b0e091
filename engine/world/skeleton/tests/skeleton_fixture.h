#pragma once
// The generated skeleton files (make_sample_skeleton --variants) and a kit file read
// from one of them.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/files/files.h"
#include "engine/images/tests/texture_data_fixture.h"
#include "engine/resources/resources.h"
#include "engine/resources/testing/recording_mesh_buffer.h"
#include "engine/world/skeleton/kit.h"
#include "engine/world/skeleton/skeleton_resource.h"

namespace engine::testing {

inline std::string skeletonFixture(const std::string& name) {
    return std::string(ENGINE_SKELETON_FIXTURES) + "/" + name;
}

inline std::vector<uint8_t> readSkeletonFixture(const std::string& name) {
    std::ifstream in(skeletonFixture(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Owns a kit file for one test.
struct KitFileHolder {
    explicit KitFileHolder(const std::string& name) {
        const auto bytes = readSkeletonFixture(name);
        file = anim::kit::kitReadFileFromMemory(bytes.size(), bytes.data(), &error);
    }
    ~KitFileHolder() { anim::kit::kitFreeFile(file); }
    KitFileHolder(const KitFileHolder&) = delete;
    KitFileHolder& operator=(const KitFileHolder&) = delete;

    anim::kit::KitFileInfo& info() const { return *anim::kit::kitGetFileInfo(file); }

    anim::kit::KitFile* file = nullptr;
    std::string error;
};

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
