#pragma once
// Timed actions that animate a window's anchor record instead of its location, so
// that a moving window stays attached to its parent's edges. Like the other
// interpolating actions they add differences, so several actions and script changes
// of one offset add up. On a target that is no window they do nothing.

#include "engine/scene/interp_action.h"
#include "engine/ui/window.h"

namespace engine::actions {

// The offset easing both offset actions share: from the offset at the start to
// `targetOffset`, adding differences.
class AnchorOffsetAction : public InterpAction {
public:
    AnchorOffsetAction(float duration, InterpType type, const Vector3<float>& target, bool isDelta)
        : InterpAction(duration, type), targetOffset(target), delta(target), isDelta(isDelta) {}
    void start() override;
    void update(float dt) override;

protected:
    Vector3<float> startOffset;
    Vector3<float> targetOffset;
    Vector3<float> lastValue;
    Vector3<float> delta;
    bool isDelta;
};

// Eases the anchor offset to a target.
class MoveAnchorAction : public AnchorOffsetAction {
    ENGINE_CLASS(MoveAnchorAction)
public:
    MoveAnchorAction(float duration, InterpType type, const Vector3<float>& target)
        : AnchorOffsetAction(duration, type, target, false) {}
};

// Eases the anchor offset by a displacement.
class MoveAnchorOffsetAction : public AnchorOffsetAction {
    ENGINE_CLASS(MoveAnchorOffsetAction)
public:
    MoveAnchorOffsetAction(float duration, InterpType type, const Vector3<float>& delta)
        : AnchorOffsetAction(duration, type, delta, true) {}
};

// Moves a window from its anchor points to new ones without a jump: the new points
// apply at the first update, with an offset that keeps the window where the easing
// puts it; at the end the offset is the target's (the window's own offset unless
// one is given).
class ChangeAnchorAction : public InterpAction {
    ENGINE_CLASS(ChangeAnchorAction)
public:
    ChangeAnchorAction(float duration, InterpType type, Window::Anchor localAnchor, Window::Anchor ownerAnchor);
    ChangeAnchorAction(float duration, InterpType type, Window::Anchor localAnchor, Window::Anchor ownerAnchor,
                       const Vector3<float>& offset);
    void start() override;
    void update(float dt) override;

private:
    Window::AnchorInfo targetAnchor;
    Window::AnchorInfo startAnchor;
    Window::AnchorInfo currentAnchor;
    bool hasOffset = false;
    Vector3<float> givenOffset;
};

}  // namespace engine::actions
