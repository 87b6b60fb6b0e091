/*
 * Animates a window's anchor record. In both kinds of action start records where the window is and
 * update eases from there, and both do nothing on a target that is no window. The offset actions
 * add only the change since their last update, while the anchor change computes a whole new record
 * each time.
 */
#include "engine/ui/anchor_actions.h"

ENGINE_CLASS_IMPL(engine::actions::MoveAnchorAction, engine::actions::InterpAction)
ENGINE_CLASS_IMPL(engine::actions::MoveAnchorOffsetAction, engine::actions::InterpAction)
ENGINE_CLASS_IMPL(engine::actions::ChangeAnchorAction, engine::actions::InterpAction)

namespace engine::actions {

namespace {

Window* windowOf(ActorBase* target) { return Window::fastCast(target); }

}  // namespace

void AnchorOffsetAction::start() {
    InterpAction::start();
    Window* window = windowOf(target);
    if (!window) return;
    startOffset = lastValue = window->getAnchor().offset;
    // Worked out at every start, from the offset of that moment: an offset of 10 with a delta of 5
    // gives a target of 15, and a second run starting at 15 goes to 20.
    if (isDelta) targetOffset = startOffset + delta;
}

void AnchorOffsetAction::update(float dt) {
    InterpAction::update(dt);
    Window* window = windowOf(target);
    if (!window) return;
    const Vector3<float> v = interpolateVector3(*this, startOffset, targetOffset);
    Window::AnchorInfo info = window->getAnchor();
    // Only the step since the last update is added, so changes made by others survive. If the
    // eased value goes from 4 to 6 while a script has moved the offset from 4 to 14, the result is
    // 16.
    info.offset = info.offset + (v - lastValue);
    window->setAnchor(info);
    lastValue = v;
}

ChangeAnchorAction::ChangeAnchorAction(float duration, InterpType type, Window::Anchor localAnchor,
                                       Window::Anchor ownerAnchor)
    : InterpAction(duration, type) {
    targetAnchor.local_anchor = localAnchor;
    targetAnchor.owner_anchor = ownerAnchor;
}

ChangeAnchorAction::ChangeAnchorAction(float duration, InterpType type, Window::Anchor localAnchor,
                                       Window::Anchor ownerAnchor, const Vector3<float>& offset)
    : ChangeAnchorAction(duration, type, localAnchor, ownerAnchor) {
    hasOffset = true;
    givenOffset = offset;
}

void ChangeAnchorAction::start() {
    InterpAction::start();
    Window* window = windowOf(target);
    if (!window) return;
    targetAnchor.offset = hasOffset ? givenOffset : window->getAnchor().offset;
    startAnchor = window->getAnchor();
    currentAnchor = targetAnchor;
}

void ChangeAnchorAction::update(float dt) {
    InterpAction::update(dt);
    Window* window = windowOf(target);
    if (!window) return;
    ActorBase* parent = window->getParent();
    // The offset below is measured from a point on the parent, so without a parent that is a
    // window the anchor stays as it is.
    if (!parent || !Window::fastCast(parent)) return;
    // Both ends computed now, so they follow size changes during the run.
    const Vector3<float> a = window->anchoredPosition(startAnchor);
    const Vector3<float> b = window->anchoredPosition(targetAnchor);
    const Vector3<float> v = interpolateVector3(*this, a, b);
    const Vector2<float> q = Window::anchorPoint(window, targetAnchor.local_anchor, true);
    const Vector2<float> p = Window::anchorPoint(parent, targetAnchor.owner_anchor, false);
    // Solves for the offset that puts the window at v under the new anchor points: with v.x 100,
    // q.x 20 and p.x 300 it is -180. z has no anchor point, so it is taken over unchanged.
    currentAnchor = {targetAnchor.local_anchor, targetAnchor.owner_anchor, {v.x + q.x - p.x, v.y + q.y - p.y, v.z}};
    window->setAnchor(currentAnchor);
}

}  // namespace engine::actions
