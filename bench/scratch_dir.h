#pragma once
// A fresh directory under `root` for one benchmark, removed with everything in it.

#include <stdlib.h>

#include <filesystem>
#include <string>

class ScratchDir {
public:
    // `name` starts the directory's name; empty path() when it cannot be made.
    ScratchDir(const char* root, const char* name) : m_path(std::string(root) + "/" + name + "_XXXXXX") {
        if (::mkdtemp(m_path.data()) == nullptr) m_path.clear();
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};
