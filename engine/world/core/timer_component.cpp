#include "engine/world/core/timer_component.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/foundation/countdown.h"
#include "engine/lua/script_pass.h"
#include "engine/world/core/game_object.h"
#include "engine/world/core/world.h"

WORLD_CLASS_IMPL(engine::hydra::TimerComponent, engine::hydra::Component)

namespace engine::hydra {

namespace {

const bool s_registered =
    (setDefaultComponentTypeClass(DefaultComponentType::Timer, &TimerComponent::s_classInfo), true);

}  // namespace

uint32_t TimerComponent::addTrigger(float delay, Callback callback) {
    // Ids start at one so that zero can mean none, also after a wrap.
    if (++lastTriggerId == 0) lastTriggerId = 1;
    // A NaN fire time would never compare as due.
    if (std::isnan(delay)) delay = 0;
    const World* world = getWorld();
    const double now = world ? world->getGameTime() : 0.0;
    Trigger& trigger = triggers.emplace_back();
    trigger.callback = std::move(callback);
    trigger.fireTime = now + delay - (delay > 0 ? countdownSlack(delay) : 0.0);
    trigger.id = lastTriggerId;
    // The next step takes the timer up and schedules it from there.
    requestProcessing(0);
    return lastTriggerId;
}

uint32_t TimerComponent::addTrigger(float delay, const qvlb::Function& function) {
    Callback callback;
    callback.connect(function);
    return addTrigger(delay, std::move(callback));
}

uint32_t TimerComponent::addDestroyTrigger(float delay) {
    Callback callback;
    callback.connect([this] {
        if (GameObject* owner = getOwner()) owner->destroy();
    });
    return addTrigger(delay, std::move(callback));
}

bool TimerComponent::cancelTrigger(uint32_t id) {
    if (id == 0) return false;
    const auto byId = [id](const Trigger& t) { return t.id == id && !t.done; };
    if (const auto it = std::find_if(triggers.begin(), triggers.end(), byId); it != triggers.end()) {
        triggers.erase(it);
        return true;
    }
    // Taken up by the run in progress: the run sees the flag and skips it.
    if (const auto it = std::find_if(scratch.begin(), scratch.end(), byId); it != scratch.end()) {
        it->done = true;
        it->callback.clear();
        return true;
    }
    return false;
}

size_t TimerComponent::getPendingCount() const {
    const auto pending = [](const Trigger& t) { return !t.done; };
    return static_cast<size_t>(std::count_if(triggers.begin(), triggers.end(), pending) +
                               std::count_if(scratch.begin(), scratch.end(), pending));
}

void TimerComponent::process(float dt) {
    const World* world = getWorld();
    if (!world) return;
    const double now = world->getGameTime();
    // As an actor's actions: a callback that is stopped (past its deadline, or
    // failing for memory) ends the run there and drops every trigger, those added
    // meanwhile too.
    lua::ScriptPass pass([](void* timer) { static_cast<TimerComponent*>(timer)->triggers.clear(); }, this);
    // The run walks `scratch`; callbacks add to the emptied `triggers`.
    scratch.clear();
    scratch.swap(triggers);
    // Triggers not yet due move up to the front, in order. An entry moved away is
    // marked done, so a cancel finds only the live copy. The list never grows
    // during the walk, so `t` stays valid across a callback.
    size_t kept = 0;
    for (size_t i = 0; i < scratch.size(); ++i) {
        Trigger& t = scratch[i];
        if (t.done) continue;
        // Once the frame's script budget is spent, due triggers wait with the rest.
        if (now >= t.fireTime && !lua::ScriptPass::frameCut()) {
            t.done = true;
            t.callback.fire();
            t.callback.clear();
            if (pass.cut()) break;
            // Removed by the callback (its object destroyed, say): the rest goes with
            // the component.
            if (isRemoved()) return;
            continue;
        }
        if (kept != i) {
            scratch[kept] = std::move(t);
            t.done = true;
        }
        ++kept;
    }
    if (pass.cut()) {
        scratch.clear();
        triggers.clear();
        return;
    }
    // What remains: the kept triggers not cancelled since, then those added by the
    // callbacks; the next run at the earliest of their fire times.
    double next = std::numeric_limits<double>::infinity();
    size_t out = 0;
    for (size_t i = 0; i < kept; ++i) {
        if (scratch[i].done) continue;
        next = std::min(next, std::max(scratch[i].fireTime - now, 0.0));
        if (out != i) scratch[out] = std::move(scratch[i]);
        ++out;
    }
    scratch.erase(scratch.begin() + static_cast<std::ptrdiff_t>(out), scratch.end());
    for (Trigger& t : triggers) {
        next = std::min(next, t.fireTime - now);
        scratch.push_back(std::move(t));
    }
    triggers.clear();
    triggers.swap(scratch);
    if (!triggers.empty()) requestProcessing(static_cast<float>(next));
}

}  // namespace engine::hydra
