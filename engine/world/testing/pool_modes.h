#pragma once
// The world tests run in both pool modes: passthrough (every block a malloc of its
// own, what the sanitizer build uses) and arena (the cache and the arena, what
// release builds use). A suite takes the mode as its parameter.

#include <gtest/gtest.h>

#include <string>

#include "engine/world/core/pool_private.h"

namespace engine::hydra::testing {

// While alive, new pools take the given mode.
class PoolModeScope {
public:
    explicit PoolModeScope(bool passthrough) : m_old(pool_default_passthrough()) {
        pool_set_default_passthrough(passthrough);
    }
    ~PoolModeScope() { pool_set_default_passthrough(m_old); }
    PoolModeScope(const PoolModeScope&) = delete;
    PoolModeScope& operator=(const PoolModeScope&) = delete;

private:
    bool m_old;
};

inline std::string poolModeName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "Passthrough" : "Arena";
}

#define WORLD_INSTANTIATE_POOL_MODES(Suite) \
    INSTANTIATE_TEST_SUITE_P(PoolModes, Suite, ::testing::Values(false, true), ::engine::hydra::testing::poolModeName)

}  // namespace engine::hydra::testing
