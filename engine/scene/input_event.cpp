/*
 * Supplies the shared id counter, the ageing of events and the conversion of screen locations into
 * a camera's world.
 */
#include "engine/scene/input_event.h"

#include "engine/scene/camera.h"

ENGINE_CLASS_IMPL(engine::input::InputEvent, engine::class_base)
ENGINE_CLASS_IMPL(engine::input::FrameEvent, engine::input::InputEvent)
ENGINE_CLASS_IMPL(engine::input::NormalizedScreenLocationEvent, engine::input::InputEvent)
ENGINE_CLASS_IMPL(engine::input::TouchEvent, engine::input::NormalizedScreenLocationEvent)
ENGINE_CLASS_IMPL(engine::input::MouseEvent, engine::input::TouchEvent)
ENGINE_CLASS_IMPL(engine::input::MouseHoverEvent, engine::input::NormalizedScreenLocationEvent)
ENGINE_CLASS_IMPL(engine::input::ScrollWheelEvent, engine::input::InputEvent)
ENGINE_CLASS_IMPL(engine::input::KeyEvent, engine::input::InputEvent)
ENGINE_CLASS_IMPL(engine::input::KeyModifierState, engine::class_base)
ENGINE_CLASS_IMPL(engine::input::InputEventSet, engine::class_base)
ENGINE_CLASS_IMPL(engine::input::TouchEventSet, engine::class_base)

namespace engine::input {

IdCounter& InputEvent::idCounter() {
    // Built on first use, so an event can be made at any time, even during static initialization.
    static IdCounter s_counter;
    return s_counter;
}

InputEvent::InputEvent() : id(idCounter().next()) {}

InputEvent::~InputEvent() = default;

void InputEvent::update(float dt) { duration += dt; }

Vector3<float> NormalizedScreenLocationEvent::getLocation(const Camera* camera) const {
    // A null camera is allowed and gives the origin, which a caller cannot tell from a real hit
    // there.
    return camera ? camera->screenToWorld(location) : Vector3<float>{};
}

void TouchEvent::update(float dt) {
    // Replaces the base count rather than adding to it: updates of 0.1 made as TouchStart,
    // Touching, Touching leave a duration of 0.2.
    if (type == Touching) duration += dt;
}

}  // namespace engine::input
