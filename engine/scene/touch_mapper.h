#pragma once
// The touch mapper turns the platform's touches into touch events and keeps each
// one up to date while the finger is down. The platform layer feeds it begin, move,
// end and cancel with its own identity for each touch and a position in points of
// the view; the mapper normalizes positions (x from -0.5 at the left edge to 0.5 at
// the right, y from -0.5 at the bottom to 0.5 at the top) and hands new events to
// the engine, which owns them. A touch that begins and ends between two updates is
// still seen twice: as TouchStart, then, one update later, as TouchEnd.
//
// The mapper hooks a phase-1 frame callback into the engine and removes it when it
// goes; it must not outlive the engine.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "engine/foundation/math.h"

namespace engine {

class Engine;

namespace input {
class TouchEvent;
}

class TouchMapper {
public:
    // The platform's identity of one touch for as long as it is down.
    using TouchId = int64_t;

    // `viewSize` is the size in points of the view the positions refer to.
    TouchMapper(Engine& engine, const Vector2<float>& viewSize);
    ~TouchMapper();
    TouchMapper(const TouchMapper&) = delete;
    TouchMapper& operator=(const TouchMapper&) = delete;

    // Negative: no limit (the default).
    void setMaxTouches(int32_t count) { maxTouches = count; }
    int32_t getMaxTouches() const { return maxTouches; }

    // Ignored while the limit of followed touches is reached. A begin for a touch
    // already followed cancels the old one first: its end was lost.
    void begin(TouchId touch, const Vector2<float>& point);
    // Touches never begun are ignored by move, end and cancel.
    void move(TouchId touch, const Vector2<float>& point);
    void end(TouchId touch, const Vector2<float>& point, int32_t taps);
    void cancel(TouchId touch, const Vector2<float>& point);

    // The normalized location of a point in the view, clamped to [-0.5, 0.5]; a
    // zero-size view or a non-finite point maps that axis to 0.
    Vector2<float> transformedTouchPoint(const Vector2<float>& point) const;

    size_t followedTouches() const { return followed.size(); }

private:
    // The event with its id: the engine may delete an event (when it is destroyed),
    // so the pointer is only used once the engine shows that it still holds it.
    struct Entry {
        input::TouchEvent* event = nullptr;
        int32_t id = 0;
    };

    // The event when the engine still holds it, else null.
    input::TouchEvent* live(const Entry& entry) const;
    // Phase 1, after the engine has dispatched and retired the events.
    void updateTransientEvents();

    Engine& engine;
    Vector2<float> viewSize;
    std::map<TouchId, Entry> followed;
    // Touches that ended before their first dispatch.
    std::vector<Entry> transient;
    int32_t maxTouches = -1;
};

}  // namespace engine
