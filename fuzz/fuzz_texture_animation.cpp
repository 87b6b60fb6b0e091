// The ".animation" reader on any text; what it accepts is played with steps taken
// from the input itself (huge, infinite and not-a-number ones included): every
// update returns, the play head always shows a frame of the data, and every matrix
// and timer it hands out is finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/foundation/log.h"
#include "engine/images/texture_animation.h"
#include "engine/images/texture_data_private.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dbg::setEchoToStderr(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto animation = std::make_shared<engine::AnimatedTextureData>(nullptr, engine::URI());
    if (!engine::detail::parseAnimation(text, engine::URI("fuzz://a.animation"), animation->frames,
                                        animation->animations)) {
        return 0;
    }
    for (const auto& frame : animation->frames) {
        for (float element : frame.matrix.m) {
            if (!std::isfinite(element)) std::abort();
        }
    }

    engine::TextureAnimation head(animation, nullptr);
    // The last bytes of the input, four at a time, are the steps.
    const size_t steps = std::min<size_t>(size / 4, 16);
    for (size_t i = 0; i < steps; ++i) {
        float dt;
        std::memcpy(&dt, data + size - 4 * (i + 1), 4);
        if (i % 5 == 4) {
            engine::TextureAnimation::State state;
            state.animation = animation->animations[i % animation->animations.size()].name;
            state.key_frame = uint32_t(i * 7);
            state.timer = dt;
            head.reset(state);
        } else {
            head.update(dt);
        }
        const engine::TextureAnimation::State state = head.getState();
        if (head.getFrame() >= animation->frames.size()) std::abort();
        if (!std::isfinite(state.timer) || state.timer < 0) std::abort();
    }
    return 0;
}
