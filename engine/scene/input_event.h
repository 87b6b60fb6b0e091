#pragma once
// Input reaches the scene as event objects. The platform layer makes them and hands
// them to the engine, whose pending set (ordered by event id) owns them until they
// retire. Each update ages the pending events, hands a copy of the set down the game
// tree, where consumers erase what they take from the copy (never from the pending
// set, and never deleting), then retires them: touches advance their state and live
// on from frame to frame, finished touches and one-shot events are deleted. Scripts
// hold handles on events; deleting an event turns those handles stale.

#include <cstdint>
#include <set>

#include "engine/foundation/class_info.h"
#include "engine/foundation/id_counter.h"
#include "engine/foundation/math.h"
#include "engine/lua/ref.h"

namespace engine {
class Camera;
}

namespace engine::input {

class InputEvent : public class_base {
    ENGINE_CLASS(InputEvent)
public:
    InputEvent();
    ~InputEvent() override;

    // Adds dt to the duration.
    virtual void update(float dt);

    int32_t getId() const { return id; }
    const qvlb::Table& getLua() const { return lua; }
    void setLua(const qvlb::Table& table) { lua = table; }

    // Input events share one counter; the first event gets 1.
    static IdCounter& idCounter();

    int32_t id;
    qvlb::Table lua;
    float duration = 0;
};

// Lives for one dispatch.
class FrameEvent : public InputEvent {
    ENGINE_CLASS(FrameEvent)
};

// Locations are normalized: x from -0.5 (left) to 0.5 (right), y from -0.5 (bottom)
// to 0.5 (top), origin at the centre of the screen.
class NormalizedScreenLocationEvent : public InputEvent {
    ENGINE_CLASS(NormalizedScreenLocationEvent)
public:
    // The location in the camera's world; (0, 0, 0) without a camera.
    Vector3<float> getLocation(const Camera* camera) const;

    Vector2<float> location;
    // The location when the engine took the event.
    Vector2<float> addedLocation;
    int32_t extra = 0;
};

class TouchEvent : public NormalizedScreenLocationEvent {
    ENGINE_CLASS(TouchEvent)
public:
    enum Type : int32_t {
        TouchStart = 0,
        Touching = 1,
        TouchEnd = 2,
        TouchCancelled = 3,
        TouchUnknown = 4,
    };

    // Counts only while Touching: a touch's duration is the time it was held after
    // its first dispatch.
    void update(float dt) override;

    int32_t type = TouchUnknown;
    // Where the touch was at the previous dispatch.
    Vector2<float> lastLocation;
    int32_t taps = 0;
};

// Declared for other platforms; nothing on this one makes them.
class MouseEvent : public TouchEvent {
    ENGINE_CLASS(MouseEvent)
public:
    int32_t buttons = 0;
};

class MouseHoverEvent : public NormalizedScreenLocationEvent {
    ENGINE_CLASS(MouseHoverEvent)
};

class ScrollWheelEvent : public InputEvent {
    ENGINE_CLASS(ScrollWheelEvent)
public:
    Vector2<float> delta;
};

class KeyEvent : public InputEvent {
    ENGINE_CLASS(KeyEvent)
public:
    enum State : int32_t { KeyDown = 0, KeyUp = 1 };
    int32_t keyState = KeyDown;
    int32_t keyCode = 0;
};

class KeyModifierState : public class_base {
    ENGINE_CLASS(KeyModifierState)
public:
    uint32_t modifiers = 0;
};

// Ascending id, signed. Ids also look events up (lower_bound(id)), so a position
// kept as an id survives the erasure of the event it named.
struct SortInputEventSetById {
    using is_transparent = void;
    bool operator()(const InputEvent* a, const InputEvent* b) const { return a->id < b->id; }
    bool operator()(const InputEvent* a, int32_t id) const { return a->id < id; }
    bool operator()(int32_t id, const InputEvent* b) const { return id < b->id; }
};

// The sets handed down the game tree point to events the engine owns.
class InputEventSet : public class_base, public std::set<InputEvent*, SortInputEventSetById> {
    ENGINE_CLASS(InputEventSet)
public:
    using std::set<InputEvent*, SortInputEventSetById>::set;
};

// The touches of a set, under the same order (scripts filter sets into these).
class TouchEventSet : public class_base, public std::set<TouchEvent*, SortInputEventSetById> {
    ENGINE_CLASS(TouchEventSet)
public:
    using std::set<TouchEvent*, SortInputEventSetById>::set;
};

}  // namespace engine::input
