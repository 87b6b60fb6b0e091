/*
 * Moves properties of actors, cameras and textures from one value to another over an action's
 * duration. The base turns the time remaining into a progress from 0 to 1, and the easing helpers
 * map that progress to a value. Most property actions capture the target's present value in start,
 * which therefore has to run before update, and each update adds only the change in the eased
 * value since the previous one. Several actions can so work on one property together. Script
 * progress and texture transforms use the eased value itself and capture nothing.
 */
#include "engine/scene/interp_action.h"

#include <algorithm>
#include <cmath>

#include "engine/renderer/material.h"
#include "engine/resources/gpu_resources.h"
#include "engine/scene/actor.h"
#include "engine/scene/camera.h"

ENGINE_CLASS_IMPL(engine::actions::InterpAction, engine::actions::TimedAction)
ENGINE_CLASS_IMPL(engine::actions::ScaleAction, engine::actions::InterpAction)
ENGINE_CLASS_IMPL(engine::actions::ScaleOffsetAction, engine::actions::InterpAction)
ENGINE_CLASS_IMPL(engine::actions::MoveAction, engine::actions::InterpAction)
ENGINE_CLASS_IMPL(engine::actions::MoveOffsetAction, engine::actions::InterpAction)
ENGINE_CLASS_IMPL(engine::actions::RotateAction, engine::actions::InterpAction)
ENGINE_CLASS_IMPL(engine::actions::RotateOffsetAction, engine::actions::InterpAction)
ENGINE_CLASS_IMPL(engine::actions::ColorAction, engine::actions::InterpAction)
ENGINE_CLASS_IMPL(engine::actions::ColorOffsetAction, engine::actions::InterpAction)
ENGINE_CLASS_IMPL(engine::actions::AlphaAction, engine::actions::InterpAction)
ENGINE_CLASS_IMPL(engine::actions::AlphaOffsetAction, engine::actions::InterpAction)
ENGINE_CLASS_IMPL(engine::actions::DeltaTimeAction, engine::actions::InterpAction)
ENGINE_CLASS_IMPL(engine::actions::WorldSizeAction, engine::actions::InterpAction)
ENGINE_CLASS_IMPL(engine::actions::ZoomFactorAction, engine::actions::InterpAction)
ENGINE_CLASS_IMPL(engine::actions::ZoomFactorOffsetAction, engine::actions::InterpAction)
ENGINE_CLASS_IMPL(engine::actions::LuaAlphaAction, engine::actions::InterpAction)
ENGINE_CLASS_IMPL(engine::actions::UVAction, engine::actions::InterpAction)

namespace engine::actions {

namespace {

constexpr float kHalfPi = 1.5707964f;
constexpr float kDegreesToRadians = 0.017453292f;

float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

Color<float> clamped(const Color<float>& c) { return {clamp01(c.r), clamp01(c.g), clamp01(c.b), clamp01(c.a)}; }

// Null when the actor is no camera; the zoom and world size actions then leave the target alone.
Camera* cameraOf(ActorBase* actor) { return Camera::fastCast(actor); }

}  // namespace

void InterpAction::start() {
    TimedAction::start();
    progress = 0;
}

void InterpAction::update(float dt) {
    // The base goes first, because isFinished and remaining are read for this step.
    TimedAction::update(dt);
    if (isFinished()) {
        // Exactly 1, so that ease returns the end value itself.
        progress = 1.0f;
        return;
    }
    // With 1.5 seconds remaining of 2, progress is 0.25.
    const auto p = static_cast<float>(1.0 - remaining / duration);
    // An infinite duration gives no number: such a run stays at its start.
    progress = p >= 0 ? std::min(p, 1.0f) : 0.0f;
}

float InterpAction::ease(InterpType type, float t, float a, float b) {
    // Returns b untouched, since a + t * (b - a) can miss it by a rounding error.
    if (t >= 1) return b;
    switch (type) {
        // From 0 to 1 at t = 0.25, Lerp gives 0.25, Smooth 0.15625, Ramp 0.0625 and Fall 0.4375.
        case Lerp: return a + t * (b - a);
        case Smooth: return a + (3 - 2 * t) * t * t * (b - a);
        case Ramp: return a + t * t * (b - a);
        case Fall: return a + (1 - (1 - t) * (1 - t)) * (b - a);
        case SineReturn: {
            const float s = std::sin(t * kHalfPi);
            return s * a + (1 - s) * b;
        }
    }
    // Reached only by a value outside the enum, which jumps straight to the end.
    return b;
}

float InterpAction::interpolate(const InterpAction& action, float from, float to) {
    return ease(action.interpType, action.progress, from, to);
}

Vector2<float> InterpAction::interpolateVector2(const InterpAction& action, const Vector2<float>& from,
                                                const Vector2<float>& to) {
    return {interpolate(action, from.x, to.x), interpolate(action, from.y, to.y)};
}

Vector3<float> InterpAction::interpolateVector3(const InterpAction& action, const Vector3<float>& from,
                                                const Vector3<float>& to) {
    return {interpolate(action, from.x, to.x), interpolate(action, from.y, to.y), interpolate(action, from.z, to.z)};
}

Color<float> InterpAction::interpolateColor(const InterpAction& action, const Color<float>& from,
                                            const Color<float>& to) {
    return {interpolate(action, from.r, to.r), interpolate(action, from.g, to.g), interpolate(action, from.b, to.b),
            interpolate(action, from.a, to.a)};
}

// Vector properties.

VectorPropertyAction::VectorPropertyAction(float duration, InterpType type, const Vector3<float>& value,
                                           Property property, bool isOffset)
    : InterpAction(duration, type), property(property), isOffset(isOffset) {
    // An offset action knows only the distance here; its end value is worked out in start, once
    // the starting point is known.
    if (isOffset)
        offset = value;
    else
        to = value;
}

namespace {

Vector3<float> readVector(const ActorBase& actor, VectorPropertyAction::Property property) {
    switch (property) {
        case VectorPropertyAction::Location: return actor.getLocation();
        case VectorPropertyAction::Scale: return actor.getScale();
        case VectorPropertyAction::Rotation: return actor.getRotation();
    }
    return {};
}

void writeVector(ActorBase& actor, VectorPropertyAction::Property property, const Vector3<float>& value) {
    switch (property) {
        case VectorPropertyAction::Location: actor.setLocation(value); break;
        case VectorPropertyAction::Scale: actor.setScale(value); break;
        case VectorPropertyAction::Rotation: actor.setRotation(value); break;
    }
}

}  // namespace

void VectorPropertyAction::start() {
    InterpAction::start();
    if (!target) return;
    from = readVector(*target, property);
    // Measured from where the target stands now, so each new start moves it on again: x = 2 with
    // an offset of 3 ends at 5, and a second run ends at 8.
    if (isOffset) to = from + offset;
    // Makes the first update add just the eased distance from the starting point.
    last = from;
}

void VectorPropertyAction::update(float dt) {
    InterpAction::update(dt);
    if (!target) return;
    const Vector3<float> e = interpolateVector3(*this, from, to);
    // Adds the step instead of writing e, which keeps what others did meanwhile: if e goes from 4
    // to 6 while something else has moved the target to 7, the result is 9, not 6.
    writeVector(*target, property, readVector(*target, property) + e - last);
    last = e;
}

// Colours.

void ColorAction::start() {
    InterpAction::start();
    if (!target) return;
    from = target->getColor();
    last = from;
}

void ColorAction::update(float dt) {
    InterpAction::update(dt);
    if (!target) return;
    // Clamped before the difference is taken, so an end value beyond the range adds nothing past
    // the limit: 0.8 with an offset of 0.5 aims at 1.3, but e stops at 1.
    const Color<float> e = clamped(interpolateColor(*this, from, to));
    const Color<float>& now = target->getColor();
    // The sum needs its own clamp, as other changes to the colour may already have brought it near
    // a limit.
    target->setColor(clamped({now.r + e.r - last.r, now.g + e.g - last.g, now.b + e.b - last.b, now.a + e.a - last.a}));
    last = e;
}

void ColorOffsetAction::start() {
    // Captures from, on which the end value depends.
    ColorAction::start();
    if (target) to = from + offset;
}

// Float properties.

void FloatPropertyAction::start() {
    InterpAction::start();
    // Forgets an earlier run; it stays false without a target, or for a zoom without a camera, and
    // update then leaves the property alone.
    captured = false;
    if (!target) return;
    if (property == Alpha) {
        from = target->getColor().a;
    } else {
        Camera* camera = cameraOf(target);
        if (!camera) return;
        from = camera->getZoomFactor();
    }
    if (isOffset) to = from + offset;
    last = from;
    captured = true;
}

void FloatPropertyAction::update(float dt) {
    // Runs before the test, so the action still progresses and finishes when there is nothing to
    // change.
    InterpAction::update(dt);
    if (!captured || !target) return;
    const float e = interpolate(*this, from, to);
    if (property == Alpha) {
        // Reads the whole colour afresh and changes only alpha, so red, green and blue set by
        // others since the last update survive.
        Color<float> c = target->getColor();
        c.a = c.a + e - last;
        target->setColor(c);
    } else if (Camera* camera = cameraOf(target)) {
        camera->setZoomFactor(camera->getZoomFactor() + e - last);
    }
    last = e;
}

// Time factor.

void DeltaTimeAction::start() {
    InterpAction::start();
    if (!target) return;
    from = target->getDeltaTimeFactor();
    last = from;
}

void DeltaTimeAction::update(float dt) {
    if (!target) {
        InterpAction::update(dt);
        return;
    }
    // A step of 0 moves nothing, and with a factor of 0 the division below would be 0 / 0.
    if (dt == 0) return;
    const float f = target->getDeltaTimeFactor();
    // Takes the target's own factor back out of dt, so the factor being changed does not stretch
    // the run: at a factor of 0.5, a dt of 0.01 advances the action by 0.02.
    InterpAction::update(dt / f);
    const float e = interpolate(*this, from, to);
    target->setDeltaTimeFactor(f + e - last);
    last = e;
}

// Camera world size.

void WorldSizeAction::start() {
    InterpAction::start();
    Camera* camera = cameraOf(target);
    captured = camera != nullptr;
    if (!camera) return;
    from = camera->getWorldSize();
    last = from;
}

void WorldSizeAction::update(float dt) {
    InterpAction::update(dt);
    // The cast is repeated at each update, and only a run that captured a starting size may apply
    // differences.
    Camera* camera = captured ? cameraOf(target) : nullptr;
    if (!camera) return;
    const Vector2<float> e = interpolateVector2(*this, from, to);
    camera->setWorldSize(camera->getWorldSize() + e - last);
    last = e;
}

// Script progress.

void LuaAlphaAction::start() {
    InterpAction::start();
    // No Lua state means that no start handler was set.
    if (!onStart.L) return;
    // Pushed only to look at its type, then popped, which leaves the script stack as it was.
    onStart.push(onStart.L);
    const bool isFunction = lua_type(onStart.L, -1) == LUA_TFUNCTION;
    lua_pop(onStart.L, 1);
    if (!isFunction) return;
    qvlb::Function function;
    // Assigns just the reference part, giving the plain reference a callable form.
    static_cast<qvlb::Ref&>(function) = onStart;
    callWithActor(function, target);
}

void LuaAlphaAction::update(float dt) {
    InterpAction::update(dt);
    // The script gets the eased progress, exactly 1 on the finishing update, and applies it as it
    // likes.
    callWithActor(onUpdate, target, interpolate(*this, 0, 1));
}

// Texture transform.

void UVRanges::setScale(const Vector2<float>& f, const Vector2<float>& t) {
    scale.from = f;
    scale.to = t;
}

void UVRanges::setLocation(const Vector2<float>& f, const Vector2<float>& t) {
    location.from = f;
    location.to = t;
}

void UVRanges::setRotation(float fromDegrees, float toDegrees) {
    // Kept in radians, as matrixAt passes them to cos and sin: 180 degrees becomes about 3.1416.
    rotation.from = fromDegrees * kDegreesToRadians;
    rotation.to = toDegrees * kDegreesToRadians;
}

// Combines location, rotation and scale in that fixed order; another order would give another
// matrix. A part without a from value is left out, and one without a to value eases towards zero.
Matrix4 UVRanges::matrixAt(InterpAction::InterpType type, float progress) const {
    const auto ease2 = [type, progress](const Vector2<float>& a, const Vector2<float>& b) {
        return Vector2<float>{InterpAction::ease(type, progress, a.x, b.x),
                              InterpAction::ease(type, progress, a.y, b.y)};
    };
    Matrix4 m = Matrix4::identity();
    if (location.from) {
        const Vector2<float> p = ease2(*location.from, location.to.value_or(Vector2<float>{}));
        Matrix4 t = Matrix4::identity();
        t.m[3] = p.x;
        t.m[7] = p.y;
        Matrix4::multiply(m, m, t);
    }
    if (rotation.from) {
        const double theta = InterpAction::ease(type, progress, *rotation.from, rotation.to.value_or(0.0f));
        const float c = static_cast<float>(std::cos(theta)), s = static_cast<float>(std::sin(theta));
        Matrix4 r = Matrix4::identity();
        // A quarter turn gives c = 0 and s = 1, so m[1] is -1 and m[4] is 1, up to rounding.
        r.m[0] = c, r.m[1] = -s, r.m[4] = s, r.m[5] = c;
        Matrix4::multiply(m, m, r);
    }
    if (scale.from) {
        // Without a to value the scale shrinks to nothing: from (2, 2), halfway along Lerp, k is
        // (1, 1).
        const Vector2<float> k = ease2(*scale.from, scale.to.value_or(Vector2<float>{}));
        Matrix4 d = Matrix4::identity();
        d.m[0] = k.x;
        d.m[5] = k.y;
        d.m[10] = 0;
        Matrix4::multiply(m, m, d);
    }
    return m;
}

void UVAction::update(float dt) {
    InterpAction::update(dt);
    if (!target) return;
    const std::shared_ptr<MaterialBinding>& binding = target->getMaterialBinding();
    if (!binding || !binding->textures[0]) return;
    // Overwrites the matrix rather than adding a step, so of several such actions on one binding
    // the last to update wins.
    binding->textures[0]->setTextureMatrix(currentMatrix());
}

}  // namespace engine::actions
