#pragma once
// The leaves of task trees. Timed tasks run for a duration of game time: a sleep,
// the destruction of the object, a script call at the end. Eased tasks animate a
// property of the object over their duration (position, scale, rotation, colour, a
// texture's UV transform, or a script fed with the fraction) by one of the easing
// kinds. Each step adds only its own change since the previous step, so motion from
// physics, scripts or other tasks at the same time stays and the effects add up;
// with nothing else touching the property the task ends exactly at its target.
//
// A duration of 0, a negative one or NaN finishes in the first update at the end
// value; an infinite one never finishes and holds the start value. Script callbacks
// run in protected mode: an error is reported and the task counts as finished.

#include <cstdint>
#include <memory>

#include "engine/foundation/countdown.h"
#include "engine/foundation/math.h"
#include "engine/lua/ref.h"
#include "engine/scene/interp_action.h"
#include "engine/world/tasks/task.h"

namespace engine {
class TextureResource;
}

namespace engine::hydra {

class World;

// A task that runs for `duration` seconds.
class TimedTask : public Task {
    ENGINE_CLASS(TimedTask)
public:
    explicit TimedTask(float duration) : duration(duration), remaining(duration) {}

    // Not while more time remains than the rounding of the single-precision duration
    // and steps (countdown.h), so a duration of n steps ends on the n-th; NaN
    // remaining counts as none.
    bool isFinished() const override { return !(remaining > countdownSlack(duration)); }
    void start(GameObject* object) override;

    float getDuration() const { return duration; }
    float getRemaining() const { return static_cast<float>(remaining); }

protected:
    float duration;
    double remaining;
};

// Waits.
class SleepTask : public TimedTask {
    ENGINE_CLASS(SleepTask)
public:
    using TimedTask::TimedTask;
    void update(GameObject* object, TaskComponent* component, float dt) override { remaining -= dt; }
};

// Destroys the object when its time is up, which also ends the running walk.
class DestroyTask : public TimedTask {
    ENGINE_CLASS(DestroyTask)
public:
    using TimedTask::TimedTask;
    void update(GameObject* object, TaskComponent* component, float dt) override;
};

// Calls the function with the object's handle when its time is up, once per run.
class LuaTask : public TimedTask {
    ENGINE_CLASS(LuaTask)
public:
    LuaTask(float duration, qvlb::Function callback) : TimedTask(duration), callback(std::move(callback)) {}
    void update(GameObject* object, TaskComponent* component, float dt) override;

private:
    qvlb::Function callback;
};

// A timed task whose step follows an easing curve of its progress.
class InterpTask : public TimedTask {
    ENGINE_CLASS(InterpTask)
public:
    // Kind 4 has no name; any other value jumps to the end value.
    enum InterpType : uint32_t { Lerp = 0, Smooth = 1, Ramp = 2, Fall = 3 };

    InterpTask(float duration, uint32_t kind) : TimedTask(duration), kind(kind) {}

    void start(GameObject* object) override;
    void update(GameObject* object, TaskComponent* component, float dt) override;

    // From a at t = 0 to b at t >= 1 by the kind's curve (the scene's actions' curves).
    static float ease(uint32_t kind, float t, float a, float b) {
        return actions::InterpAction::ease(typeOf(kind), t, a, b);
    }
    // The actions' type of a kind; kinds beyond its range stay without a curve.
    static actions::InterpAction::InterpType typeOf(uint32_t kind) {
        return static_cast<actions::InterpAction::InterpType>(static_cast<int32_t>(kind));
    }
    template <class V>
    static V easeEach(uint32_t kind, float t, const V& a, const V& b);

    uint32_t getKind() const { return kind; }
    float getProgress() const { return progress; }

protected:
    // The class's own start state (after the timer was started).
    virtual void capture(GameObject* object) {}
    // The class's own step (after the timer advanced).
    virtual void step(GameObject* object) = 0;

    uint32_t kind;
    // The eased fraction's input, 0 to 1.
    float progress = 0;

private:
    void advance(float dt);
};

// The position, scale and rotation tasks share one shape: the property as a
// vector, read at capture and changed by each step.
class VectorInterpTask : public InterpTask {
public:
    enum class Property : uint8_t {
        // The local position.
        Position,
        // The diagonal of the local scale block; a step clears its other elements.
        Scale,
        // The transform's Euler angles, in radians.
        Angles,
    };

    const Vector3<float>& getStartValue() const { return startValue; }
    const Vector3<float>& getTarget() const { return target; }
    const Vector3<float>& getLast() const { return last; }

protected:
    // With `relative`, the target is the value at capture plus `value`; else `value`.
    VectorInterpTask(float duration, uint32_t kind, Property property, const Vector3<float>& value, bool relative)
        : InterpTask(duration, kind),
          target(relative ? Vector3<float>{} : value),
          offset(relative ? value : Vector3<float>{}),
          property(property),
          relative(relative) {}

    void capture(GameObject* object) override;
    void step(GameObject* object) override;

private:
    Vector3<float> read(GameObject* object) const;
    void write(GameObject* object, const Vector3<float>& value) const;

    Vector3<float> startValue;
    Vector3<float> target;
    Vector3<float> last;
    Vector3<float> offset;
    Property property;
    bool relative;
};

// Degrees in, radians kept.
inline constexpr float kRadiansPerDegree = 0.017453292f;

// Moves the local position to the target.
class MoveTask : public VectorInterpTask {
    ENGINE_CLASS(MoveTask)
public:
    MoveTask(float duration, uint32_t kind, const Vector3<float>& target)
        : VectorInterpTask(duration, kind, Property::Position, target, false) {}
};

class MoveOffsetTask : public VectorInterpTask {
    ENGINE_CLASS(MoveOffsetTask)
public:
    MoveOffsetTask(float duration, uint32_t kind, const Vector3<float>& offset)
        : VectorInterpTask(duration, kind, Property::Position, offset, true) {}
};

// Scales the diagonal of the local scale block to the target factors.
class ScaleTask : public VectorInterpTask {
    ENGINE_CLASS(ScaleTask)
public:
    ScaleTask(float duration, uint32_t kind, const Vector3<float>& target)
        : VectorInterpTask(duration, kind, Property::Scale, target, false) {}
};

class ScaleOffsetTask : public VectorInterpTask {
    ENGINE_CLASS(ScaleOffsetTask)
public:
    ScaleOffsetTask(float duration, uint32_t kind, const Vector3<float>& offset)
        : VectorInterpTask(duration, kind, Property::Scale, offset, true) {}
};

// Turns the transform's Euler angles to the target, given in degrees.
class RotateTask : public VectorInterpTask {
    ENGINE_CLASS(RotateTask)
public:
    RotateTask(float duration, uint32_t kind, const Vector3<float>& degrees)
        : VectorInterpTask(duration, kind, Property::Angles, degrees * kRadiansPerDegree, false) {}
};

class RotateOffsetTask : public VectorInterpTask {
    ENGINE_CLASS(RotateOffsetTask)
public:
    RotateOffsetTask(float duration, uint32_t kind, const Vector3<float>& degrees)
        : VectorInterpTask(duration, kind, Property::Angles, degrees * kRadiansPerDegree, true) {}
};

// Tints the render component's colour; each eased value and each written colour is
// clamped to [0, 1]. Without a render component nothing is written (the timer
// still runs).
class ColorInterpTask : public InterpTask {
public:
    const Color<float>& getStartValue() const { return startValue; }
    const Color<float>& getTarget() const { return target; }

protected:
    // With an offset, the target is the colour at capture plus the offset, clamped.
    ColorInterpTask(float duration, uint32_t kind, const Color<float>& target, const ColorOffset<float>* offset)
        : InterpTask(duration, kind),
          target(target),
          offset(offset ? *offset : ColorOffset<float>{}),
          relative(offset != nullptr) {}

    void capture(GameObject* object) override;
    void step(GameObject* object) override;

private:
    Color<float> startValue;
    Color<float> target;
    Color<float> last;
    ColorOffset<float> offset;
    bool relative;
};

class ColorTask : public ColorInterpTask {
    ENGINE_CLASS(ColorTask)
public:
    ColorTask(float duration, uint32_t kind, const Color<float>& target)
        : ColorInterpTask(duration, kind, target, nullptr) {}
};

class ColorOffsetTask : public ColorInterpTask {
    ENGINE_CLASS(ColorOffsetTask)
public:
    ColorOffsetTask(float duration, uint32_t kind, const ColorOffset<float>& offset)
        : ColorInterpTask(duration, kind, {}, &offset) {}
};

// Feeds a script function with the linear fraction (1 on the last step). When the
// start value is a function, it is called with the object's handle at each start.
class LuaAlphaTask : public InterpTask {
    ENGINE_CLASS(LuaAlphaTask)
public:
    LuaAlphaTask(float duration, qvlb::Ref startValue, qvlb::Function callback)
        : InterpTask(duration, Lerp), startValue(std::move(startValue)), callback(std::move(callback)) {}

protected:
    void capture(GameObject* object) override;
    void step(GameObject* object) override;

private:
    void fail();

    qvlb::Ref startValue;
    qvlb::Function callback;
    bool failed = false;
};

// Animates a texture's matrix: M = T R S, each range eased when it is set (texture
// coordinates are scaled, then rotated about the origin, then moved).
class UVTask : public InterpTask {
    ENGINE_CLASS(UVTask)
public:
    UVTask(float duration, uint32_t kind, std::shared_ptr<TextureResource> texture);
    ~UVTask() override;

    void setScale(const Vector2<float>& from, const Vector2<float>& to);
    void setLocation(const Vector2<float>& from, const Vector2<float>& to);
    // In degrees; kept in radians.
    void setRotation(float fromDegrees, float toDegrees);

    // The matrix of the current progress.
    Matrix4 currentMatrix() const;

protected:
    void step(GameObject* object) override;

private:
    std::shared_ptr<TextureResource> texture;
    actions::UVRanges ranges;
};

// Finishes once the world's fixed-step counter has advanced by `frames` since the
// start (0: in the step it starts).
class WaitWorldFrameTask : public Task {
    ENGINE_CLASS(WaitWorldFrameTask)
public:
    explicit WaitWorldFrameTask(uint32_t frames = 1) : frames(frames) {}

    bool isFinished() const override;
    void start(GameObject* object) override;
    void update(GameObject* object, TaskComponent* component, float dt) override {}

    uint32_t getFrames() const { return frames; }

private:
    World* world = nullptr;
    uint32_t targetFrame = 0;
    uint32_t frames;
};

}  // namespace engine::hydra
