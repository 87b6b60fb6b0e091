#pragma once
// One scratch directory per fuzz process, for targets that go through files; removed
// at exit.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// The directory, made on the first call under /dev/shm (else /tmp) with `name` first.
inline const std::string& fuzzScratchDir(const char* name) {
    // Never destroyed: the exit handler that removes it runs after static destructors.
    static const std::string* dir = [name] {
        std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/" + name + "_XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        auto* made = new std::string(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*dir, ignored);
        });
        return made;
    }();
    return *dir;
}
