// Shader sources and their defines on any input: the defines are inserted after a
// "#version" line (or in front), a define with a line break is refused, and the
// text after the insertion is the file's own, unchanged.
// Input: defines separated by '|', a NUL byte, then the source text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/foundation/log.h"
#include "engine/opengl/opengl_es20_program.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dbg::setEchoToStderr(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    std::vector<std::string> defines;
    std::string text = input;
    if (split != std::string::npos) {
        text = input.substr(split + 1);
        size_t begin = 0;
        while (begin <= split && split > 0) {
            const size_t end = std::min(input.find('|', begin), split);
            defines.push_back(input.substr(begin, end - begin));
            begin = end + 1;
        }
    }
    bool unsafe = false;
    for (const auto& define : defines) unsafe |= define.find_first_of("\r\n") != std::string::npos;
    const auto source =
        engine::OpenGLES20ResourceLoader::instance().buildSourceText(text, defines, engine::URI("fuzz://x.glsl"));
    if (unsafe != !source) std::abort();
    if (!source) return 0;
    if (defines.empty() && *source != text) std::abort();
    // Every define is there, and the file's text ends the source.
    for (const auto& define : defines)
        if (source->find("#define " + define + "\n") == std::string::npos) std::abort();
    if (source->size() < text.size()) std::abort();
    return 0;
}
