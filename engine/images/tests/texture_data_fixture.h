#pragma once
// A writeable scheme "data" over a temporary directory, for tests that load atlas and
// animation files through the file layer and the resource manager.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/files/files.h"

namespace engine::testing {

class DataScheme : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/images_data_XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        m_dir = pattern;
        Files::Manifest manifest;
        manifest.addScheme({"data", m_dir, "rw", false, {}});
        Files::instance().applyManifest(manifest);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    void put(const std::string& name, const std::string& text) {
        std::ofstream out(m_dir + "/" + name, std::ios::binary | std::ios::trunc);
        out << text;
    }
    void remove(const std::string& name) {
        std::error_code ec;
        std::filesystem::remove(m_dir + "/" + name, ec);
    }

    std::string m_dir;
};

}  // namespace engine::testing
