#include "engine/ui/root_window.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

bool CameraPoints::prepare(const Camera* cam) {
    const OrthographicCamera* ortho = OrthographicCamera::exactCastConst(cam);
    if (!ortho || ortho->hasRotation()) return false;
    const float now[10] = {ortho->getWorldSize().x,      ortho->getWorldSize().y,      ortho->getZoomFactor(),
                           ortho->getScreenSize().x,     ortho->getScreenSize().y,     ortho->getViewportOffset().x,
                           ortho->getViewportOffset().y, ortho->getViewportSize().x,   ortho->getViewportSize().y,
                           ortho->getClippingPlanes().x};
    std::array<uint32_t, 10> bits;
    std::memcpy(bits.data(), now, sizeof now);
    if (cam != camera || bits != settings) {
        camera = cam;
        settings = bits;
        entries.clear();
        next = 0;
    }
    return true;
}

Vector3<float> CameraPoints::find(const Vector2<float>& screen) {
    for (size_t i = 0; i < entries.size(); ++i)
        if (std::memcmp(&entries[i].screen, &screen, sizeof screen) == 0) {
            next = i + 1;
            return entries[i].point;
        }
    // Bounded, so the search stays short when locations keep changing.
    if (entries.size() >= 64) entries.clear();
    entries.push_back({screen, camera->screenToCamera(screen)});
    next = entries.size();
    return entries.back().point;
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
        // Moved node and all: routing allocates nothing per event.
        candidateEvents.insert(candidateEvents.end(), events.extract(it++));
    }
    if (candidateEvents.empty()) return;

    // A call made from a callback of this one gets lists of its own.
    std::vector<Window*> ownCandidates;
    std::vector<uint64_t> ownOrder;
    const bool nested = routing;
    std::vector<Window*>& candidates = nested ? ownCandidates : candidateScratch;
    std::vector<uint64_t>& order = nested ? ownOrder : orderScratch;
    routing = true;
    candidates.clear();
    order.clear();
    CandidateVisitor visitor(candidates);
    traverse(visitor, this);

    // Front-most first; equal z in tree order, so every run gives one answer. One
    // integer key per candidate: the z's bits made to sort downwards, then the
    // index in tree order.
    for (size_t i = 0; i < candidates.size(); ++i) {
        // A z that is no number goes to the back rather than breaking the order;
        // -0 ties with 0.
        float z = candidates[i]->getWorldLocation().z;
        z = std::isnan(z) ? -INFINITY : z + 0.0f;
        uint32_t bits;
        std::memcpy(&bits, &z, sizeof bits);
        const uint32_t ascending = (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
        order.push_back(uint64_t(~ascending) << 32 | uint64_t(i));
    }
    std::sort(order.begin(), order.end());

    const Matrix4 matrix = ActorBase::getRelativeTransform(cam, this);
    for (const uint64_t key : order)
        candidates[key & 0xffffffffu]->processInputEvents(this, matrix, cam, candidateEvents, dt);

    routing = nested;
    while (!candidateEvents.empty()) events.insert(candidateEvents.extract(candidateEvents.begin()));
}

}  // namespace engine
