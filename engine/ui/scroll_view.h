#pragma once
// A scroll view shows a larger content area through a window of its own size. The
// content is a window tree under a root window of its own (the content view), which
// an orthographic camera renders into a texture of the view's size at the display's
// pixel density; the view shows that texture as its sprite. The scroll offset is the
// content view's anchor offset, pinned top-left to top-left: x runs from 0 down to
// -(content width - view width), y from 0 up to content height - view height.
//
// Touches that start on the view are followed by it. While none of them has moved
// far they are routed on into the content tree (through the outer UI camera, since
// the content view sits at the scroll offset exactly where its texture is drawn), so
// buttons inside work. A followed touch that moves takes over: the content windows
// forget their touches, and the touch drags the content, with resistance beyond the
// edges. Releasing flings it with the mean of the recent drag velocities and
// settles it back into bounds; a touch during the settle catches it.
//
// Followed touches are kept by id: a pointer is read only in the pass whose event
// set holds it, so a touch that ended while the view was out of reach is dropped,
// never read. Scrollbars are linked both ways by weak references and unlinked by
// whichever side goes first.

#include <array>
#include <cstdint>
#include <vector>

#include "engine/foundation/math.h"
#include "engine/scene/interp_action.h"
#include "engine/ui/control.h"

namespace engine {

class OrthographicCamera;
class RootWindow;
class Scrollbar;

class ScrollView : public Control {
    ENGINE_CLASS(ScrollView)
public:
    ScrollView() = default;
    // Unlinks the bars still linked.
    ~ScrollView() override;

    // The control's, then input blocked to the children (the content is reached
    // only through this view's routing), both directions allowed, no content, no
    // scrolling touch. The content size, the background colour and bars linked
    // before now are kept.
    void initialize() override;
    // The window's, then the content view and its camera, the render-target scale
    // from the UI camera, the stored content size and colour, the bars placed, and
    // the script's "afterCameraCreated" (table, view).
    void created() override;
    // Unlinks both bars, then the actor's.
    void destroy() override;
    // The window's, then the bars follow a running settle.
    void tick(float dt) override;
    // Sizes the content camera's texture to the new size and shows it.
    void setSize(const Vector2<float>& size) override;
    void processInputEvents(RootWindow* root, const Matrix4& matrix, Camera* camera, input::InputEventSet& events,
                            float dt) override;
    bool hasTrackedEvents() const override { return !followed.empty(); }
    bool hasOwnInputPass() const override { return true; }

    // Null until created.
    RootWindow* getContentView() const;
    OrthographicCamera* getContentCamera() const;

    // Also sizes the content view. The offset is not clamped, the bars not moved.
    void setContentSize(const Vector2<float>& size);
    const Vector2<float>& getContentSize() const { return content_size; }
    // The content camera's clear colour.
    void setBackgroundColor(const Color<float>& color);
    Color<float> getBackgroundColor() const;
    void setAllowsHorizontalMovement(bool on) { allows_horizontal_movement = on; }
    bool getAllowsHorizontalMovement() const { return allows_horizontal_movement; }
    void setAllowsVerticalMovement(bool on) { allows_vertical_movement = on; }
    bool getAllowsVerticalMovement() const { return allows_vertical_movement; }

    // Unlink the bar held so far, link `bar` (null detaches) for this axis, then
    // place the bars. A bar linked elsewhere is unlinked there first.
    void setVerticalScrollbar(Scrollbar* bar);
    Scrollbar* getVerticalScrollbar() const;
    void setHorizontalScrollbar(Scrollbar* bar);
    Scrollbar* getHorizontalScrollbar() const;

    // 1 when the content is as tall as the view; 0 before created.
    float getVerticalScrollPercent() const;
    // Stops a settle and puts offset y at p times the scroll range (not clamped); the
    // bars follow when `update`. A p that is no number counts as 0; before created
    // the call is ignored.
    void setVerticalScrollPercent(float p, bool update = true);
    float getHorizontalScrollPercent() const;
    void setHorizontalScrollPercent(float p, bool update = true);
    // Places each linked bar's handle for the current offset.
    void updateScrollbars();

    // The content view's anchor offset (x, y); (0, 0) before created.
    Vector2<float> getScrollOffset() const;
    // Render-target pixels per UI unit.
    const Vector2<float>& getViewportScale() const { return viewportScale; }
    // Whether a touch is dragging the content.
    bool isScrolling() const { return hasScrollTouch; }
    // Whether the touch with this id is followed.
    bool follows(int32_t eventId) const;
    size_t getNumFollowedTouches() const { return followed.size(); }

    // The fling's reach in half view sizes for a velocity in pixels per second:
    // 1 + (|v| - 1000) / 720 from v of 1000 up, else 0.5 + (|v| - 200) / 1600, in
    // [0.5, cap]. The first form is chosen by the signed velocity.
    static float flingFactor(float velocity, float cap);

    // clearTrackedEvents on the actor when it is a window, then on every child that
    // is not destroyed.
    static void clearTrackedEventsRecursive(ActorBase* actor);

private:
    friend class Scrollbar;

    using Followed = FollowedTouch;

    // Shows the content camera, rendering into a texture of this view's size at the
    // display's density, and shows that texture.
    void showContent();
    // Moves the content with the scrolling touch, or releases it.
    void dragOrSettle(input::TouchEvent* touch, const Matrix4& m, Camera* camera, float dt);
    // Queues the settle for a release at the current offset with mean velocity v.
    void release(const Vector2<float>& v);
    // Writes {TL, TL, (x, y, 0)} on the content view.
    void setScrollOffset(const Vector2<float>& offset);
    // Stops a settle, writes the offset keeping the content's z, and places the bars
    // when `update`.
    void scrollTo(const Vector2<float>& offset, bool update);
    // x into [-(CW - W), 0] and y into [0, CH - H]; when a range is empty (content
    // smaller than the view) its upper bound wins, as the release's tests have it.
    Vector2<float> intoBounds(const Vector2<float>& offset) const;
    // Stops a running settle.
    void stopSettling();
    Vector2<float> meanVelocity() const;
    // Clears the slot that holds `bar`.
    void forgetBar(const Scrollbar* bar);

    // Children, owned by the tree.
    ActorRef contentView;
    ActorRef contentCamera;
    Vector2<float> content_size;
    // Applied to the content camera when it is made.
    Color<float> backgroundColor{0, 0, 0, 0};
    // Ascending id. The pointers are read only during the pass that set them.
    std::vector<Followed> followed;
    std::vector<Followed> scratchFollowed;
    input::InputEventSet routedEvents;
    int32_t scrollTouchId = 0;
    bool hasScrollTouch = false;
    bool allows_horizontal_movement = true;
    bool allows_vertical_movement = true;
    // The latest drag velocities, oldest overwritten.
    std::array<Vector2<float>, 8> velocitySamples{};
    size_t velocityCount = 0;
    size_t velocityNext = 0;
    ActorRef verticalBar;
    ActorRef horizontalBar;
    Vector2<float> viewportScale{1, 1};
};

// Eases a window's anchor offset (x, y) to a target, adding differences like the
// other interpolating actions; z becomes 0 and the anchor points TL, TL.
class SV_AnchorOffsetAction : public actions::InterpAction {
    ENGINE_CLASS(SV_AnchorOffsetAction)
public:
    SV_AnchorOffsetAction(float duration, InterpType type, const Vector2<float>& target)
        : InterpAction(duration, type), targetOffset(target) {}
    void start() override;
    void update(float dt) override;

    const Vector2<float>& getTargetOffset() const { return targetOffset; }

private:
    Vector2<float> startOffset;
    Vector2<float> targetOffset;
    Vector2<float> lastValue;
};

}  // namespace engine
