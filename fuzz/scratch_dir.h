#pragma once
// One scratch directory per fuzz process, for targets that go through files (removed
// at exit), and what those targets share: writing the input as a file, and keeping
// the system log's lines (one per damaged input) off the output.

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/os/system_log.h"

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

// Writes the input as the file `path`, after removing the copy a store kept aside
// ("<path>.corrupt") for an earlier input.
inline void writeFuzzInput(const std::string& path, const uint8_t* data, size_t size) {
    std::error_code ignored;
    std::filesystem::remove(path + ".corrupt", ignored);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

// Sends the system log's lines nowhere, from the first call on (test builds only).
inline void quietSystemLog() {
#if ENGINE_TESTING
    static const bool quiet = (platform::setSystemLogSink([](void*, const char*) {}, nullptr), true);
    (void)quiet;
#endif
}
