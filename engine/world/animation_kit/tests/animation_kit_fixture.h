#pragma once
// The generated skeleton files (make_sample_skeleton --variants) and a kit file read
// from one of them.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/world/animation_kit/animation_kit.h"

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

}  // namespace engine::testing
