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

#include <cstdint>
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

private:
    std::vector<Window*>& candidates;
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

private:
    bool allows_all_mouse_events = false;
    ActorRef camera;
    // Kept for their capacity; a routing call made from inside another uses its own.
    std::vector<Window*> candidateScratch;
    // Sort keys: depth, then the index into the candidates.
    std::vector<uint64_t> orderScratch;
    bool routing = false;
};

}  // namespace engine
