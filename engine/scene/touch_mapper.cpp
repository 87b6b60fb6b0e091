#include "engine/scene/touch_mapper.h"

#include <algorithm>
#include <cmath>

#include "engine/scene/engine.h"
#include "engine/scene/input_event.h"

namespace engine {

namespace {

// The offset from the centre, in [-0.5, 0.5] (growing with the point, or against it
// when `flip`); 0 for a zero extent or a point that is not a number.
float axis(float value, float extent, bool flip) {
    if (extent == 0.0f || !std::isfinite(value)) return 0.0f;
    const float fraction = value / extent;
    if (!std::isfinite(fraction)) return 0.0f;
    return std::clamp(flip ? 0.5f - fraction : fraction - 0.5f, -0.5f, 0.5f);
}

}  // namespace

TouchMapper::TouchMapper(Engine& e, const Vector2<float>& size) : engine(e), viewSize(size) {
    engine.addFrameCallback(
        Engine::TouchPhase, this, [this](Engine&, float) { updateTransientEvents(); }, 500);
}

TouchMapper::~TouchMapper() { engine.removeCallbacks(this); }

Vector2<float> TouchMapper::transformedTouchPoint(const Vector2<float>& point) const {
    return {axis(point.x, viewSize.x, false), axis(point.y, viewSize.y, true)};
}

input::TouchEvent* TouchMapper::live(const Entry& entry) const {
    // Compared by address among the events the engine holds, so a freed event is
    // never read; the id guards against a new event at the same address.
    for (input::InputEvent* event : engine.getPendingInputEvents())
        if (event == entry.event) return event->id == entry.id ? entry.event : nullptr;
    return nullptr;
}

void TouchMapper::begin(TouchId touch, const Vector2<float>& point) {
    if (followed.count(touch)) cancel(touch, point);
    if (maxTouches >= 0 && followed.size() >= static_cast<size_t>(maxTouches)) return;
    auto* event = new input::TouchEvent;
    event->type = input::TouchEvent::TouchStart;
    event->location = event->lastLocation = transformedTouchPoint(point);
    event->duration = 0;
    const Entry entry{event, event->id};
    if (!engine.addInputEvent(event)) {
        delete event;
        return;
    }
    followed[touch] = entry;
}

void TouchMapper::move(TouchId touch, const Vector2<float>& point) {
    auto it = followed.find(touch);
    if (it == followed.end()) return;
    input::TouchEvent* event = live(it->second);
    if (!event) {
        // The engine dropped the event: the touch is over for us too.
        followed.erase(it);
        return;
    }
    // An event not yet dispatched keeps its start location.
    if (event->type == input::TouchEvent::TouchStart) return;
    event->type = input::TouchEvent::Touching;
    event->location = transformedTouchPoint(point);
}

void TouchMapper::end(TouchId touch, const Vector2<float>& point, int32_t taps) {
    auto it = followed.find(touch);
    if (it == followed.end()) return;
    const Entry entry = it->second;
    // Forgotten even when the engine no longer holds the event, so a lost touch
    // never holds a place under the limit.
    followed.erase(it);
    input::TouchEvent* event = live(entry);
    if (!event) return;
    if (event->type != input::TouchEvent::TouchStart)
        event->type = input::TouchEvent::TouchEnd;
    else
        transient.push_back(entry);
    event->location = transformedTouchPoint(point);
    event->taps = taps;
}

void TouchMapper::cancel(TouchId touch, const Vector2<float>& point) {
    auto it = followed.find(touch);
    if (it == followed.end()) return;
    const Entry entry = it->second;
    followed.erase(it);
    transient.erase(
        std::remove_if(transient.begin(), transient.end(), [&](const Entry& e) { return e.event == entry.event; }),
        transient.end());
    input::TouchEvent* event = live(entry);
    if (!event) return;
    event->type = input::TouchEvent::TouchCancelled;
    event->location = transformedTouchPoint(point);
}

void TouchMapper::updateTransientEvents() {
    for (const Entry& entry : transient)
        if (input::TouchEvent* event = live(entry)) event->type = input::TouchEvent::TouchEnd;
    transient.clear();
}

}  // namespace engine
