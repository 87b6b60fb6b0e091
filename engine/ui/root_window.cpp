#include "engine/ui/root_window.h"

#include <algorithm>
#include <cmath>

#include "engine/scene/camera.h"

ENGINE_CLASS_IMPL(engine::RootWindow, engine::Window)

namespace engine {

using input::InputEventSet;

void traverse(ActorVisitor& visitor, ActorBase* actor) {
    if (!actor) return;
    if (visitor.visit(actor)) {
        for (size_t i = 0; i < actor->getChildren().size(); ++i) traverse(visitor, actor->getChildren()[i]);
    }
    visitor.endVisit(actor);
}

bool CandidateVisitor::visit(ActorBase* actor) {
    // Windows under a plain actor are out of reach of input.
    Window* window = Window::fastCast(actor);
    if (!window || window->isDestroyed()) return false;
    // A window that follows a touch keeps getting it, hidden or not.
    if (window->hasTrackedEvents() || (!window->isHidden() && window->getReceiveInput()))
        candidates.push_back(window);
    return !window->blocks_input_to_children;
}

void RootWindow::initialize() {
    Window::initialize();
    allows_all_mouse_events = true;
    camera = ActorRef();
}

void RootWindow::setCamera(Camera* newCamera) { camera = ActorRef(newCamera); }

Camera* RootWindow::getCamera() const { return static_cast<Camera*>(camera.get()); }

void RootWindow::routeInputEvents(InputEventSet& events, float dt) {
    Camera* cam = getCamera();
    if (!cam) return;

    InputEventSet candidateEvents;
    for (auto it = events.begin(); it != events.end();) {
        input::TouchEvent* touch = input::TouchEvent::fastCast(*it);
        const input::MouseEvent* mouse = input::MouseEvent::fastCast(*it);
        if (!touch || (mouse && !allows_all_mouse_events && mouse->buttons != 0)) {
            ++it;
            continue;
        }
        candidateEvents.insert(candidateEvents.end(), touch);
        it = events.erase(it);
    }
    if (candidateEvents.empty()) return;

    // A call made from a callback of this one gets lists of its own.
    std::vector<Window*> ownCandidates;
    std::vector<Candidate> ownOrder;
    const bool nested = routing;
    std::vector<Window*>& candidates = nested ? ownCandidates : candidateScratch;
    std::vector<Candidate>& order = nested ? ownOrder : orderScratch;
    routing = true;
    candidates.clear();
    order.clear();
    CandidateVisitor visitor(candidates);
    traverse(visitor, this);

    // Front-most first; equal z in tree order, so every run gives one answer.
    for (size_t i = 0; i < candidates.size(); ++i) {
        // A z that is no number goes to the back rather than breaking the order.
        const float z = candidates[i]->getWorldLocation().z;
        order.push_back({std::isnan(z) ? -INFINITY : z, static_cast<uint32_t>(i), candidates[i]});
    }
    std::sort(order.begin(), order.end(), [](const Candidate& a, const Candidate& b) {
        return a.z != b.z ? a.z > b.z : a.order < b.order;
    });

    const Matrix4 matrix = ActorBase::getRelativeTransform(cam, this);
    for (const Candidate& c : order) c.window->processInputEvents(this, matrix, cam, candidateEvents, dt);

    routing = nested;
    for (input::InputEvent* event : candidateEvents) events.insert(event);
}

}  // namespace engine
