#pragma once
// Per-family serial numbers. Ids start at one so that zero can mean "none".

#include <cstdint>

namespace engine {

class IdCounter {
public:
    // The current value, then advances. Main thread only.
    int32_t next() {
        const int32_t id = m_value;
        // Advanced in unsigned arithmetic: after 2^31 ids the value wraps instead of overflowing.
        m_value = static_cast<int32_t>(static_cast<uint32_t>(m_value) + 1u);
        return id;
    }

private:
    int32_t m_value = 1;
};

}  // namespace engine
