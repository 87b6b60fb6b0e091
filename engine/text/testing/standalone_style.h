#pragma once
// Text styles made from font bytes in memory, without an asset database or the
// resource manager: for the fuzz target, the benchmarks and tests of single steps.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/text/text_style.h"

namespace engine::testing {

struct StandaloneStyleSpec {
    float size = 24.0f;
    std::optional<float> outline;
    bool prebuiltAtlas = false;
    std::vector<uint32_t> characters;
    std::vector<uint32_t> breakCharacters;
};

// The style as the loader would build it from those bytes; empty (after the
// loader's log line) when it cannot be built.
std::shared_ptr<TextStyleSharedData> makeStandaloneStyle(std::string fontBytes, const StandaloneStyleSpec& spec);

// The whole file; empty when it cannot be read.
std::string readFileBytes(const std::string& path);

}  // namespace engine::testing
