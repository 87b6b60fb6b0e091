#pragma once
// The root window tops a window tree. It holds the camera through which the tree is
// seen (the UI camera) and routes input into the tree: once per frame its owner
// hands it the pending events; it collects the windows that may take input
// (visible and receiving, or still following a touch, and not under a plain actor
// or a window that blocks its children), orders them front to back by world z (tree
// order among equals) and gives each its input pass. Each touch is claimed by at
// most one window; what no window takes goes back to the caller.
//
// The candidate list holds plain pointers for the whole call: a window destroyed by
// an earlier candidate's callback stays allocated until the end of the frame and is
// still called in the same pass; windows spawned by a callback wait for the next
// call.

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/scene/actor.h"
#include "engine/ui/window.h"

namespace engine {

class Camera;

class ActorVisitor {
public:
    virtual ~ActorVisitor() = default;
    // True: walk this actor's children too.
    virtual bool visit(ActorBase* actor) = 0;
    // After the children.
    virtual void endVisit(ActorBase* actor) {}
};

// Depth-first pre-order; a null actor is skipped. Children are walked by index,
// reading the list's length again after every child.
void traverse(ActorVisitor& visitor, ActorBase* actor);

// Collects the windows that may take input, in tree order.
class CandidateVisitor : public ActorVisitor {
public:
    explicit CandidateVisitor(std::vector<Window*>& candidates) : candidates(candidates) {}
    bool visit(ActorBase* actor) override;

protected:
    // The rule, with `isHidden` answering the actor's isHidden.
    template <class IsHidden>
    bool admit(ActorBase* actor, IsHidden isHidden);

    std::vector<Window*>& candidates;
};

// Touch locations in a camera's space, for the windows' hit tests. An unrotated
// orthographic camera's answer depends on nothing but the location and the settings
// kept here, so each location is converted once while they stay the same; a
// callback that changes the camera between windows is seen at the next window.
class CameraPoints {
public:
    // Ready to answer for `camera`; false when its answers cannot be kept.
    bool prepare(const Camera* camera);
    // What the prepared camera's screenToCamera gives for `screen`. Windows ask in
    // the same order, so the entry after the last one found is tried first,
    // wrapping round.
    Vector3<float> get(const Vector2<float>& screen) {
        if (next >= entries.size()) next = 0;
        if (next < entries.size() && std::memcmp(&entries[next].screen, &screen, sizeof screen) == 0)
            return entries[next++].point;
        return find(screen);
    }

private:
    struct Entry {
        Vector2<float> screen;
        Vector3<float> point;
    };
    Vector3<float> find(const Vector2<float>& screen);

    size_t next = 0;
    const Camera* camera = nullptr;
    // The settings' bits: equal bits give equal answers, NaN and -0 included.
    std::array<uint32_t, 10> settings{};
    // Kept for its capacity.
    std::vector<Entry> entries;
};

class RootWindow : public Window {
    ENGINE_CLASS(RootWindow)
public:
    // The window's, then all mouse events allowed and no camera.
    void initialize() override;

    // Takes out of `events` every touch a window of this tree claims or follows.
    // Without a camera nothing is routed.
    void routeInputEvents(input::InputEventSet& events, float dt);

    // Not owned: reads null once the camera is deleted.
    void setCamera(Camera* newCamera);
    Camera* getCamera() const;
    void setAllowsAllMouseEvents(bool on) { allows_all_mouse_events = on; }
    bool getAllowsAllMouseEvents() const { return allows_all_mouse_events; }
    // For the windows' input passes: null when `camera`'s answers cannot be kept.
    CameraPoints* cameraPoints(const Camera* camera) { return points.prepare(camera) ? &points : nullptr; }

    // A candidate's place under the root window: the sum of the locations from it up
    // to the root, added in the order the scene's relative transform adds them, so
    // the matrix made from it is that transform's to the bit. Not `plain` when a
    // rotation or a scale is on the way.
    // `worldZ` is the candidate's world z as the scene works it out, when
    // `worldKnown`.
    struct RouteOffset {
        Vector3<float> sum;
        bool plain = true;
        bool worldKnown = false;
        float worldZ = 0;
    };
    // The lists of one routing call.
    struct RoutingLists {
        std::vector<Window*> candidates;
        std::vector<RouteOffset> offsets;
        // Sort keys: depth, then the index into the candidates.
        std::vector<uint64_t> keys;
        // Candidate indices front-most first. The last call's order is tried
        // first: the keys are distinct, so an order that sorts them is the order.
        std::vector<uint32_t> order;
        std::vector<ActorBase*> path;
        std::vector<bool> hiddenBelow;
        // The z of each actor from the root's parent up to, not including, its game.
        std::vector<float> rootChainZ;
        // Camera-space points of the starting touches still unclaimed.
        std::vector<Vector3<float>> startPoints;
    };

private:
    void orderCandidates(RoutingLists& lists);
    void collectStartPoints(Camera* cam, const input::InputEventSet& events, std::vector<Vector3<float>>& out);
    // Camera space to `window`'s, as Window::processInputEvents makes it; with a
    // plain offset only the two rows a hit test reads.
    Matrix4 windowMatrix(Window* window, const Matrix4& cameraToRoot, const RouteOffset* offset);

    bool allows_all_mouse_events = false;
    ActorRef camera;
    // Kept for their capacity; a routing call made from inside another uses its own.
    RoutingLists scratch;
    bool routing = false;
    CameraPoints points;
};

}  // namespace engine
