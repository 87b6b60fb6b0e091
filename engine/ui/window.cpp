/*
 * Gives a window its input handling, dragging and anchoring. In each input pass
 * processInputEvents() takes the touches that concern the window, moves it if it is being dragged,
 * runs the Lua callbacks and at the end stores the touches to follow next time. The followed
 * touches and the hovered and dragging flags carry over from pass to pass and decide which
 * callbacks fire. A callback may start another pass on the same window, so startPass() and
 * finishPass() bracket the work and merge what an inner pass has stored. Anchoring is separate and
 * works the location out again on every tick.
 */
#include "engine/ui/window.h"

#include <algorithm>

#include "engine/lua/binding.h"
#include "engine/renderer/material.h"
#include "engine/resources/gpu_resources.h"
#include "engine/scene/camera.h"
#include "engine/ui/root_window.h"

ENGINE_CLASS_IMPL(engine::Window, engine::SpriteActor)

namespace engine {

using input::InputEventSet;
using input::TouchEvent;

Window::~Window() = default;

void Window::initialize() {
    SpriteActor::initialize();
    receive_input = true;
    hovered = false;
    draggable = false;
    blocks_input_to_children = false;
    drag_behavior = DragSnapToLocation;
    dragging = false;
}

void Window::created() {
    // Replaces any location from the spawn info; z = 1 is the starting depth.
    setLocation({0, 0, 1});
    SpriteActor::created();
    const std::shared_ptr<MaterialBinding>& binding = getMaterialBinding();
    // The white texture only fills an empty first slot; a texture already there is kept.
    if (!binding || !binding->textures[0]) loadTexture(TextureResource::whiteUri());
}

void Window::tick(float dt) {
    SpriteActor::tick(dt);
    // Repeated every tick so that the window follows a parent that changes its size. Without a
    // usable anchor the function returns the current location and nothing moves.
    setLocation(anchoredPosition(anchor));
}

void Window::setAnchor(const AnchorInfo& info) {
    anchor = info;
    // Applied at once as well, without waiting for the next tick. A window that has no parent
    // window yet stays put, and a later tick places it.
    setLocation(anchoredPosition(anchor));
}

bool Window::tracks(int32_t eventId) const {
    return std::any_of(trackedEvents.begin(), trackedEvents.end(),
                       [eventId](const Tracked& t) { return t.id == eventId; });
}

// Finds the nearest root window among the ancestors and never the window itself.
RootWindow* Window::getRootWindow() const {
    for (ActorBase* a = getParent(); a; a = a->getParent())
        if (RootWindow* root = RootWindow::fastCast(a)) return root;
    return nullptr;
}

Vector2<float> Window::anchorPoint(const ActorBase* actor, Anchor which, bool useScale) {
    const SpriteActor* sprite = actor ? SpriteActor::fastCastConst(actor) : nullptr;
    if (!sprite) return {0, 0};
    float w = sprite->getSize().x, h = sprite->getSize().y;
    if (useScale) {
        const Vector3<float> s = sprite->getScale();
        w *= s.x;
        h *= s.y;
    }
    switch (which) {
        case Anchor_TL: return {-w / 2, h / 2};
        case Anchor_L: return {-w / 2, 0};
        case Anchor_BL: return {-w / 2, -h / 2};
        case Anchor_T: return {0, h / 2};
        case Anchor_B: return {0, -h / 2};
        case Anchor_TR: return {w / 2, h / 2};
        case Anchor_R: return {w / 2, 0};
        case Anchor_BR: return {w / 2, -h / 2};
        // Covers the centre, Unknown and values outside the enum.
        default: return {0, 0};
    }
}

Vector3<float> Window::anchoredPosition(const AnchorInfo& info) const {
    const ActorBase* parent = getParent();
    if (!parent || !Window::fastCastConst(parent) || info.local_anchor == Anchor_Unknown ||
        info.owner_anchor == Anchor_Unknown)
        return getLocation();
    // The parent counts at its plain size, this window at its scaled size. Pinning bottom right to
    // bottom right in a 200 by 100 parent, a 40 by 20 window without offset lands at (100 - 20,
    // -50 + 10) = (80, -40), its right edge on the parent's at x = 100.
    const Vector2<float> p = anchorPoint(parent, info.owner_anchor, false);
    const Vector2<float> q = anchorPoint(this, info.local_anchor, true);
    return {p.x - q.x + info.offset.x, p.y - q.y + info.offset.y, info.offset.z};
}

bool Window::hitTest(const Camera* camera, const Matrix4& matrix,
                     const input::NormalizedScreenLocationEvent* event) const {
    if (!camera || !event) return false;
    return contains(matrix, camera->screenToCamera(event->location));
}

// The order matters: the touches are taken first, then the window moves, and only then do
// callbacks run, so scripts see the new location. The new touch list and the hovered flag are
// stored last, after every callback has returned.
void Window::processInputEvents(RootWindow* root, const Matrix4& cameraToRoot, Camera* camera, InputEventSet& events,
                                float dt) {
    bool inside = false;
    bool released = false;
    bool havePoints = false;
    Vector2<float> touchNow, touchBefore;
    std::vector<Tracked> newTracked;
    const uint32_t pass = startPass(scratchTracked, newTracked);
    // Followed touches seen in this pass, ended ones included: all callbacks of the
    // pass get them with the new ones. Local to the pass, so a script that keeps it
    // finds it destroyed.
    InputEventSet reported;

    if (!events.empty()) {
        // Made at the first hit test: no script runs inside this loop, so it is the
        // same matrix, and windows that test nothing never pay for it.
        Matrix4 matrix;
        bool haveMatrix = false;
        CameraPoints* points = nullptr;
        auto hit = [&](const TouchEvent* touch) {
            if (!haveMatrix) {
                matrix = cameraToRoot;
                // The root needs no transform to itself and uses the camera matrix as it is.
                if (root != this) Matrix4::multiply(matrix, ActorBase::getRelativeTransform(root, this), cameraToRoot);
                haveMatrix = true;
                if (root && camera) points = root->cameraPoints(camera);
            }
            // `points` stays null without a root or a camera, and hitTest() answers a missing
            // camera with a miss.
            if (!points) return hitTest(camera, matrix, touch);
            return contains(matrix, points->get(touch->location));
        };
        inside = takeTouches(events, trackedEvents, newTracked, reported, hit, [&](TouchEvent* touch) {
            if (touch->type == TouchEvent::TouchEnd || touch->type == TouchEvent::TouchCancelled) {
                // An ended or cancelled touch is not put in the new list, so an empty list later
                // means that no followed touch is left.
                released = true;
            } else {
                newTracked.push_back({touch->id, touch});
                // A touch that carries taps never starts a drag.
                if (draggable && touch->taps == 0 && !dragging)
                    dragging = touch->location.x != touch->lastLocation.x || touch->location.y != touch->lastLocation.y;
            }
            // With several touches in one pass the last one handled overwrites the points, so that
            // one leads the drag.
            if (dragging && camera) {
                const Vector3<float> now = camera->screenToWorld(touch->location);
                const Vector3<float> before = camera->screenToWorld(touch->lastLocation);
                touchNow = {now.x, now.y};
                touchBefore = {before.x, before.y};
                havePoints = true;
            }
        });
    }

    bool hasDelta = false;
    Vector2<float> delta;
    if (dragging) {
        const Vector3<float> world = getWorldLocation();
        const Vector2<float> from{world.x, world.y};
        const Vector2<float> move = touchNow - touchBefore;
        // A behaviour that matches no case leaves the target at the current place.
        Vector2<float> to = from;
        switch (drag_behavior) {
            // The window goes where the touch is (not by the touch's whole world
            // position, which made it run away); without a touch this pass it stays.
            case DragSnapToLocation: to = havePoints ? touchNow : from; break;
            case DragByOffset: to = from + move; break;
            case DragXAxisOnly: to = {from.x + move.x, from.y}; break;
            case DragYAxisOnly: to = {from.x, from.y + move.y}; break;
            case DragLeftDiagonalOnly: to = {from.x + move.x, from.y - move.x}; break;
            case DragRightDiagonalOnly: to = {from.x + move.x, from.y + move.x}; break;
        }
        if (!(to == from)) setWorldLocation(to);
        // Read back from the window, so on_drag gets the distance the window moved, not the touch:
        // a touch moving by (20, 8) under DragXAxisOnly reports (20, 0).
        const Vector3<float> now = getWorldLocation();
        delta = Vector2<float>{now.x, now.y} - from;
        hasDelta = true;
    }

    // `hovered` is still the result of the previous pass here, so at most one of the three
    // callbacks fires.
    if (!hovered && inside)
        onEnter(reported, dt);
    else if (hovered && inside)
        onHover(reported, dt);
    else if (hovered && !inside)
        onExit(reported, dt);

    if (dragging) {
        // An enter, hover or exit callback may run an inner pass that starts a drag; without a
        // delta from this pass there is nothing to report for it.
        if (hasDelta) onDrag(reported, delta, dt);
        // Tested again because on_drag may itself have ended the drag. The flag is still set while
        // on_drag_end runs and drops afterwards.
        if (dragging && released) {
            onDragEnd(reported, dt);
            dragging = false;
        }
    }

    // Needs the last followed touch to end inside the window. Clearing `inside` makes the next
    // touch start with on_enter again.
    if (released && inside && newTracked.empty()) {
        onExit(reported, dt);
        onRelease(reported, dt);
        inside = false;
    }

    // Has to come before the swap, while `trackedEvents` still holds what an inner pass stored.
    finishPass(pass, newTracked, trackedEvents);
    trackedEvents.swap(newTracked);
    // After the swap this is the previous list, kept so that the next pass can reuse its memory.
    scratchTracked = std::move(newTracked);
    hovered = inside;
}

uint32_t Window::startPass(std::vector<FollowedTouch>& spare, std::vector<FollowedTouch>& list) {
    // Moves the spare storage out, so that a pass started from a callback cannot write into the
    // list of the outer one.
    list = std::move(spare);
    list.clear();
    return ++inputPasses;
}

void Window::finishPass(uint32_t pass, std::vector<FollowedTouch>& list,
                        const std::vector<FollowedTouch>& followedNow) {
    // The number is unchanged when no other pass has started since, and the list can then be used
    // as it is.
    if (inputPasses == pass) return;
    // Both ascend by id: the inner passes' touches go in at their places.
    std::vector<FollowedTouch> merged;
    merged.reserve(list.size() + followedNow.size());
    auto a = list.cbegin();
    auto b = followedNow.cbegin();
    while (a != list.cend() || b != followedNow.cend()) {
        if (b == followedNow.cend() || (a != list.cend() && a->id < b->id)) {
            merged.push_back(*a++);
        } else {
            // On equal ids the inner pass wins, being the more recent. Merging 1, 4 with 2, 4
            // gives 1, 2, 4, with touch 4 taken from the inner pass.
            if (a != list.cend() && a->id == b->id) ++a;
            merged.push_back(*b++);
        }
    }
    list.swap(merged);
}

void Window::clearTrackedEvents() {
    // No on_exit without followed touches, so a second call in a row is silent. The script gets an
    // empty event set and a time step of 0.
    if (!trackedEvents.empty()) {
        InputEventSet none;
        onExit(none, 0);
    }
    trackedEvents.clear();
    // `dragging` is left alone, so a drag under way survives the clearing.
    hovered = false;
}

void Window::onEnter(InputEventSet& events, float dt) { callLuaCallback(on_enter, events, dt); }
void Window::onHover(InputEventSet& events, float dt) { callLuaCallback(on_hover, events, dt); }
void Window::onExit(InputEventSet& events, float dt) { callLuaCallback(on_exit, events, dt); }
void Window::onRelease(InputEventSet& events, float dt) { callLuaCallback(on_release, events, dt); }
void Window::onDrag(InputEventSet& events, const Vector2<float>& delta, float dt) {
    callLuaDragCallback(on_drag, events, delta, dt);
}
void Window::onDragEnd(InputEventSet& events, float dt) { callLuaCallback(on_drag_end, events, dt); }

namespace {

// The window by its most-derived bound class, writable and not owned; the set
// read-only and not owned, going stale with it.
void pushWindowAndEvents(lua_State* L, Window* window, const InputEventSet& events) {
    qvlb::pushObject(L, window, false, false);
    qvlb::pushObject(L, &events, false, true);
}

}  // namespace

bool Window::callLuaCallback(const qvlb::Function& function, InputEventSet& events, float dt) {
    // No callback counts as success, so false is left to a call that was made.
    if (function.empty()) return true;
    lua_State* L = function.L;
    function.push(L);
    pushWindowAndEvents(L, this, events);
    lua_pushnumber(L, dt);
    // The count has to match the pushes after the function: window, event set and time step.
    return function.pcall(3);
}

bool Window::callLuaDragCallback(const qvlb::Function& function, InputEventSet& events, const Vector2<float>& delta,
                                 float dt) {
    if (function.empty()) return true;
    lua_State* L = function.L;
    function.push(L);
    pushWindowAndEvents(L, this, events);
    qvlb::pushValue(L, delta, &qvlb::classRecord<Vector2<float>>);
    lua_pushnumber(L, dt);
    // Four arguments, with the delta between the event set and the time step.
    return function.pcall(4);
}

}  // namespace engine
