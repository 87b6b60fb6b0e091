#pragma once
// Windows are the nodes of the retained-mode UI: sprite actors that place
// themselves relative to their parent window by an anchor record every tick, report
// touches through six script callbacks (enter, hover, exit, release, drag, drag end)
// and can be dragged. Input reaches a window only through the root window of its
// tree (root_window.h), which offers each touch to the windows front to back: a
// window claims a touch that starts inside it and follows it until it ends, taking
// it out of the set so that windows behind never see it.
//
// A window follows its touches by event id, never by pointer alone: the engine
// deletes finished events, and a window that missed a touch's end (its tree had no
// camera that frame, a sibling game took the touch) must not read freed memory.

#include <cstdint>
#include <vector>

#include "engine/foundation/math.h"
#include "engine/lua/ref.h"
#include "engine/scene/actor.h"
#include "engine/scene/input_event.h"

namespace engine {

class Camera;
class RootWindow;

class Window : public SpriteActor {
    ENGINE_CLASS(Window)
public:
    // Numbered down the left column, then the middle, then the right.
    enum Anchor : int32_t {
        Anchor_TL = 0,
        Anchor_L = 1,
        Anchor_BL = 2,
        Anchor_T = 3,
        Anchor_C = 4,
        Anchor_B = 5,
        Anchor_TR = 6,
        Anchor_R = 7,
        Anchor_BR = 8,
        Anchor_Unknown = 9,
    };

    enum DragBehavior : int32_t {
        DragSnapToLocation = 0,
        DragByOffset = 1,
        DragXAxisOnly = 2,
        DragYAxisOnly = 3,
        DragLeftDiagonalOnly = 4,
        DragRightDiagonalOnly = 5,
    };

    // `local_anchor` of this window is pinned to `owner_anchor` of the parent
    // window; offset x and y are added, offset z becomes the window's z. Unknown on
    // either side turns anchoring off.
    struct AnchorInfo {
        Anchor local_anchor = Anchor_Unknown;
        Anchor owner_anchor = Anchor_Unknown;
        Vector3<float> offset;
    };

    Window() = default;
    ~Window() override;

    // The sprite's, then receive_input true and the other flags cleared.
    void initialize() override;
    // Location (0, 0, 1), the sprite mesh, and the builtin white texture when the
    // material binding has none.
    void created() override;
    // The actor's tick, then re-anchoring.
    void tick(float dt) override;

    // Each calls its script callback (see callLuaCallback).
    virtual void onEnter(input::InputEventSet& events, float dt);
    virtual void onHover(input::InputEventSet& events, float dt);
    virtual void onExit(input::InputEventSet& events, float dt);
    virtual void onRelease(input::InputEventSet& events, float dt);
    virtual void onDrag(input::InputEventSet& events, const Vector2<float>& delta, float dt);
    virtual void onDragEnd(input::InputEventSet& events, float dt);
    // One input pass, called by the root window for each candidate, front-most
    // first. `matrix` maps the camera's space into the root window's; the window
    // takes out of `events` every touch it claims or follows. A class that
    // overrides it says so in hasOwnInputPass.
    virtual void processInputEvents(RootWindow* root, const Matrix4& matrix, Camera* camera,
                                    input::InputEventSet& events, float dt);
    // False while the pass is this class's: then a window that follows no touch, is
    // neither hovered nor dragged and lies under no starting touch does nothing in
    // its pass, and the root window leaves the pass out.
    virtual bool hasOwnInputPass() const { return false; }

    // Stores the record and moves the window to its anchored position at once.
    void setAnchor(const AnchorInfo& info);
    const AnchorInfo& getAnchor() const { return anchor; }

    void setOnEnter(const qvlb::Function& f) { on_enter = f; }
    const qvlb::Function& getOnEnter() const { return on_enter; }
    void setOnHover(const qvlb::Function& f) { on_hover = f; }
    const qvlb::Function& getOnHover() const { return on_hover; }
    void setOnExit(const qvlb::Function& f) { on_exit = f; }
    const qvlb::Function& getOnExit() const { return on_exit; }
    void setOnRelease(const qvlb::Function& f) { on_release = f; }
    const qvlb::Function& getOnRelease() const { return on_release; }
    void setOnDrag(const qvlb::Function& f) { on_drag = f; }
    const qvlb::Function& getOnDrag() const { return on_drag; }
    void setOnDragEnd(const qvlb::Function& f) { on_drag_end = f; }
    const qvlb::Function& getOnDragEnd() const { return on_drag_end; }

    void setDraggable(bool on) { draggable = on; }
    bool isDraggable() const { return draggable; }
    void setDragBehavior(DragBehavior behavior) { drag_behavior = behavior; }
    DragBehavior getDragBehavior() const { return drag_behavior; }
    void setReceiveInput(bool on) { receive_input = on; }
    bool getReceiveInput() const { return receive_input; }
    bool isHovered() const { return hovered; }
    bool isDragging() const { return dragging; }
    // Whether the window follows a touch: such a window stays an input candidate
    // while hidden. Widgets that follow touches in a set of their own say so here.
    virtual bool hasTrackedEvents() const { return !trackedEvents.empty(); }
    size_t getNumTrackedEvents() const { return trackedEvents.size(); }
    // Whether the touch with this id is followed.
    bool tracks(int32_t eventId) const;

    // The nearest ancestor (from the parent up) that is a root window; null when none.
    RootWindow* getRootWindow() const;

    // The offset of one of the nine points of `actor`'s rectangle from its centre,
    // y up; the size times the actor's scale with `useScale`. C, Unknown, other
    // values and actors without a size give (0, 0).
    static Vector2<float> anchorPoint(const ActorBase* actor, Anchor anchor, bool useScale);
    // Where `info` puts this window in its parent window; the current location when
    // the parent is no window or an anchor is Unknown.
    Vector3<float> anchoredPosition(const AnchorInfo& info) const;

    // Whether the event's location, through the camera and `matrix` (camera space to
    // this window's space), lies in the window's rectangle, edges included.
    bool hitTest(const Camera* camera, const Matrix4& matrix, const input::NormalizedScreenLocationEvent* event) const;
    // The same test for a point already in the camera's space.
    bool contains(const Matrix4& matrix, const Vector3<float>& cameraPoint) const {
        return inside(matrix.m, getSize().x / 2, getSize().y / 2, cameraPoint);
    }
    // Whether any of `count` such points lies in it.
    bool containsAny(const Matrix4& matrix, const Vector3<float>* cameraPoints, size_t count) const {
        const float halfWidth = getSize().x / 2, halfHeight = getSize().y / 2;
        for (size_t i = 0; i < count; ++i)
            if (inside(matrix.m, halfWidth, halfHeight, cameraPoints[i])) return true;
        return false;
    }

    // When touches are followed: on_exit with an empty set, then they are dropped
    // and the window is no longer hovered. A drag in progress stays.
    void clearTrackedEvents();

    // Calls `function` with (window, events, dt) or, for drags, (window, events,
    // delta, dt), protected; false when it failed. An empty function calls nothing.
    bool callLuaCallback(const qvlb::Function& function, input::InputEventSet& events, float dt);
    bool callLuaDragCallback(const qvlb::Function& function, input::InputEventSet& events, const Vector2<float>& delta,
                             float dt);

    bool blocks_input_to_children = false;

protected:
    // The followed touch with the lowest id, or null. Only valid right after this
    // window's input pass, while the pass's events are alive.
    input::TouchEvent* firstTrackedTouch() const {
        return trackedEvents.empty() ? nullptr : trackedEvents.front().event;
    }

    // For widgets that run an input pass of their own.
    void setHovered(bool on) { hovered = on; }

    // A followed touch: the pointer is read only while the id is in the pass's set.
    struct FollowedTouch {
        int32_t id;
        input::TouchEvent* event;
    };
    // A pass of input builds the touches it follows in a list taken from `spare` (so
    // a steady frame allocates nothing); it calls finishPass with the list it built
    // and the one the window followed until now, before swapping them. A callback of
    // the pass may route input into this same window: that pass, finding the spare
    // taken, works on a list of its own, and the touches it left followed join the
    // outer pass's list here instead of being lost.
    uint32_t startPass(std::vector<FollowedTouch>& spare, std::vector<FollowedTouch>& list);
    void finishPass(uint32_t pass, std::vector<FollowedTouch>& list, const std::vector<FollowedTouch>& followedNow);

    // Takes the pass's touches out of `events` into `reported`. Both `events` and
    // `before` (the touches followed until now) ascend by id: one merge walk matches
    // them without reading the pointers of touches that may be gone, and a followed
    // touch missing from `events` is dropped unread. A touch that starts where `hit`
    // finds the window joins `list`; each event of a followed touch goes to `follow`
    // (after the hit test). True when any of them is on the window.
    template <class Hit, class Follow>
    static bool takeTouches(input::InputEventSet& events, const std::vector<FollowedTouch>& before,
                            std::vector<FollowedTouch>& list, input::InputEventSet& reported, Hit&& hit,
                            Follow&& follow) {
        bool inside = false;
        auto previous = before.begin();
        for (auto it = events.begin(); it != events.end();) {
            input::TouchEvent* touch = input::TouchEvent::fastCast(*it);
            if (!touch) {
                ++it;
                continue;
            }
            const int32_t id = touch->id;
            while (previous != before.end() && previous->id < id) ++previous;
            const bool wasFollowed = previous != before.end() && previous->id == id;
            if (touch->type == input::TouchEvent::TouchStart && hit(touch)) {
                list.push_back({id, touch});
                reported.insert(touch);
                it = events.erase(it);
                inside = true;
                continue;
            }
            if (!wasFollowed) {
                ++it;
                continue;
            }
            reported.insert(touch);
            it = events.erase(it);
            if (!inside) inside = hit(touch);
            follow(touch);
        }
        return inside;
    }

    AnchorInfo anchor;

private:
    static bool inside(const float* m, float halfWidth, float halfHeight, const Vector3<float>& c) {
        const float x = m[0] * c.x + m[1] * c.y + m[2] * c.z + m[3] * 1.0f;
        const float y = m[4] * c.x + m[5] * c.y + m[6] * c.z + m[7] * 1.0f;
        return -halfWidth <= x && x <= halfWidth && -halfHeight <= y && y <= halfHeight;
    }

    using Tracked = FollowedTouch;

    qvlb::Function on_enter;
    qvlb::Function on_hover;
    qvlb::Function on_exit;
    qvlb::Function on_release;
    qvlb::Function on_drag;
    qvlb::Function on_drag_end;
    bool draggable = false;
    bool receive_input = false;
    bool hovered = false;
    // Ascending id.
    std::vector<Tracked> trackedEvents;
    // The next pass's tracked list, kept for its capacity.
    std::vector<Tracked> scratchTracked;
    // Passes of input started on this window: a count that moved during a pass says
    // another pass ran inside it.
    uint32_t inputPasses = 0;
    DragBehavior drag_behavior = DragSnapToLocation;
    bool dragging = false;
};

}  // namespace engine
