/*
 * Shows a content tree through a camera of its own that draws into a texture, which becomes the
 * view's sprite texture. The scroll position has no copy: it is the offset in the content window's
 * anchor, with y running from 0 up to content minus view and x from 0 down to the negative of
 * that. An input pass claims touches, then either routes them into the content or lets one of them
 * drag it. Drags fill a ring of velocities, and the release turns their mean into
 * SV_AnchorOffsetActions queued on the content, which glide it on or bring it back into bounds.
 */
#include "engine/ui/scroll_view.h"

#include <algorithm>
#include <cmath>

#include "engine/foundation/device_info.h"
#include "engine/foundation/log.h"
#include "engine/scene/camera.h"
#include "engine/scene/engine.h"
#include "engine/scene/script_call_private.h"
#include "engine/ui/root_window.h"
#include "engine/ui/scrollbar.h"

ENGINE_CLASS_IMPL(engine::ScrollView, engine::Control)
ENGINE_CLASS_IMPL(engine::SV_AnchorOffsetAction, engine::actions::InterpAction)

namespace engine {

using input::InputEventSet;
using input::TouchEvent;

namespace {

// The upper bound is tested first, so when the range is empty (content smaller
// than the view) the upper bound wins, as the release's bound tests do.
float upperFirst(float v, float low, float high) {
    // A NaN fails both tests and comes back unchanged.
    if (v > high) return high;
    if (v < low) return low;
    return v;
}

float signOf(float v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); }

// The fourth component is 1 so that the matrix's translation applies; z and w of the result are
// dropped without a divide.
Vector2<float> transformPoint(const Matrix4& m, const Vector3<float>& p) {
    const float in[4] = {p.x, p.y, p.z, 1};
    float out[4];
    Matrix4::transform(out, m, in);
    return {out[0], out[1]};
}

bool ended(const TouchEvent* touch) {
    return touch->type == TouchEvent::TouchEnd || touch->type == TouchEvent::TouchCancelled;
}

}  // namespace

// After destroy both references are null and nothing happens here. The check against `this` leaves
// alone a bar that serves another view by now.
ScrollView::~ScrollView() {
    if (Scrollbar* bar = getVerticalScrollbar(); bar && bar->getScrollView() == this) bar->unlink();
    if (Scrollbar* bar = getHorizontalScrollbar(); bar && bar->getScrollView() == this) bar->unlink();
}

// Content size, background colour and the bars are not reset here. scrollTouchId needs no reset,
// as it is read only while hasScrollTouch is set.
void ScrollView::initialize() {
    Control::initialize();
    contentView = ActorRef();
    contentCamera = ActorRef();
    // Stops the outer root window's candidate walk at this view, so the windows in the content get
    // touches only through processInputEvents.
    blocks_input_to_children = true;
    followed.clear();
    hasScrollTouch = false;
    allows_horizontal_movement = true;
    allows_vertical_movement = true;
    velocityCount = velocityNext = 0;
    viewportScale = {1, 1};
}

// Builds the content window and its camera, works out viewportScale, then applies what was set
// earlier. If spawning fails, contentView and contentCamera stay null and the other methods return
// early or give their defaults.
void ScrollView::created() {
    Control::created();
    RootWindow* root = getRootWindow();
    Camera* ui = root ? root->getCamera() : nullptr;

    auto* content = new RootWindow;
    auto* camera = new OrthographicCamera;
    if (!ActorBase::spawn(this, content) || !ActorBase::spawn(this, camera)) {
        // A view at the deepest nesting has no room below it: it shows nothing.
        if (!content->getParent()) delete content;
        // If the content could not be spawned, the camera was never tried, so neither has a parent
        // and both are deleted here. If only the camera failed, the content already has a parent
        // and stays in the tree.
        if (!camera->getParent()) delete camera;
        content = nullptr;
    }
    if (content) {
        contentView = ActorRef(content);
        // Drawn only by its own camera; its white sprite not at all, its children are.
        content->setRenderableOnlyIfCameraTargetNode(true);
        content->setAnchor({Anchor_TL, Anchor_TL, {0, 0, 0}});
        // Being hidden also keeps the content window itself from becoming an input candidate
        // unless it follows a touch, while the walk still goes on to its children.
        content->setHidden(true);

        contentCamera = ActorRef(camera);
        camera->setScene(content);
        camera->setClearColorOn(true);
        camera->setClearColor(backgroundColor);
        if (ui) {
            camera->setClippingPlanes(ui->getClippingPlanes());
            camera->setClearDepthOn(ui->getClearDepthOn());
            camera->setScreenSize(ui->getScreenSize());
        }
        // Shown by setSize, once there is a texture size.
        camera->setHidden(true);
        content->setCamera(camera);
    }
    viewportScale = {1, 1};

    if (root) {
        const Engine* engine = getEngine();
        const Vector2<int> screen = engine ? engine->getScreenSize() : Vector2<int>{0, 0};
        const Vector2<float> world = ui ? ui->getWorldSize() : Vector2<float>{0, 0};
        if (screen.x <= 0 || screen.y <= 0) {
            // A zero screen would give a zero scale and an empty texture: keep 1.
            dbg::print(
                "Error! ScrollView::created - Trying to create a ScrollView without the framebuffer size set "
                "on the engine, viewport size compensation for rendertarget may not function correctly");
        } else if (!ui || world.x == 0 || world.y == 0) {
            // A world size with a zero component would give an infinite scale.
            dbg::print(
                "Error! ScrollView::created - Trying to create a ScrollView without a UI Camera set on the "
                "root window, viewport size compensation for rendertarget may not function correctly");
        } else {
            // Texture pixels per UI unit. With a display scale of 2, a screen 400 wide and a world
            // 200 wide, the scale is 4, so a view 100 units wide gets a texture 400 wide. Without
            // the setting the display scale counts as 1.
            const float s = DeviceInfo::instance().getFloat("display.scale").value_or(1.0f);
            const Vector2<float> scale{s * screen.x / world.x, s * screen.y / world.y};
            if (std::isfinite(scale.x) && std::isfinite(scale.y)) viewportScale = scale;
        }
    } else {
        dbg::print(
            "Error! ScrollView::created - Trying to create a scrollview without having a root window, "
            "viewport size compensation for rendertarget may not function correctly");
    }

    // What was set before the content existed.
    if (content) content->setSize(content_size);
    // A setSize before this point found no camera and could not show anything, so a size already
    // set is shown now.
    if (getSize().x != 0 || getSize().y != 0) showContent();
    updateScrollbars();

    // Comes last, so the script finds the scale, the content size and the bars already set up. It
    // is called even when the content could not be spawned, but not without a root window.
    if (root) callScriptMethod(getLuaTable(), "afterCameraCreated", this, qvlb::classRecordOf(this));
}

void ScrollView::destroy() {
    if (Scrollbar* bar = getVerticalScrollbar()) bar->unlink();
    if (Scrollbar* bar = getHorizontalScrollbar()) bar->unlink();
    verticalBar = ActorRef();
    horizontalBar = ActorRef();
    Control::destroy();
}

void ScrollView::tick(float dt) {
    Control::tick(dt);
    // The bars follow a settle.
    if (RootWindow* content = getContentView(); content && content->hasActions()) updateScrollbars();
}

// An equal size returns early and leaves the camera and its texture untouched. Otherwise the
// content's unchanged anchor is set again, which places it at once against the new size.
void ScrollView::setSize(const Vector2<float>& size) {
    if (size == getSize()) return;
    Control::setSize(size);
    if (RootWindow* content = getContentView()) content->setAnchor(content->getAnchor());
    showContent();
}

// Does nothing before the content camera exists. The viewport is in texture pixels and the world
// size in UI units: at scale 4 a view of 100 by 50 gets a viewport of 400 by 200 and a world of
// 100 by 50, so the content keeps its size on screen.
void ScrollView::showContent() {
    OrthographicCamera* camera = getContentCamera();
    if (!camera) return;
    const Vector2<float>& size = getSize();
    camera->setHidden(false);
    camera->setViewportSize({size.x * viewportScale.x, size.y * viewportScale.y});
    camera->setRenderToTextureOn(true);
    camera->setWorldSize(size);
    setTexture(0, camera->getRenderToTextureInstance());
}

RootWindow* ScrollView::getContentView() const { return static_cast<RootWindow*>(contentView.get()); }

OrthographicCamera* ScrollView::getContentCamera() const {
    return static_cast<OrthographicCamera*>(contentCamera.get());
}

// Before the content exists the size is only kept, and created applies it. The scroll offset is
// left as it is, even when the new size puts it out of bounds.
void ScrollView::setContentSize(const Vector2<float>& size) {
    content_size = size;
    RootWindow* content = getContentView();
    if (!content) return;
    content->setSize(size);
    // Placed at once, not at the next tick, so touches of this frame hit it where it
    // is drawn.
    content->setAnchor(content->getAnchor());
}

void ScrollView::setBackgroundColor(const Color<float>& color) {
    backgroundColor = color;
    if (OrthographicCamera* camera = getContentCamera()) camera->setClearColor(color);
}

// The camera's clear colour is the one drawn, so it is asked first; the kept colour answers only
// while there is no camera.
Color<float> ScrollView::getBackgroundColor() const {
    const OrthographicCamera* camera = getContentCamera();
    return camera ? camera->getClearColor() : backgroundColor;
}

Scrollbar* ScrollView::getVerticalScrollbar() const { return static_cast<Scrollbar*>(verticalBar.get()); }

Scrollbar* ScrollView::getHorizontalScrollbar() const { return static_cast<Scrollbar*>(horizontalBar.get()); }

// Drops the reference without unlinking the bar, since the caller links it to its new view
// straight afterwards.
void ScrollView::forgetBar(const Scrollbar* bar) {
    if (getVerticalScrollbar() == bar) verticalBar = ActorRef();
    if (getHorizontalScrollbar() == bar) horizontalBar = ActorRef();
}

// Null only removes the current bar. The old bar is unlinked before the new one is looked at, so
// setting the same bar again unlinks it and links it afresh.
void ScrollView::setVerticalScrollbar(Scrollbar* bar) {
    if (Scrollbar* old = getVerticalScrollbar()) old->unlink();
    verticalBar = ActorRef();
    if (bar) {
        // One bar serves one axis of one view.
        if (ScrollView* other = bar->getScrollView()) other->forgetBar(bar);
        verticalBar = ActorRef(bar);
        bar->link(this, true);
    }
    updateScrollbars();
}

void ScrollView::setHorizontalScrollbar(Scrollbar* bar) {
    if (Scrollbar* old = getHorizontalScrollbar()) old->unlink();
    horizontalBar = ActorRef();
    if (bar) {
        // `other` may be this very view, when its vertical bar is made the horizontal one.
        // forgetBar must therefore run before the new reference is stored, or it would clear that
        // one too.
        if (ScrollView* other = bar->getScrollView()) other->forgetBar(bar);
        horizontalBar = ActorRef(bar);
        bar->link(this, false);
    }
    updateScrollbars();
}

Vector2<float> ScrollView::getScrollOffset() const {
    const RootWindow* content = getContentView();
    if (!content) return {0, 0};
    const Vector3<float>& offset = content->getAnchor().offset;
    return {offset.x, offset.y};
}

// Takes any offset, in bounds or not. It neither stops a running settle nor moves the bars;
// scrollTo does both, the bars only on request.
void ScrollView::setScrollOffset(const Vector2<float>& offset) {
    if (RootWindow* content = getContentView()) content->setAnchor({Anchor_TL, Anchor_TL, {offset.x, offset.y, 0}});
}

// Clears every action on the content window, not just the settles queued by release.
void ScrollView::stopSettling() {
    if (RootWindow* content = getContentView()) content->clearActions();
}

// Content 500 high in a view 200 high can scroll by 300, so an offset of 150 gives 0.5. While the
// content is pulled out of bounds the result lies outside 0 to 1. Equal heights give 1 rather than
// a division by zero.
float ScrollView::getVerticalScrollPercent() const {
    if (!getContentView()) return 0;
    const float maxY = content_size.y - getSize().y;
    if (maxY == 0) return 1.0f;
    return getScrollOffset().y / maxY;
}

void ScrollView::setVerticalScrollPercent(float p, bool update) {
    if (!getContentView()) {
        dbg::print(
            "ScrollView::setVerticalScrollPercent - ignored: the scroll view has no content before it is "
            "created");
        return;
    }
    const Vector2<float> offset = getScrollOffset();
    // A NaN counts as 0 so that it never reaches the anchor. Other values are not clamped: with a
    // range of 300, 0.5 gives 150 and 1.5 gives 450, which is out of bounds.
    scrollTo({offset.x, (std::isnan(p) ? 0 : p) * (content_size.y - getSize().y)}, update);
}

float ScrollView::getHorizontalScrollPercent() const {
    if (!getContentView()) return 0;
    const float maxX = content_size.x - getSize().x;
    if (maxX == 0) return 1.0f;
    return -getScrollOffset().x / maxX;
}

void ScrollView::setHorizontalScrollPercent(float p, bool update) {
    if (!getContentView()) {
        dbg::print(
            "ScrollView::setHorizontalScrollPercent - ignored: the scroll view has no content before it is "
            "created");
        return;
    }
    const Vector2<float> offset = getScrollOffset();
    // View minus content, because x offsets are negative: content 500 wide in a view 200 wide
    // gives -150 for 0.5.
    scrollTo({(std::isnan(p) ? 0 : p) * (getSize().x - content_size.x), offset.y}, update);
}

void ScrollView::scrollTo(const Vector2<float>& offset, bool update) {
    RootWindow* content = getContentView();
    if (!content) return;
    // A settle still running would go on moving the content away from the offset set here.
    stopSettling();
    const float z = content->getAnchor().offset.z;
    content->setAnchor({Anchor_TL, Anchor_TL, {offset.x, offset.y, z}});
    if (update) updateScrollbars();
}

// For content 500 by 500 in a view of 200 by 200, x is kept in -300 to 0 and y in 0 to 300.
Vector2<float> ScrollView::intoBounds(const Vector2<float>& offset) const {
    const Vector2<float> range = content_size - getSize();
    return {upperFirst(offset.x, -range.x, 0), upperFirst(offset.y, 0, range.y)};
}

void ScrollView::updateScrollbars() {
    if (!getContentView()) return;
    const Vector2<float> offset = getScrollOffset();
    const float maxX = content_size.x - getSize().x;
    const float maxY = content_size.y - getSize().y;
    // A content as large as the view is scrolled all the way.
    if (Scrollbar* bar = getVerticalScrollbar()) bar->updateHandle(maxY == 0 ? 1.0f : offset.y / maxY);
    if (Scrollbar* bar = getHorizontalScrollbar()) bar->updateHandle(maxX == 0 ? 1.0f : -offset.x / maxX);
}

bool ScrollView::follows(int32_t eventId) const {
    return std::any_of(followed.begin(), followed.end(), [eventId](const Followed& f) { return f.id == eventId; });
}

// Two slopes that meet at 1 for a velocity of 1000: 600 gives 0.75 and 1720 gives 2. The result
// stays between 0.5 and `cap`.
float ScrollView::flingFactor(float velocity, float cap) {
    const float speed = std::fabs(velocity);
    const float f = velocity >= 1000 ? 1.0f + (speed - 1000) / 720 : 0.5f + (speed - 200) / 1600;
    return std::clamp(f, 0.5f, cap);
}

// Makes the windows of the subtree forget the touches they follow. Actors that are not windows are
// passed through, so windows below them are reached too; destroyed children are skipped with all
// that is under them.
void ScrollView::clearTrackedEventsRecursive(ActorBase* actor) {
    if (!actor) return;
    if (Window* window = Window::fastCast(actor)) window->clearTrackedEvents();
    const std::vector<ActorBase*>& children = actor->getChildren();
    for (size_t i = 0; i < children.size(); ++i)
        if (children[i] && !children[i]->isDestroyed()) clearTrackedEventsRecursive(children[i]);
}

// The ring fills from slot 0 and order does not matter to a mean, so the first velocityCount slots
// are enough. No samples give zero instead of a division by zero.
Vector2<float> ScrollView::meanVelocity() const {
    if (velocityCount == 0) return {0, 0};
    Vector2<float> sum{0, 0};
    for (size_t i = 0; i < velocityCount; ++i) sum = sum + velocitySamples[i];
    return {sum.x / velocityCount, sum.y / velocityCount};
}

// Runs in three steps: claim touches and report hover changes, let a scroll touch drag or else
// route the touches into the content, then drop the touches that ended. `matrix` leads from the
// camera's space to the root window's.
void ScrollView::processInputEvents(RootWindow* root, const Matrix4& matrix, Camera* camera, InputEventSet& events,
                                    float dt) {
    Matrix4 m;
    // Extends the matrix from the root window's space to this view's, for the hit tests and the
    // drag.
    Matrix4::multiply(m, ActorBase::getRelativeTransform(root, this), matrix);

    std::vector<Followed> now;
    const uint32_t pass = startPass(scratchFollowed, now);
    InputEventSet reported;
    // Ended touches stay for this pass: the content tree below still sees them end.
    const bool inside = takeTouches(
        events, followed, now, reported, [&](const TouchEvent* touch) { return hitTest(camera, m, touch); },
        [&](TouchEvent* touch) {
            now.push_back({touch->id, touch});
        });

    // No release callback: the touches that just ended are still followed here.
    if (!isHovered() && inside)
        onEnter(reported, dt);
    else if (isHovered() && inside)
        onHover(reported, dt);
    else if (isHovered() && !inside)
        onExit(reported, dt);
    // Set after the callbacks, so they still see the old state and exactly one of enter, hover and
    // exit can run per pass.
    setHovered(inside);
    finishPass(pass, now, followed);
    followed.swap(now);
    // After the swap `now` holds the previous pass's list, whose storage is kept for the next
    // pass.
    scratchFollowed = std::move(now);

    RootWindow* content = getContentView();
    if (content) {
        TouchEvent* scrollTouch = nullptr;
        if (hasScrollTouch) {
            for (const Followed& f : followed)
                if (f.id == scrollTouchId) scrollTouch = f.event;
            if (!scrollTouch) {
                // Its end never reached this view: settle as after a release that
                // carried no speed.
                hasScrollTouch = false;
                release({0, 0});
            }
        } else {
            // A touch that moved far enough, or one that catches a running settle.
            for (const Followed& f : followed) {
                TouchEvent* touch = f.event;
                // Scaled to texture pixels before the comparison, so the threshold does not depend
                // on the pixel density alone: at scale 2 a move of 0.03 counts as 0.06 and starts
                // a scroll.
                const Vector2<float> moved = (touch->addedLocation - touch->location) * viewportScale;
                const bool far = touch->type == TouchEvent::Touching && std::hypot(moved.x, moved.y) > 0.05f;
                if (far || (touch->type == TouchEvent::TouchStart && content->hasActions())) {
                    scrollTouch = touch;
                    scrollTouchId = touch->id;
                    hasScrollTouch = true;
                    // From this pass on the content gets no events while the scroll lasts, so its
                    // windows must not go on following touches whose end they would never see.
                    clearTrackedEventsRecursive(content);
                    break;
                }
            }
        }
        // While one touch scrolls, the other followed touches are not routed into the content
        // either.
        if (scrollTouch) {
            dragOrSettle(scrollTouch, m, camera, dt);
        } else if (!followed.empty()) {
            // The content is hit-tested through the outer camera: the content view
            // sits at the scroll offset inside this view, where its texture is drawn.
            routedEvents.clear();
            for (const Followed& f : followed) routedEvents.insert(routedEvents.end(), f.event);
            // routeInputEvents uses the content's own camera, so that one is swapped for the call
            // and put back afterwards. Touches the content leaves unclaimed are not handed back to
            // the caller, as this view has already claimed them.
            content->setCamera(camera);
            content->routeInputEvents(routedEvents, dt);
            content->setCamera(getContentCamera());
        }
    }

    // Must come before the ended touches are erased and in the same pass. Otherwise the next pass
    // would miss the touch and call release a second time.
    for (const Followed& f : followed)
        if (hasScrollTouch && f.id == scrollTouchId && f.event->type >= TouchEvent::TouchEnd) hasScrollTouch = false;
    std::erase_if(followed, [](const Followed& f) { return ended(f.event); });
}

// Moves the content by the touch's step since its last location, or hands over to release when the
// touch ends. Only the difference of the two points counts, so a shift common to both drops out.
void ScrollView::dragOrSettle(TouchEvent* touch, const Matrix4& m, Camera* camera, float dt) {
    if (!camera) return;
    const Vector2<float> p = transformPoint(m, camera->screenToWorld(touch->location));
    const Vector2<float> q = transformPoint(m, camera->screenToWorld(touch->lastLocation));
    Vector2<float> d = p - q;

    // A frame without time gives no speed.
    if (dt > 0) {
        // Texture pixels per unit of dt: a step of 10 at scale 2 with a dt of 0.02 gives 1000. It
        // is taken before disallowed axes are zeroed, so release checks those flags again.
        const Vector2<float> sample{d.x / dt * viewportScale.x, d.y / dt * viewportScale.y};
        // One infinite or NaN sample would spoil the mean for as long as it stayed in the ring.
        if (std::isfinite(sample.x) && std::isfinite(sample.y)) {
            velocitySamples[velocityNext] = sample;
            // Once the ring is full, the oldest sample is overwritten.
            velocityNext = (velocityNext + 1) % velocitySamples.size();
            velocityCount = std::min(velocityCount + 1, velocitySamples.size());
        }
    }
    const Vector2<float> v = meanVelocity();
    // Ends any settle before the offset is read, so the touch takes over from where the content is
    // and release queues its actions on an empty list.
    stopSettling();

    const Vector2<float> offset = getScrollOffset();
    const float maxX = content_size.x - getSize().x;
    const float maxY = content_size.y - getSize().y;
    switch (touch->type) {
        case TouchEvent::TouchStart:
            // Content caught in the middle of an overshoot jumps back to the nearest bound at
            // once.
            setScrollOffset(intoBounds(offset));
            updateScrollbars();
            break;
        case TouchEvent::Touching: {
            if (!allows_horizontal_movement) d.x = 0;
            if (!allows_vertical_movement) d.y = 0;
            // A step that is not finite would be stored in the anchor and lose the scroll
            // position.
            if (!std::isfinite(d.x) || !std::isfinite(d.y)) break;
            // Where the full step would lead. With maxY 300, a step from 295 by 10 would end at
            // 305, so the whole step is damped and at a mean speed up to 1250 the content stops at
            // 298.5. The vertical share rises with speed and reaches 1 at 2500.
            const float nx = offset.x + d.x, ny = offset.y + d.y;
            // Pulled out of bounds and moving further out: a slow pull moves the
            // content by 35% of the finger, a fast one by all of it.
            if ((ny > maxY && ny > offset.y) || (ny < 0 && ny < offset.y))
                d.y *= std::clamp((std::fabs(v.y) - 1250) * 0.00052f + 0.35f, 0.35f, 1.0f);
            // Horizontally the share is 35% at any speed.
            if ((nx > 0 && nx > offset.x) || (nx < -maxX && nx < offset.x)) d.x *= 0.35f;
            setScrollOffset({offset.x + d.x, offset.y + d.y});
            updateScrollbars();
            break;
        }
        case TouchEvent::TouchEnd:
        case TouchEvent::TouchCancelled: release(v); break;
        default: break;
    }
}

// Picks a target for each axis: the bound if the content is beyond it, else a fling if that axis
// may move and its speed is above 50, else the current offset. With neither on any axis nothing is
// queued and the content stays put.
void ScrollView::release(const Vector2<float>& v) {
    RootWindow* content = getContentView();
    if (!content) return;
    const Vector2<float> size = getSize();
    const Vector2<float> offset = getScrollOffset();
    const float maxX = content_size.x - size.x;
    const float maxY = content_size.y - size.y;
    Vector2<float> target = offset;
    bool outOfBounds = false;
    bool momentum = false;

    if (offset.y > maxY) {
        target.y = maxY;
        outOfBounds = true;
    } else if (offset.y < 0) {
        target.y = 0;
        outOfBounds = true;
    } else if (allows_vertical_movement && std::fabs(v.y) > 50) {
        momentum = true;
        const float f = flingFactor(v.y, 5.0f);
        // Half a view times the factor, at most half a view beyond either bound. In a view 200
        // high with content 500 high, offset 100 and velocity 600 give 175; velocity 3160 would
        // give 500 and is held to 400.
        target.y = upperFirst(offset.y + signOf(v.y) * (size.y / 2) * f, -size.y / 2, content_size.y - size.y / 2);
    }

    if (offset.x > 0) {
        target.x = 0;
        outOfBounds = true;
    } else if (offset.x < -maxX) {
        target.x = -maxX;
        outOfBounds = true;
    } else if (allows_horizontal_movement && std::fabs(v.x) > 50) {
        momentum = true;
        const float f = flingFactor(v.x, 3.5f);
        // The mirror of the vertical limits: view 200 and content 500 allow targets from -400 to
        // 100.
        target.x = upperFirst(offset.x + signOf(v.x) * (size.x / 2) * f, -(content_size.x - size.x / 2), size.x / 2);
    }

    using actions::InterpAction;
    // Tested first, so when one axis flings and the other returns to its bound, both travel in the
    // same action. In the example above, 400 lies outside, so the content goes to 400 and then
    // back to 300.
    if (momentum) {
        const Vector2<float> inside = intoBounds(target);
        if (!(inside == target)) {
            // Overshoot, then come back.
            content->addAction(new SV_AnchorOffsetAction(0.35f, InterpAction::Fall, target));
            content->addAction(new SV_AnchorOffsetAction(0.25f, InterpAction::Fall, inside));
        } else {
            content->addAction(new SV_AnchorOffsetAction(0.8f, InterpAction::Fall, target));
        }
    } else if (outOfBounds) {
        content->addAction(new SV_AnchorOffsetAction(0.6f, InterpAction::Fall, target));
    }
    // The next drag must not average in samples from this one.
    velocityCount = velocityNext = 0;
}

// ---- SV_AnchorOffsetAction ----

void SV_AnchorOffsetAction::start() {
    InterpAction::start();
    const Window* window = Window::fastCast(target);
    if (!window) return;
    const Vector3<float>& offset = window->getAnchor().offset;
    startOffset = lastValue = {offset.x, offset.y};
}

void SV_AnchorOffsetAction::update(float dt) {
    InterpAction::update(dt);
    Window* window = Window::fastCast(target);
    if (!window) return;
    const Vector2<float> v = interpolateVector2(*this, startOffset, targetOffset);
    const Vector3<float>& offset = window->getAnchor().offset;
    // Adds only the change since the last update, so movement from elsewhere in the meantime is
    // kept: going from 30 to 50 adds 20 to whatever offset is there now. The anchor's z is set to
    // 0.
    window->setAnchor(
        {Window::Anchor_TL, Window::Anchor_TL, {offset.x + v.x - lastValue.x, offset.y + v.y - lastValue.y, 0}});
    lastValue = v;
}

}  // namespace engine
