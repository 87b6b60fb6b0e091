/*
 * Maps a scroll percent to a thumb position on a track, and maps touches back to scrolling. The
 * view supplies the percent through updateHandle. A touch followed by the thumb goes through
 * dragHandle, which sets the view's percent without having the bars placed again, while a touch
 * that starts on the track goes through page, which has them placed. Bar and view refer to each
 * other, so both sides are cleared when the bar is destroyed.
 */
#include "engine/ui/scrollbar.h"

#include <algorithm>
#include <cmath>

#include "engine/scene/camera.h"
#include "engine/ui/root_window.h"
#include "engine/ui/scroll_view.h"

ENGINE_CLASS_IMPL(engine::Scrollbar, engine::Control)
ENGINE_CLASS_IMPL(engine::ScrollbarHandle, engine::Control)

namespace engine {

using input::InputEventSet;
using input::TouchEvent;

Scrollbar::~Scrollbar() {
    if (ScrollView* view = getScrollView()) view->forgetBar(this);
}

void Scrollbar::initialize() {
    Control::initialize();
    handle = ActorRef();
}

void Scrollbar::created() {
    Control::created();
    // A bar at the deepest nesting has no room for its thumb.
    if (auto* thumb = ActorBase::spawnOrDelete(this, new ScrollbarHandle)) {
        handle = ActorRef(thumb);
        thumb->setLocation({0, 0, 1});
        thumb->setScrollbar(this);
    }
    // The handle must be stored by now, because updateHandle returns early while there is none.
    if (ScrollView* view = getScrollView()) view->updateScrollbars();
}

void Scrollbar::destroy() {
    Control::destroy();
    // The view is fetched before unlink clears the reference, and the bar is forgotten before the
    // bars are placed, so this one is left out. The destructor then finds no view.
    ScrollView* view = getScrollView();
    if (!view) return;
    view->forgetBar(this);
    unlink();
    view->updateScrollbars();
}

ScrollbarHandle* Scrollbar::getHandle() const { return static_cast<ScrollbarHandle*>(handle.get()); }

ScrollView* Scrollbar::getScrollView() const { return static_cast<ScrollView*>(scrollView.get()); }

void Scrollbar::link(ScrollView* view, bool isVertical) {
    scrollView = ActorRef(view);
    vertical = isVertical;
}

void Scrollbar::unlink() { scrollView = ActorRef(); }

void Scrollbar::updateHandle(float percent) {
    ScrollbarHandle* thumb = getHandle();
    if (!thumb) return;
    const float p = std::isnan(percent) ? 0.0f : std::clamp(percent, 0.0f, 1.0f);
    const Vector2<float>& bar = getSize();
    const Vector2<float>& size = thumb->getSize();
    const Vector2<float>& inset = handle_inset;
    // Down is negative y. With a bar of 100, a thumb of 20 and an inset of 2, percent 0 gives -2
    // and percent 1 gives 20 - 100 + 4 - 2 = -78, so the thumb ends an inset short of the track's
    // end. Horizontally the same sizes run from 2 to 78.
    const Vector3<float> offset = vertical ? Vector3<float>{inset.x, p * (size.y - bar.y + 2 * inset.y) - inset.y, 1}
                                           : Vector3<float>{inset.x + p * (bar.x - size.x - 2 * inset.x), inset.y, 1};
    thumb->setAnchor({Anchor_TL, Anchor_TL, offset});
}

void Scrollbar::dragHandle(const Vector2<float>& delta) {
    ScrollView* view = getScrollView();
    ScrollbarHandle* thumb = getHandle();
    if (!view || !thumb || !std::isfinite(delta.x) || !std::isfinite(delta.y)) return;
    const Vector3<float> o = thumb->getAnchor().offset;
    const Vector2<float>& bar = getSize();
    const Vector2<float>& size = thumb->getSize();
    const Vector2<float>& inset = handle_inset;
    if (vertical) {
        // No room to move: the handle and the view stay, and no percent is made of a
        // zero length.
        const float range = bar.y - size.y - 2 * inset.y;
        if (!(range > 0)) return;
        // A positive range also keeps the lower limit below the upper one, as clamp requires. With
        // bar 100, thumb 20 and inset 2, y stays in [-78, -2] and the range is 76, so y = -40
        // gives |2 - 40| / 76 = 0.5.
        const float y = std::clamp(o.y + delta.y, -(bar.y - size.y - inset.y), -inset.y);
        thumb->setAnchor({Anchor_TL, Anchor_TL, {o.x, y, o.z}});
        view->setVerticalScrollPercent(std::fabs((inset.y + y) / range), false);
    } else {
        const float range = bar.x - size.x - 2 * inset.x;
        if (!(range > 0)) return;
        const float x = std::clamp(o.x + delta.x, inset.x, bar.x - size.x - inset.x);
        thumb->setAnchor({Anchor_TL, Anchor_TL, {x, o.y, o.z}});
        view->setHorizontalScrollPercent(std::fabs((x - inset.x) / range), false);
    }
}

void Scrollbar::processInputEvents(RootWindow* root, const Matrix4& matrix, Camera* camera, InputEventSet& events,
                                   float dt) {
    Control::processInputEvents(root, matrix, camera, events, dt);
    // A touch on the track pages once, in the pass that claims it.
    const TouchEvent* touch = firstTrackedTouch();
    if (!touch || touch->type != TouchEvent::TouchStart || !getScrollView() || !camera) return;
    Matrix4 m;
    // Brings the touch from world space into the bar's own space, where page compares it with the
    // thumb's location.
    Matrix4::multiply(m, ActorBase::getRelativeTransform(root, this), matrix);
    const Vector3<float> world = camera->screenToWorld(touch->location);
    const float in[4] = {world.x, world.y, world.z, 1};
    float out[4];
    Matrix4::transform(out, m, in);
    page({out[0], out[1]});
}

void Scrollbar::page(const Vector2<float>& local) {
    ScrollView* view = getScrollView();
    ScrollbarHandle* thumb = getHandle();
    RootWindow* content = view ? view->getContentView() : nullptr;
    if (!content || !thumb) return;
    const Vector2<float> offset = view->getScrollOffset();
    const Vector2<float>& size = view->getSize();
    const Vector3<float>& at = thumb->getLocation();
    // Keeps the other axis as it is; the 0 given to intoBounds for that axis is discarded. A view
    // 100 high over content 250 high, at offset 100, pages down to 200, which is bounded to 150.
    Vector2<float> to = offset;
    if (vertical) {
        // Above the handle pages towards the start.
        to.y = view->intoBounds({0, local.y >= at.y ? offset.y - size.y : offset.y + size.y}).y;
    } else {
        to.x = view->intoBounds({local.x > at.x ? offset.x - size.x : offset.x + size.x, 0}).x;
    }
    view->scrollTo(to, true);
}

// ---- ScrollbarHandle ----

Scrollbar* ScrollbarHandle::getScrollbar() const { return static_cast<Scrollbar*>(scrollbar.get()); }

void ScrollbarHandle::setScrollbar(Scrollbar* bar) { scrollbar = ActorRef(bar); }

void ScrollbarHandle::processInputEvents(RootWindow* root, const Matrix4& matrix, Camera* camera, InputEventSet& events,
                                         float dt) {
    Control::processInputEvents(root, matrix, camera, events, dt);
    const TouchEvent* touch = firstTrackedTouch();
    Scrollbar* bar = getScrollbar();
    if (!touch || !bar || !camera) return;
    const Vector3<float> now = camera->screenToWorld(touch->location);
    const Vector3<float> before = camera->screenToWorld(touch->lastLocation);
    bar->dragHandle({now.x - before.x, now.y - before.y});
}

}  // namespace engine
