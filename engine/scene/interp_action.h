#pragma once
// Interpolating actions move one property of their target from its value at the
// start of a run to an end value along an easing curve. They apply differences: each
// update adds (eased value - eased value applied last) to the property as it is now,
// so several actions on one property add up and changes made from elsewhere during
// the run stay. The easing functions are shared with other actions that ease values
// (anchors, scroll views).

#include <cstdint>
#include <optional>

#include "engine/foundation/math.h"
#include "engine/lua/ref.h"
#include "engine/scene/action.h"

namespace engine::actions {

class InterpAction : public TimedAction {
    ENGINE_CLASS(InterpAction)
public:
    // Any other value jumps to the end value.
    enum InterpType : int32_t {
        Lerp = 0,
        Smooth = 1,
        Ramp = 2,
        Fall = 3,
        // Starts at the end value, runs back towards the start value and snaps to
        // the end value when the run ends.
        SineReturn = 4,
    };

    InterpAction(float duration, InterpType type) : TimedAction(duration), interpType(type) {}
    void start() override;
    // Progress is 1 once finished, else 1 - remaining / duration within [0, 1].
    void update(float dt) override;

    float getProgress() const { return progress; }
    InterpType getInterpType() const { return interpType; }

    static float interpolate(const InterpAction& action, float from, float to);
    static Vector2<float> interpolateVector2(const InterpAction& action, const Vector2<float>& from,
                                             const Vector2<float>& to);
    static Vector3<float> interpolateVector3(const InterpAction& action, const Vector3<float>& from,
                                             const Vector3<float>& to);
    static Color<float> interpolateColor(const InterpAction& action, const Color<float>& from, const Color<float>& to);
    // The curve alone: the weight of `to` at progress t (curve 4 is not a weight).
    static float ease(InterpType type, float t, float from, float to);

protected:
    InterpType interpType;
    float progress = 0;
};

// Location, scale or rotation (degrees) of the target actor; absolute or by offset.
class VectorPropertyAction : public InterpAction {
public:
    enum Property { Location, Scale, Rotation };
    VectorPropertyAction(float duration, InterpType type, const Vector3<float>& value, Property property,
                         bool isOffset);
    void start() override;
    void update(float dt) override;

protected:
    Vector3<float> from;
    Vector3<float> to;
    Vector3<float> last;
    Vector3<float> offset;
    Property property;
    bool isOffset;
};

class ScaleAction : public VectorPropertyAction {
    ENGINE_CLASS(ScaleAction)
public:
    ScaleAction(float duration, InterpType type, const Vector3<float>& scale)
        : VectorPropertyAction(duration, type, scale, Scale, false) {}
};

class ScaleOffsetAction : public VectorPropertyAction {
    ENGINE_CLASS(ScaleOffsetAction)
public:
    ScaleOffsetAction(float duration, InterpType type, const Vector3<float>& offset)
        : VectorPropertyAction(duration, type, offset, Scale, true) {}
};

class MoveAction : public VectorPropertyAction {
    ENGINE_CLASS(MoveAction)
public:
    MoveAction(float duration, InterpType type, const Vector3<float>& location)
        : VectorPropertyAction(duration, type, location, Location, false) {}
};

class MoveOffsetAction : public VectorPropertyAction {
    ENGINE_CLASS(MoveOffsetAction)
public:
    MoveOffsetAction(float duration, InterpType type, const Vector3<float>& offset)
        : VectorPropertyAction(duration, type, offset, Location, true) {}
};

class RotateAction : public VectorPropertyAction {
    ENGINE_CLASS(RotateAction)
public:
    RotateAction(float duration, InterpType type, const Vector3<float>& degrees)
        : VectorPropertyAction(duration, type, degrees, Rotation, false) {}
};

class RotateOffsetAction : public VectorPropertyAction {
    ENGINE_CLASS(RotateOffsetAction)
public:
    RotateOffsetAction(float duration, InterpType type, const Vector3<float>& degrees)
        : VectorPropertyAction(duration, type, degrees, Rotation, true) {}
};

// Every component stays within [0, 1].
class ColorAction : public InterpAction {
    ENGINE_CLASS(ColorAction)
public:
    ColorAction(float duration, InterpType type, const Color<float>& color) : InterpAction(duration, type), to(color) {}
    void start() override;
    void update(float dt) override;

protected:
    Color<float> from;
    Color<float> to;
    Color<float> last;
};

class ColorOffsetAction : public ColorAction {
    ENGINE_CLASS(ColorOffsetAction)
public:
    ColorOffsetAction(float duration, InterpType type, const ColorOffset<float>& offset)
        : ColorAction(duration, type, {}), offset(offset) {}
    void start() override;

private:
    ColorOffset<float> offset;
};

// A float property: the alpha of the target's colour (not clamped), a camera's zoom
// factor (the target must be a camera).
class FloatPropertyAction : public InterpAction {
public:
    enum Property { Alpha, ZoomFactor };
    FloatPropertyAction(float duration, InterpType type, float value, Property property, bool isOffset)
        : InterpAction(duration, type), to(value), offset(value), property(property), isOffset(isOffset) {}
    void start() override;
    void update(float dt) override;

protected:
    float from = 0;
    float to;
    float last = 0;
    float offset;
    Property property;
    bool isOffset;
    bool captured = false;
};

class AlphaAction : public FloatPropertyAction {
    ENGINE_CLASS(AlphaAction)
public:
    AlphaAction(float duration, InterpType type, float alpha)
        : FloatPropertyAction(duration, type, alpha, Alpha, false) {}
};

class AlphaOffsetAction : public FloatPropertyAction {
    ENGINE_CLASS(AlphaOffsetAction)
public:
    AlphaOffsetAction(float duration, InterpType type, float offset)
        : FloatPropertyAction(duration, type, offset, Alpha, true) {}
};

class ZoomFactorAction : public FloatPropertyAction {
    ENGINE_CLASS(ZoomFactorAction)
public:
    ZoomFactorAction(float duration, InterpType type, float zoom)
        : FloatPropertyAction(duration, type, zoom, ZoomFactor, false) {}
};

class ZoomFactorOffsetAction : public FloatPropertyAction {
    ENGINE_CLASS(ZoomFactorOffsetAction)
public:
    ZoomFactorOffsetAction(float duration, InterpType type, float offset)
        : FloatPropertyAction(duration, type, offset, ZoomFactor, true) {}
};

// The target's time factor. Its duration runs in the time of the target's parent:
// each step is divided by the factor it is changing.
class DeltaTimeAction : public InterpAction {
    ENGINE_CLASS(DeltaTimeAction)
public:
    DeltaTimeAction(float duration, InterpType type, float factor) : InterpAction(duration, type), to(factor) {}
    void start() override;
    void update(float dt) override;

private:
    float from = 0;
    float to;
    float last = 0;
};

// A camera's world size; nothing on other actors.
class WorldSizeAction : public InterpAction {
    ENGINE_CLASS(WorldSizeAction)
public:
    WorldSizeAction(float duration, InterpType type, const Vector2<float>& size)
        : InterpAction(duration, type), to(size) {}
    void start() override;
    void update(float dt) override;

private:
    Vector2<float> from;
    Vector2<float> to;
    Vector2<float> last;
    bool captured = false;
};

// Hands the eased progress (always linear) to a script function every update, and
// calls onStart (when it holds a function) with the target at every start.
class LuaAlphaAction : public InterpAction {
    ENGINE_CLASS(LuaAlphaAction)
public:
    LuaAlphaAction(float duration, qvlb::Ref onStart, qvlb::Function onUpdate)
        : InterpAction(duration, Lerp), onStart(std::move(onStart)), onUpdate(std::move(onUpdate)) {}
    void start() override;
    void update(float dt) override;

private:
    qvlb::Ref onStart;
    qvlb::Function onUpdate;
};

// Eased ranges of a texture transform, each optional: texture coordinates are
// scaled, then rotated about the origin, then moved (M = T R S). Shared by
// UVAction and the world's UV task.
struct UVRanges {
    template <class T>
    struct Range {
        std::optional<T> from;
        std::optional<T> to;
    };

    void setScale(const Vector2<float>& from, const Vector2<float>& to);
    void setLocation(const Vector2<float>& from, const Vector2<float>& to);
    // Degrees in, radians stored.
    void setRotation(float fromDegrees, float toDegrees);
    // The transform at `progress` by the easing `type`.
    Matrix4 matrixAt(InterpAction::InterpType type, float progress) const;

    Range<Vector2<float>> scale;
    Range<Vector2<float>> location;
    Range<float> rotation;
};

// Builds the texture transform of the target's first texture from eased ranges.
class UVAction : public InterpAction {
    ENGINE_CLASS(UVAction)
public:
    template <class T>
    using Range = UVRanges::Range<T>;

    UVAction(float duration, InterpType type) : InterpAction(duration, type) {}
    void update(float dt) override;

    void setScale(const Vector2<float>& from, const Vector2<float>& to) { ranges.setScale(from, to); }
    void setLocation(const Vector2<float>& from, const Vector2<float>& to) { ranges.setLocation(from, to); }
    void setRotation(float fromDegrees, float toDegrees) { ranges.setRotation(fromDegrees, toDegrees); }

    // The transform at the current progress.
    Matrix4 currentMatrix() const { return ranges.matrixAt(interpType, progress); }

    const Range<float>& getRotation() const { return ranges.rotation; }

private:
    UVRanges ranges;
};

}  // namespace engine::actions
