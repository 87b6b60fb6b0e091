#pragma once
// A whole number shown as a row of digit quads centred on the actor, cut from a
// texture strip holding "0" to "9" side by side (digit d spans u from 0.1·d to
// 0.1·d + 0.1). The mesh is rebuilt only when the value, the digit size or the
// capacity changes.

#include <cstdint>

#include "engine/foundation/math.h"
#include "engine/scene/actor.h"

namespace kt {

class Ticker : public engine::ActorBase {
    ENGINE_CLASS(Ticker)
public:
    // An unsigned 32-bit value never has more digits.
    static constexpr uint32_t kMaxDrawnDigits = 10;

    // The script's "initialize", then 8 digits of size (0, 0) showing 0.
    void initialize() override;
    // The script's "created", then the mesh, showing the value.
    void created() override;

    // A new mesh for that many digits (at most kMaxDrawnDigits are drawn; the value
    // given is kept), then a rebuild.
    void setMaxDigits(uint32_t digits);
    uint32_t getMaxDigits() const { return maxDigits; }
    void setDigitSize(const engine::Vector2<float>& size);
    const engine::Vector2<float>& getDigitSize() const { return digitSize; }
    // Rebuilds unless the value is the one shown; without a dynamic mesh (before
    // created), or with a digit size that is not finite, only stores it. With more digits than the capacity only the
    // leading ones are drawn, where they sit in the centred row.
    void setValue(uint32_t v);
    uint32_t getValue() const { return value; }

private:
    uint32_t maxDigits = 0;
    engine::Vector2<float> digitSize;
    uint32_t value = 0;
    // The next setValue rebuilds even when the value is unchanged.
    bool dirty = false;
};

}  // namespace kt
