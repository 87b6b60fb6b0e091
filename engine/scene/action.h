#pragma once
// Actions do something to one actor over time: wait, move, fade, destroy it, call
// a script. They form trees: containers own their children and run them one after
// another (sequences), over and over (loops, counted loops) or side by side
// (splits). An actor runs its actions from a list of root sequences; every frame it
// updates the last one.
//
// Every runner drives a child the same way: start it when it has not started, update
// it, then ask whether it has finished. A finished child is left alone until its
// runner restarts (loops reset their children, which makes each start again). Only
// loops restart: a container that lies in no loop deletes a child once it has run
// it to its end (a sequence once it moves past it, a split once it finished), so an
// action that adds another when it ends costs the same memory however long it goes
// on. The count of actions a container answers still counts those, until a clear.
//
// An action has one owner at a time, a container (an actor's root included); adding
// it to a second one, or a container to itself or to a container inside it, is
// refused, so nothing is ever deleted twice. So is an add that would put an action
// more than kMaxNesting containers below its tree's root: updates, resets and
// deletions recurse once per level. Clearing a container while it is being
// updated (a script action clearing its own sequence) takes effect when that update
// returns. Whatever is added to a container while it runs waits for its next
// update, so a chain of zero-time actions that add one another advances one link a
// frame, while a sequence built beforehand still runs through in one update.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/foundation/class_info.h"
#include "engine/foundation/countdown.h"
#include "engine/lua/ref.h"
#include "engine/scene/scene_pool.h"

namespace engine {

class ActorBase;
class Engine;

namespace actions {

class ContainerAction;

class Action : public class_base {
    ENGINE_CLASS(Action)
public:
    Action() = default;
    ~Action() override = default;
    Action(const Action&) = delete;
    Action& operator=(const Action&) = delete;

    // Actions made with new come from the scene's pool, beside the actors they run on.
    static void* operator new(size_t bytes);
    static void operator delete(void* block, size_t bytes) noexcept;

    virtual void setTarget(ActorBase* actor) { target = actor; }
    virtual bool isFinished() const = 0;
    // Begins a run: sets `started` and captures what the run needs.
    virtual void start() = 0;
    virtual void update(float dt) = 0;
    // The next run begins with start again.
    virtual void reset() { started = false; }
    // Containers only: deletes the children.
    virtual void clear() {}

    ActorBase* getTarget() const { return target; }
    bool isStarted() const { return started; }
    // The container that owns this action; null while nobody (or a script) does.
    ContainerAction* getOwner() const { return owner; }
    // Null for an action that holds no children.
    const ContainerAction* asContainer() const;
    // Whether a loop holds it, at any depth: it may run again after it finished.
    bool mayRunAgain() const { return inLoop; }
    // The most levels anything it holds now lies below it (nesting.h).
    uint32_t getHeight() const { return height; }

protected:
    ActorBase* target = nullptr;
    bool started = false;
    // Set by containers, so a walk that loads the running path ahead of its update
    // can tell them without a class lookup.
    bool container = false;
    // Set by the loops: they run their children again.
    bool loops = false;

private:
    friend class ContainerAction;
    friend struct ActionTree;
    bool inLoop = false;
    // The most levels any action lies below this one now (nesting.h).
    uint16_t height = 0;
    ContainerAction* owner = nullptr;
};

// Starts the action when it has not started, then updates it.
void drive(Action& action, float dt);

class ContainerAction : public Action {
    ENGINE_CLASS(ContainerAction)
public:
    ContainerAction() { container = true; }
    // Deletes the children.
    ~ContainerAction() override;

    // Passes the target to every child held now.
    void setTarget(ActorBase* actor) override;
    bool isFinished() const override { return true; }
    void start() override;
    void update(float) override {}
    void reset() override;
    // Deferred to the end of the running update when called from inside it.
    void clear() override;

    // Why addAction would refuse `action`; null when it would take it (an action it
    // already holds included: that changes nothing).
    const char* refusalFor(const Action* action) const;
    // The same for a root that an actor is about to make for `action`.
    static const char* refusalForNewRoot(const Action* action);
    // Takes the action over unless refused (then answers false and the caller still
    // owns it). A container that already has a target gives it to the new child.
    bool addAction(Action* action);
    // The actions added since the last clear, those run and deleted included.
    size_t getNumActions() const { return children.size() + passed; }
    using Children = scene_pool::Vector<Action*>;
    // Those it holds now (outside its own update, none null).
    const Children& getChildren() const { return children; }
    // Where the child a sequence or loop runs next is stored; null past the end.
    Action* const* nextChildSlot() const { return current < children.size() ? children.data() + current : nullptr; }

protected:
    // Whether the target's clear request stops the walk over the children.
    bool stopRequested() const;
    // The walk of a sequence: steps the current child on as children finish, over
    // the children the container held when the walk began.
    void runSequence(float dt);
    // Around every update that walks the children.
    void beginUpdate() { ++updating; }
    void endUpdate();
    // Whether it runs its children again: the loops and whatever a loop holds.
    bool keepsChildren() const { return loops || inLoop; }
    // Deletes the child at `index`, which ran to its end and will not run again,
    // during the update; its slot is closed up when the update returns.
    void letGo(size_t index);

    Children children;
    uint32_t current = 0;
    // A clear came during the running update.
    bool clearPending = false;
    // The running update let go of a child: its slot holds null until the update returns.
    bool vacated = false;

private:
    friend struct ActionTree;
    void deleteChildren();
    // Marks `action` and everything it holds as held by a loop.
    static void markInLoop(Action* action);

    // Narrow, so that with the fields above it every update reads the container's
    // first 64 bytes only.
    uint16_t updating = 0;
    // The children whose height is one less than this container's (nesting.h).
    uint32_t tallest = 0;
    // Children deleted since the last clear after they ran to their end. (Beside
    // `tallest`, where the container has room: it stays 96 bytes.)
    uint32_t passed = 0;
    // Children cleared during an update, deleted when it returns.
    std::vector<Action*> doomed;
};

inline const ContainerAction* Action::asContainer() const {
    return container ? static_cast<const ContainerAction*>(this) : nullptr;
}

class SequenceAction : public ContainerAction {
    ENGINE_CLASS(SequenceAction)
public:
    SequenceAction() = default;
    bool isFinished() const override { return current >= children.size(); }
    void update(float dt) override;
};

class LoopAction : public ContainerAction {
    ENGINE_CLASS(LoopAction)
public:
    LoopAction() { loops = true; }
    bool isFinished() const override { return false; }
    void update(float dt) override;
};

class FiniteLoopAction : public ContainerAction {
    ENGINE_CLASS(FiniteLoopAction)
public:
    explicit FiniteLoopAction(int32_t passes) : passes(passes), remainingPasses(passes) { loops = true; }
    bool isFinished() const override { return remainingPasses < 1; }
    void start() override;
    void update(float dt) override;

private:
    int32_t passes;
    int32_t remainingPasses;
};

class SplitAction : public ContainerAction {
    ENGINE_CLASS(SplitAction)
public:
    SplitAction() = default;
    bool isFinished() const override;
    void update(float dt) override;
};

// Counts its duration down in double precision and is finished once what is left
// is within the rounding of the single-precision duration and steps (countdown.h),
// so a duration of n steps ends on the n-th.
class TimedAction : public Action {
    ENGINE_CLASS(TimedAction)
public:
    // A duration that is not a number finishes at the first update; an infinite one
    // never does.
    explicit TimedAction(float duration);
    bool isFinished() const override { return remaining <= countdownSlack(duration); }
    void start() override;
    void update(float dt) override { remaining -= dt; }

    float getDuration() const { return duration; }
    float getRemaining() const { return static_cast<float>(remaining); }

protected:
    float duration;
    double remaining;
};

class SleepAction : public TimedAction {
    ENGINE_CLASS(SleepAction)
public:
    explicit SleepAction(float duration) : TimedAction(duration) {}
};

// Destroys its target when the delay runs out.
class DestroyAction : public TimedAction {
    ENGINE_CLASS(DestroyAction)
public:
    explicit DestroyAction(float delay) : TimedAction(delay) {}
    void update(float dt) override;
};

// Calls a script function with its target (and an argument table) when the delay
// runs out, once per run.
class LuaAction : public TimedAction {
    ENGINE_CLASS(LuaAction)
public:
    LuaAction(float delay, qvlb::Function function) : TimedAction(delay), function(std::move(function)) {}
    LuaAction(float delay, qvlb::Function function, qvlb::Table arguments)
        : TimedAction(delay), function(std::move(function)), arguments(std::move(arguments)) {}
    void update(float dt) override;

private:
    qvlb::Function function;
    qvlb::Table arguments;
};

// Waits a number of engine frames. Without an engine above its target it counts its
// own updates instead, one per frame.
class WaitFrameAction : public Action {
    ENGINE_CLASS(WaitFrameAction)
public:
    WaitFrameAction() = default;
    explicit WaitFrameAction(int32_t frames) : frames(frames < 1 ? 1 : frames) {}
    void setTarget(ActorBase* actor) override;
    bool isFinished() const override;
    void start() override;
    void update(float dt) override;

private:
    Engine* engine = nullptr;
    uint32_t endFrame = 0;
    int32_t frames = 1;
    uint32_t updates = 0;
};

// The script calls of actions: the function with the actor (as its most derived
// bound class, not owned; nil for null) and the value or table when given. Errors
// are reported and skipped; the answer says whether the call succeeded. A function
// without a state calls nothing.
bool callWithActor(const qvlb::Function& function, ActorBase* actor);
bool callWithActor(const qvlb::Function& function, ActorBase* actor, float value);
bool callWithActor(const qvlb::Function& function, ActorBase* actor, const qvlb::Table& table);

}  // namespace actions
}  // namespace engine
