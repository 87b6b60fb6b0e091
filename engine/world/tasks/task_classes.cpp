/*
 * Runs the leaf tasks: countdowns that end in a destroy or a script call, easings of transform
 * values, colour, a fraction handed to script and a texture matrix, and a wait counted in world
 * frames. The timed ones share `remaining`, which start refills from `duration` and the updates
 * here lower by dt. An easing's start calls capture to fix its end points; each update then calls
 * advance, which turns `remaining` into `progress`, and step, which applies it. Start has to come
 * before update, an order Task::run keeps within a single step.
 */
#include "engine/world/tasks/task_classes.h"

#include <cmath>

#include "engine/lua/binding.h"
#include "engine/resources/gpu_resources.h"
#include "engine/world/core/game_object.h"
#include "engine/world/core/world.h"
#include "engine/world/render/render_component.h"
#include "engine/world/transform/transform_component.h"

ENGINE_CLASS_IMPL(engine::hydra::TimedTask, engine::hydra::Task)
ENGINE_CLASS_IMPL(engine::hydra::SleepTask, engine::hydra::TimedTask)
ENGINE_CLASS_IMPL(engine::hydra::DestroyTask, engine::hydra::TimedTask)
ENGINE_CLASS_IMPL(engine::hydra::LuaTask, engine::hydra::TimedTask)
ENGINE_CLASS_IMPL(engine::hydra::InterpTask, engine::hydra::TimedTask)
ENGINE_CLASS_IMPL(engine::hydra::MoveTask, engine::hydra::InterpTask)
ENGINE_CLASS_IMPL(engine::hydra::MoveOffsetTask, engine::hydra::InterpTask)
ENGINE_CLASS_IMPL(engine::hydra::ScaleTask, engine::hydra::InterpTask)
ENGINE_CLASS_IMPL(engine::hydra::ScaleOffsetTask, engine::hydra::InterpTask)
ENGINE_CLASS_IMPL(engine::hydra::RotateTask, engine::hydra::InterpTask)
ENGINE_CLASS_IMPL(engine::hydra::RotateOffsetTask, engine::hydra::InterpTask)
ENGINE_CLASS_IMPL(engine::hydra::ColorTask, engine::hydra::InterpTask)
ENGINE_CLASS_IMPL(engine::hydra::ColorOffsetTask, engine::hydra::InterpTask)
ENGINE_CLASS_IMPL(engine::hydra::LuaAlphaTask, engine::hydra::InterpTask)
ENGINE_CLASS_IMPL(engine::hydra::UVTask, engine::hydra::InterpTask)
ENGINE_CLASS_IMPL(engine::hydra::WaitWorldFrameTask, engine::hydra::Task)

namespace engine::hydra {

namespace {

// [0, 1]; NaN becomes 0.
float clamp01(float v) {
    // The negated test is what catches NaN: every comparison with NaN is false, so `v <= 0` would
    // let it through and the next line would turn it into 1.
    if (!(v > 0)) return 0;
    return v < 1 ? v : 1;
}

Color<float> clamp01(const Color<float>& c) { return {clamp01(c.r), clamp01(c.g), clamp01(c.b), clamp01(c.a)}; }

// The object's handle as a new value the script owns.
void pushHandle(lua_State* L, const GameObject* object) {
    qvlb::pushObject(L, new GameObjectHandle(object), &qvlb::classRecord<GameObjectHandle>, true, false);
}

}  // namespace

// --- Timed leaves --------------------------------------------------------------------

void TimedTask::start(GameObject* object) {
    // A task run again by a loop gets its full duration back; time overshot in the last pass is
    // not carried over. As run updates in the same step, 1 second at 0.25 a step stands at 0.75
    // after the first.
    started = true;
    remaining = duration;
}

void DestroyTask::update(GameObject* object, TaskComponent* component, float dt) {
    remaining -= dt;
    if (isFinished() && object) object->destroy();
}

void LuaTask::update(GameObject* object, TaskComponent* component, float dt) {
    remaining -= dt;
    if (!isFinished() || callback.empty()) return;
    // The call may clear this task's container: nothing of this task is touched after it.
    lua_State* L = callback.L;
    callback.push(L);
    pushHandle(L, object);
    // The result is not looked at: the time is already up, so the task counts as finished and the
    // parent moves on even when the call fails.
    callback.pcall(1);
}

// --- Easing --------------------------------------------------------------------------

void InterpTask::start(GameObject* object) {
    // Has to come before capture: a capture that fails sets `remaining` to 0 to end the task, and
    // refilling it afterwards would undo that.
    TimedTask::start(object);
    progress = 0;
    capture(object);
}

void InterpTask::update(GameObject* object, TaskComponent* component, float dt) {
    advance(dt);
    step(object);
}

void InterpTask::advance(float dt) {
    remaining -= dt;
    // The finishing step gets exactly 1, free of rounding and of a division by a zero duration.
    // Before that, a duration of 2 with 1.5 remaining gives 1 - 0.75 = 0.25.
    progress = isFinished() ? 1.0f : clamp01(static_cast<float>(1.0 - remaining / duration));
}

template <>
Vector3<float> InterpTask::easeEach(uint32_t kind, float t, const Vector3<float>& a, const Vector3<float>& b) {
    return {ease(kind, t, a.x, b.x), ease(kind, t, a.y, b.y), ease(kind, t, a.z, b.z)};
}

template <>
Color<float> InterpTask::easeEach(uint32_t kind, float t, const Color<float>& a, const Color<float>& b) {
    return {ease(kind, t, a.r, b.r), ease(kind, t, a.g, b.g), ease(kind, t, a.b, b.b), ease(kind, t, a.a, b.a)};
}

// --- Transform properties ------------------------------------------------------------

Vector3<float> VectorInterpTask::read(GameObject* object) const {
    TransformComponent* transform = object ? object->getTransform() : nullptr;
    if (!transform) return {};
    switch (property) {
        case Property::Position: return transform->local.position;
        case Property::Scale: return transform->local.getScale();
        case Property::Angles: return transform->getEulerCache();
    }
    return {};
}

void VectorInterpTask::write(GameObject* object, const Vector3<float>& value) const {
    TransformComponent* transform = object ? object->getTransform() : nullptr;
    if (!transform) return;
    switch (property) {
        case Property::Position: transform->local.position = value; break;
        case Property::Scale: transform->local.setScale(value); break;
        case Property::Angles: transform->setEulerOrientation(value); break;
    }
}

void VectorInterpTask::capture(GameObject* object) {
    startValue = last = read(object);
    // Worked out at every start, so a relative task in a loop goes on from where the object is: an
    // offset of 5 from 0 aims at 5, and in the next pass at 10.
    if (relative) target = startValue + offset;
}

// If the eased value goes 0, 2.5, 5 and other code adds 3 after the first step, the object goes 0,
// 2.5, 5.5, 8: each step adds 2.5 and the 3 survives.
void VectorInterpTask::step(GameObject* object) {
    const Vector3<float> v = easeEach(kind, progress, startValue, target);
    // Only this task's own change: what others did since the last step stays.
    write(object, read(object) + (v - last));
    last = v;
}

// --- Colour --------------------------------------------------------------------------

void ColorInterpTask::capture(GameObject* object) {
    const RenderComponent* render = object ? object->getRenderComponent() : nullptr;
    if (!render) return;
    startValue = last = render->color;
    if (relative) {
        const Color<float>& c = render->color;
        // Clamped so the easing spends its whole duration on reachable values: red 0.8 with an
        // offset of 0.5 eases to 1, not to 1.3.
        target = clamp01(Color<float>{c.r + offset.r, c.g + offset.g, c.b + offset.b, c.a + offset.a});
    }
}

void ColorInterpTask::step(GameObject* object) {
    RenderComponent* render = object ? object->getRenderComponent() : nullptr;
    if (!render) return;
    // Clamped before it is kept in `last`, so the next difference is taken between two values in
    // range.
    const Color<float> v = clamp01(easeEach(kind, progress, startValue, target));
    const Color<float>& c = render->color;
    render->color =
        clamp01(Color<float>{c.r + v.r - last.r, c.g + v.g - last.g, c.b + v.b - last.b, c.a + v.a - last.a});
    last = v;
}

// --- Script fraction -----------------------------------------------------------------

// A failing call is reported once: the task ends instead of failing at each step.
void LuaAlphaTask::capture(GameObject* object) {
    // Cleared at each start, so a loop's next pass tries the script again.
    failed = false;
    if (callback.empty() || startValue.empty()) return;
    lua_State* L = callback.L;
    startValue.push(L);
    if (lua_type(L, -1) != LUA_TFUNCTION) {
        // Takes the value that is no function off again, leaving the Lua stack as it was.
        lua_pop(L, 1);
        return;
    }
    pushHandle(L, object);
    // Calls the function pushed below the handle.
    if (!callback.pcall(1)) fail();
}

void LuaAlphaTask::step(GameObject* object) {
    if (callback.empty() || failed) return;
    lua_State* L = callback.L;
    callback.push(L);
    pushHandle(L, object);
    lua_pushnumber(L, ease(Lerp, progress, 0, 1));
    // The script may clear the container here; fail can still write to this task because a
    // container keeps cleared children until its walk ends.
    if (!callback.pcall(2)) fail();
}

void LuaAlphaTask::fail() {
    // Zeroing `remaining` ends the task, but a failure in capture is still followed by an update
    // in the same step; the flag keeps that one from calling the script again.
    failed = true;
    remaining = 0;
}

// --- Texture coordinates -------------------------------------------------------------

UVTask::UVTask(float duration, uint32_t kind, std::shared_ptr<TextureResource> texture)
    : InterpTask(duration, kind), texture(std::move(texture)) {}

UVTask::~UVTask() = default;

void UVTask::setScale(const Vector2<float>& from, const Vector2<float>& to) { ranges.setScale(from, to); }

void UVTask::setLocation(const Vector2<float>& from, const Vector2<float>& to) { ranges.setLocation(from, to); }

void UVTask::setRotation(float fromDegrees, float toDegrees) { ranges.setRotation(fromDegrees, toDegrees); }

Matrix4 UVTask::currentMatrix() const { return ranges.matrixAt(typeOf(kind), progress); }

void UVTask::step(GameObject* object) {
    // Sets the whole matrix for the current progress on the texture, not a difference, and leaves
    // the object alone.
    if (texture) texture->setTextureMatrix(currentMatrix());
}

// --- World frames --------------------------------------------------------------------

bool WaitWorldFrameTask::isFinished() const { return world && world->getGameFrame() >= targetFrame; }

void WaitWorldFrameTask::start(GameObject* object) {
    started = true;
    world = object ? object->getWorld() : nullptr;
    // At frame 100 with `frames` 3 the wait ends once the world reaches frame 103, however much dt
    // has passed. Without a world, isFinished stays false.
    targetFrame = (world ? world->getGameFrame() : 0) + frames;
}

}  // namespace engine::hydra
