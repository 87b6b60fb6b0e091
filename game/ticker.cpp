#include "game/ticker.h"

#include <algorithm>
#include <cmath>

#include "game/textured_mesh.h"

ENGINE_CLASS_IMPL(kt::Ticker, engine::ActorBase)

namespace kt {

void Ticker::initialize() {
    ActorBase::initialize();
    maxDigits = 8;
    digitSize = {};
    value = 0;
    dirty = false;
}

void Ticker::created() {
    ActorBase::created();
    setMaxDigits(maxDigits);
    dirty = true;
    setValue(value);
}

void Ticker::setMaxDigits(uint32_t digits) {
    maxDigits = digits;
    dirty = true;
    // Sized to what can be drawn: a script's capacity is any unsigned number.
    setMesh(loadTexturedMesh(std::min(digits, kMaxDrawnDigits) * 6));
    setValue(value);
}

void Ticker::setDigitSize(const engine::Vector2<float>& size) {
    digitSize = size;
    dirty = true;
    setValue(value);
}

void Ticker::setValue(uint32_t v) {
    if (!dirty && v == value) return;
    value = v;
    dirty = false;
    auto* mesh = engine::DynamicMeshResource::fastCast(getMesh().get());
    if (!mesh) return;

    uint8_t digits[kMaxDrawnDigits];
    int n = 0;
    do {
        digits[n++] = static_cast<uint8_t>(v % 10);
        v /= 10;
    } while (v != 0);
    const float w = digitSize.x, h = digitSize.y;
    float x = -0.5f * (w * static_cast<float>(n));
    // A digit size that is not finite (or a row too wide for a float) would draw NaN
    // corners: the digits shown stay, and the next size set rebuilds them.
    if (!std::isfinite(x) || !std::isfinite(w * static_cast<float>(n)) || !std::isfinite(h / 2)) {
        dirty = true;
        return;
    }
    for (int i = n - 1; i >= 0; --i) {
        const float u0 = static_cast<float>(digits[i]) * 0.1f;
        const float u1 = u0 + 0.1f;
        mesh->add(texturedVertex(x, h / 2, u0, 1));
        mesh->add(texturedVertex(x, -h / 2, u0, 0));
        mesh->add(texturedVertex(x + w, -h / 2, u1, 0));
        mesh->add(texturedVertex(x, h / 2, u0, 1));
        mesh->add(texturedVertex(x + w, -h / 2, u1, 0));
        mesh->add(texturedVertex(x + w, h / 2, u1, 1));
        x += w;
    }
    mesh->flush();
}

}  // namespace kt
