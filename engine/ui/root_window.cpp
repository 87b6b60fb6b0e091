#include "engine/ui/root_window.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/scene/camera.h"
#include "engine/scene/game.h"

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
    return admit(actor, [actor] { return actor->isHidden(); });
}

template <class IsHidden>
bool CandidateVisitor::admit(ActorBase* actor, IsHidden isHidden) {
    // Windows under a plain actor are out of reach of input.
    Window* window = Window::fastCast(actor);
    if (!window || window->isDestroyed()) return false;
    // A window that follows a touch keeps getting it, hidden or not.
    if (window->hasTrackedEvents() || (!isHidden() && window->getReceiveInput())) candidates.push_back(window);
    return !window->blocks_input_to_children;
}

bool CameraPoints::prepare(const Camera* cam) {
    const OrthographicCamera* ortho = OrthographicCamera::exactCastConst(cam);
    if (!ortho || ortho->hasRotation()) return false;
    const float now[10] = {ortho->getWorldSize().x,      ortho->getWorldSize().y,    ortho->getZoomFactor(),
                           ortho->getScreenSize().x,     ortho->getScreenSize().y,   ortho->getViewportOffset().x,
                           ortho->getViewportOffset().y, ortho->getViewportSize().x, ortho->getViewportSize().y,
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

namespace {

// Collects the candidates and, for each, its offset from the root of the walk.
class RoutingVisitor : public CandidateVisitor {
public:
    RoutingVisitor(RootWindow* root, RootWindow::RoutingLists& lists)
        : CandidateVisitor(lists.candidates),
          offsets(lists.offsets),
          path(lists.path),
          hiddenBelow(lists.hiddenBelow),
          rootChainZ(lists.rootChainZ) {
        path.clear();
        hiddenBelow.clear();
        rootChainZ.clear();
        for (const ActorBase* a = root->getParent(); a && !aboveRootHidden; a = a->getParent())
            aboveRootHidden = a->getHiddenRecursive();
        // World z follows the walk only below a game, through translations alone.
        const ActorBase* game = root->findGame();
        worldKnown = game != nullptr && root->getParent() != nullptr;
        for (const ActorBase* a = root->getParent(); worldKnown && a != game; a = a->getParent()) {
            if (!a || a->hasRotation() || a->hasScale())
                worldKnown = false;
            else
                rootChainZ.push_back(a->getLocation().z);
        }
    }

    bool visit(ActorBase* actor) override {
        path.push_back(actor);
        // What isHidden answers, from the flags on the way down instead of a climb.
        hiddenBelow.push_back((hiddenBelow.empty() ? aboveRootHidden : hiddenBelow.back()) ||
                              actor->getHiddenRecursive());
        const size_t before = candidates.size();
        const bool descend = admit(actor, [&] { return actor->getHidden() || hiddenBelow.back(); });
        if (candidates.size() != before) offsets.push_back(offset());
        return descend;
    }
    void endVisit(ActorBase*) override {
        path.pop_back();
        hiddenBelow.pop_back();
    }

private:
    // From the actor up to, not including, the root: the order of the scene's sum.
    RootWindow::RouteOffset offset() const {
        RootWindow::RouteOffset result;
        for (size_t i = path.size(); i-- > 1;) {
            const ActorBase* actor = path[i];
            if (actor->hasRotation() || actor->hasScale()) {
                result.plain = false;
                break;
            }
            const Vector3<float>& location = actor->getLocation();
            result.sum.x += location.x;
            result.sum.y += location.y;
            result.sum.z += location.z;
        }
        // The world location: the parents' translations from the nearest up, applied
        // to the location as the scene's point transform does, to the bit.
        result.worldKnown = worldKnown;
        float z = 0;
        for (size_t i = path.size() - 1; result.worldKnown && i-- > 0;) {
            const ActorBase* actor = path[i];
            if (actor->hasRotation() || actor->hasScale() || (i > 0 && Game::fastCastConst(actor)))
                result.worldKnown = false;
            else
                z += actor->getLocation().z;
        }
        for (size_t i = 0; result.worldKnown && i < rootChainZ.size(); ++i) z += rootChainZ[i];
        if (result.worldKnown) {
            const Vector3<float>& l = path.back()->getLocation();
            result.worldZ = 0.0f * l.x + 0.0f * l.y + 1.0f * l.z + z * 1.0f;
        }
        return result;
    }

    std::vector<RootWindow::RouteOffset>& offsets;
    std::vector<ActorBase*>& path;
    // Whether hidden_recursive is set on each actor of the path or above it.
    std::vector<bool>& hiddenBelow;
    std::vector<float>& rootChainZ;
    bool aboveRootHidden = false;
    bool worldKnown = false;
};

}  // namespace

void RootWindow::orderCandidates(RoutingLists& lists) {
    // Front-most first; equal z in tree order, so every run gives one answer. One
    // integer key per candidate: the z's bits made to sort downwards, then the
    // index in tree order.
    const size_t count = lists.candidates.size();
    lists.keys.clear();
    for (size_t i = 0; i < count; ++i) {
        // A z that is no number goes to the back rather than breaking the order;
        // -0 ties with 0.
        const RouteOffset& offset = lists.offsets[i];
        float z = offset.worldKnown ? offset.worldZ : lists.candidates[i]->getWorldLocation().z;
        z = std::isnan(z) ? -INFINITY : z + 0.0f;
        uint32_t bits;
        std::memcpy(&bits, &z, sizeof bits);
        const uint32_t ascending = (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
        lists.keys.push_back(uint64_t(~ascending) << 32 | uint64_t(i));
    }
    if (lists.order.size() == count) {
        bool sorted = true;
        for (size_t i = 1; i < count && sorted; ++i)
            sorted = lists.keys[lists.order[i - 1]] < lists.keys[lists.order[i]];
        if (sorted) return;
    }
    std::sort(lists.keys.begin(), lists.keys.end());
    lists.order.clear();
    for (const uint64_t key : lists.keys) lists.order.push_back(static_cast<uint32_t>(key & 0xffffffffu));
}

void RootWindow::collectStartPoints(Camera* cam, const InputEventSet& events, std::vector<Vector3<float>>& out) {
    out.clear();
    CameraPoints* cached = cameraPoints(cam);
    for (const input::InputEvent* event : events) {
        const input::TouchEvent* touch = input::TouchEvent::fastCastConst(event);
        if (!touch || touch->type != input::TouchEvent::TouchStart) continue;
        out.push_back(cached ? cached->get(touch->location) : cam->screenToCamera(touch->location));
    }
}

Matrix4 RootWindow::windowMatrix(Window* window, const Matrix4& cameraToRoot, const RouteOffset* offset) {
    if (window == this) return cameraToRoot;
    Matrix4 result;
    if (offset && offset->plain) {
        // The relative transform of a chain of translations is the identity with the
        // negated sum in its last column. The hit test reads the first two rows:
        // they are worked out term by term as Matrix4::multiply does, zeros
        // included, so they come out the same to the bit.
        const float* b = cameraToRoot.m;
        const float tx = 0.0f - offset->sum.x;
        const float ty = 0.0f - offset->sum.y;
        for (int j = 0; j < 4; ++j) {
            result.m[j] = 1.0f * b[j] + 0.0f * b[4 + j] + 0.0f * b[8 + j] + tx * b[12 + j];
            result.m[4 + j] = 0.0f * b[j] + 1.0f * b[4 + j] + 0.0f * b[8 + j] + ty * b[12 + j];
        }
        return result;
    }
    Matrix4::multiply(result, ActorBase::getRelativeTransform(this, window), cameraToRoot);
    return result;
}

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
    RoutingLists own;
    const bool nested = routing;
    RoutingLists& lists = nested ? own : scratch;
    routing = true;
    lists.candidates.clear();
    lists.offsets.clear();
    RoutingVisitor visitor(this, lists);
    traverse(visitor, this);
    orderCandidates(lists);

    const Matrix4 matrix = ActorBase::getRelativeTransform(cam, this);
    collectStartPoints(cam, candidateEvents, lists.startPoints);
    // Until a pass runs nothing has moved since the walk, and the walk's offsets
    // give each window's matrix without climbing the tree again.
    bool untouched = true;
    for (const uint32_t index : lists.order) {
        Window* window = lists.candidates[index];
        if (!window->hasOwnInputPass() && !window->hasTrackedEvents() && !window->isHovered() &&
            !window->isDragging()) {
            if (lists.startPoints.empty()) continue;
            const Matrix4 hitMatrix = windowMatrix(window, matrix, untouched ? &lists.offsets[index] : nullptr);
            if (!window->containsAny(hitMatrix, lists.startPoints.data(), lists.startPoints.size())) continue;
        }
        window->processInputEvents(this, matrix, cam, candidateEvents, dt);
        // The pass may have claimed touches and run scripts that move windows or
        // change the camera.
        untouched = false;
        collectStartPoints(cam, candidateEvents, lists.startPoints);
    }

    routing = nested;
    while (!candidateEvents.empty()) events.insert(candidateEvents.extract(candidateEvents.begin()));
}

}  // namespace engine
