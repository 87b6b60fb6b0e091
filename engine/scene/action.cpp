#include "engine/scene/action.h"

#include <algorithm>
#include <cmath>

#include "engine/foundation/log.h"
#include "engine/foundation/nesting.h"
#include "engine/lua/binding.h"
#include "engine/lua/script_pass.h"
#include "engine/scene/actor.h"
#include "engine/scene/engine.h"

ENGINE_CLASS_IMPL(engine::actions::Action, engine::class_base)
ENGINE_CLASS_IMPL(engine::actions::ContainerAction, engine::actions::Action)
ENGINE_CLASS_IMPL(engine::actions::SequenceAction, engine::actions::ContainerAction)
ENGINE_CLASS_IMPL(engine::actions::LoopAction, engine::actions::ContainerAction)
ENGINE_CLASS_IMPL(engine::actions::FiniteLoopAction, engine::actions::ContainerAction)
ENGINE_CLASS_IMPL(engine::actions::SplitAction, engine::actions::ContainerAction)
ENGINE_CLASS_IMPL(engine::actions::TimedAction, engine::actions::Action)
ENGINE_CLASS_IMPL(engine::actions::SleepAction, engine::actions::TimedAction)
ENGINE_CLASS_IMPL(engine::actions::DestroyAction, engine::actions::TimedAction)
ENGINE_CLASS_IMPL(engine::actions::LuaAction, engine::actions::TimedAction)
ENGINE_CLASS_IMPL(engine::actions::WaitFrameAction, engine::actions::Action)

static_assert(sizeof(engine::actions::SequenceAction) <= 96, "a field joined the containers' lines");

namespace engine::actions {

namespace {

// Records of action kinds that have no behaviour here but keep their place in the
// class tree.
constinit casting::class_info s_callbackAction{};
constinit casting::class_info s_voidCallbackAction{};
constinit casting::class_info s_trackActorAction{};
[[maybe_unused]] const bool s_placeholdersRegistered =
    (casting::registerClassInfo(s_callbackAction, TimedAction::s_classInfo, "engine::actions::CallbackAction", 0),
     casting::registerClassInfo(s_voidCallbackAction, TimedAction::s_classInfo, "engine::actions::VoidCallbackAction",
                                0),
     casting::registerClassInfo(s_trackActorAction, Action::s_classInfo, "engine::actions::TrackActorAction", 0), true);

constexpr const char* kTooDeep = "actions nest at most " ENGINE_MAX_NESTING_TEXT " levels deep";
constexpr const char* kOwnedElsewhere = "the action already belongs to another container or actor";

}  // namespace

// What the height rules of nesting.h read and write.
struct ActionTree {
    static uint16_t& height(Action& action) { return action.height; }
    static uint32_t& tallest(ContainerAction& container) { return container.tallest; }
    static ContainerAction* owner(const Action& action) { return action.owner; }
    template <class F>
    static void forEachChildHeight(const ContainerAction& container, F f) {
        for (const Action* child : container.children)
            if (child) f(child->height);
    }
};

void drive(Action& action, float dt) {
    if (!action.isStarted()) action.start();
    action.update(dt);
}

ContainerAction::~ContainerAction() {
    deleteChildren();
    for (Action* child : doomed) delete child;
}

void ContainerAction::deleteChildren() {
    Children gone;
    gone.swap(children);
    for (Action* child : gone) delete child;
}

void ContainerAction::setTarget(ActorBase* actor) {
    Action::setTarget(actor);
    for (Action* child : children)
        if (child) child->setTarget(actor);
}

void ContainerAction::start() {
    started = true;
    current = 0;
}

void ContainerAction::reset() {
    Action::reset();
    for (Action* child : children)
        if (child) child->reset();
}

void ContainerAction::clear() {
    if (updating) {
        // The walk up the stack still reads these; they go when it returns.
        doomed.insert(doomed.end(), children.begin(), children.end());
        children.clear();
        clearPending = true;
    } else {
        deleteChildren();
    }
    vacated = false;
    passed = 0;
    current = 0;
    nesting::emptied<ActionTree>(*this);
    reset();
}

void ContainerAction::letGo(size_t index) {
    Action* child = children[index];
    children[index] = nullptr;
    vacated = true;
    ++passed;
    nesting::childChanged<ActionTree>(this, child->height, nesting::kAbsent);
    delete child;
}

void ContainerAction::endUpdate() {
    if (--updating) return;
    if (vacated) {
        // Closes up the slots of the children let go of; the walk's position moves
        // back over those before it.
        vacated = false;
        current -= nesting::closeUpSlots(children, current);
    }
    if (!clearPending) return;
    clearPending = false;
    std::vector<Action*> gone;
    gone.swap(doomed);
    for (Action* child : gone) delete child;
}

void ContainerAction::markInLoop(Action* action) {
    // From a list: the tree may stand at the nesting bound.
    std::vector<Action*> pending{action};
    while (!pending.empty()) {
        Action* a = pending.back();
        pending.pop_back();
        a->inLoop = true;
        if (a->container)
            for (Action* child : static_cast<ContainerAction*>(a)->children)
                if (child && !child->inLoop) pending.push_back(child);
    }
}

const char* ContainerAction::refusalFor(const Action* action) const {
    if (!action) return "the action is null";
    if (action->owner == this) {
        if (std::find(children.begin(), children.end(), action) != children.end()) return nullptr;
        return "the action was cleared from this container and is being deleted";
    }
    if (action->owner) return kOwnedElsewhere;
    uint32_t depth = 0;
    for (const Action* a = this; a; a = a->owner, ++depth)
        if (a == action) return "a container cannot be added to itself or to a container inside it";
    // `depth` counts this container and those above it: the action goes one below.
    return depth + action->height > kMaxNesting ? kTooDeep : nullptr;
}

const char* ContainerAction::refusalForNewRoot(const Action* action) {
    if (!action) return nullptr;
    if (action->owner) return kOwnedElsewhere;
    return 1u + action->height > kMaxNesting ? kTooDeep : nullptr;
}

bool ContainerAction::addAction(Action* action) {
    if (const char* reason = refusalFor(action)) {
        dbg::print("ContainerAction::addAction - refused: %s", reason);
        return false;
    }
    if (action->owner == this) return true;
    action->owner = this;
    children.push_back(action);
    nesting::childChanged<ActionTree>(this, nesting::kAbsent, action->height);
    if (keepsChildren() && !action->inLoop) markInLoop(action);
    // A child added after the container received its target would have none and
    // do nothing: it runs on the container's actor like the others.
    if (target) action->setTarget(target);
    return true;
}

// Once the frame's script budget is spent, what a walk has not reached waits for the
// next frame.
bool ContainerAction::stopRequested() const {
    return clearPending || (target && target->isClearActionsRequested()) || lua::ScriptPass::frameCut();
}

void ContainerAction::runSequence(float dt) {
    // Children added during the pass wait for the next one: a zero-time action that
    // adds another would otherwise run without end inside one frame.
    const size_t end = children.size();
    while (current < end && current < children.size()) {
        if (stopRequested()) return;
        Action* child = children[current];
        drive(*child, dt);
        if (clearPending || !child->isFinished()) return;
        // Passed for good unless a loop runs this sequence again.
        if (!keepsChildren()) letGo(current);
        ++current;
    }
}

void SequenceAction::update(float dt) {
    beginUpdate();
    runSequence(dt);
    endUpdate();
}

void LoopAction::update(float dt) {
    beginUpdate();
    runSequence(dt);
    if (!clearPending && current == children.size()) {
        reset();
        start();
    }
    endUpdate();
}

void FiniteLoopAction::start() {
    ContainerAction::start();
    remainingPasses = passes;
}

void FiniteLoopAction::update(float dt) {
    if (isFinished()) return;
    beginUpdate();
    runSequence(dt);
    if (!clearPending && current == children.size()) {
        reset();
        started = true;
        current = 0;
        --remainingPasses;
    }
    endUpdate();
}

bool SplitAction::isFinished() const {
    // A child added during the last update has not run yet, though a timed one of
    // no duration already answers finished.
    for (const Action* child : children)
        if (child && (!child->isStarted() || !child->isFinished())) return false;
    return true;
}

void SplitAction::update(float dt) {
    beginUpdate();
    // Children added during the update wait for the next one.
    const size_t count = children.size();
    for (size_t i = 0; i < count && i < children.size(); ++i) {
        if (stopRequested()) break;
        Action* child = children[i];
        if (!child) continue;
        if (!child->isStarted()) {
            child->start();
            child->update(dt);
        } else if (!child->isFinished()) {
            child->update(dt);
        }
        // A finished child is skipped until a loop resets the split; outside loops
        // it never runs again.
        if (!keepsChildren() && !clearPending && child->isFinished()) letGo(i);
    }
    endUpdate();
}

TimedAction::TimedAction(float duration)
    : duration(std::isnan(duration) ? 0.0f : duration), remaining(this->duration) {}

void TimedAction::start() {
    started = true;
    remaining = duration;
}

void DestroyAction::update(float dt) {
    TimedAction::update(dt);
    if (target && isFinished()) target->destroy();
}

void LuaAction::update(float dt) {
    TimedAction::update(dt);
    if (!target || !isFinished()) return;
    if (!arguments.empty())
        callWithActor(function, target, arguments);
    else
        callWithActor(function, target);
}

void WaitFrameAction::setTarget(ActorBase* actor) {
    Action::setTarget(actor);
    engine = actor ? actor->getEngine() : nullptr;
}

bool WaitFrameAction::isFinished() const {
    if (engine) return engine->getFrameCount() >= endFrame;
    // The update of the starting frame counts as none.
    return updates > static_cast<uint32_t>(frames);
}

void WaitFrameAction::start() {
    started = true;
    // The target may have joined the engine's tree after it was given.
    if (!engine && target) engine = target->getEngine();
    endFrame = engine ? engine->getFrameCount() + static_cast<uint32_t>(frames) : 0;
    updates = 0;
}

void WaitFrameAction::update(float) {
    if (!engine) ++updates;
}

namespace {

bool callPushed(const qvlb::Function& function, ActorBase* actor, int (*pushMore)(lua_State*, const void*),
                const void* more) {
    lua_State* L = function.L;
    if (!L) return false;
    function.push(L);
    if (actor)
        qvlb::pushObject(L, actor, false, false);
    else
        lua_pushnil(L);
    const int extra = pushMore ? pushMore(L, more) : 0;
    return function.pcall(1 + extra);
}

}  // namespace

bool callWithActor(const qvlb::Function& function, ActorBase* actor) {
    return callPushed(function, actor, nullptr, nullptr);
}

bool callWithActor(const qvlb::Function& function, ActorBase* actor, float value) {
    return callPushed(
        function, actor,
        [](lua_State* L, const void* v) {
            lua_pushnumber(L, *static_cast<const float*>(v));
            return 1;
        },
        &value);
}

bool callWithActor(const qvlb::Function& function, ActorBase* actor, const qvlb::Table& table) {
    return callPushed(
        function, actor,
        [](lua_State* L, const void* t) {
            static_cast<const qvlb::Table*>(t)->push(L);
            return 1;
        },
        &table);
}

}  // namespace engine::actions
