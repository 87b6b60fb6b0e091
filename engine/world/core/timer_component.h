#pragma once
// A component that fires callbacks at game times. Each trigger holds a callback (a
// script function or a native one), its fire time in game seconds and an id unique
// within the timer. The timer asks the world's processing queue for the next step
// when a trigger is added and for the earliest pending fire time after each run, so
// it costs nothing while it has no triggers; callbacks run inside the fixed step,
// between stages 94 and 95. A trigger fires once, at the first step whose game time
// is at or past its fire time, in the order the triggers were added. Fire times are
// kept in double precision and a delay of a whole number of steps is reached on its
// last step, whatever the rounding of the single-precision delay and steps.
//
// A callback may add triggers (they fire from the next step on, never in the same
// run), cancel any trigger (a cancelled one never fires, even one already taken up
// by the run in progress), or destroy the timer's object (the run stops at once). A
// failing script callback is reported and the other triggers still fire.

#include <cstdint>
#include <vector>

#include "engine/effects/callback_signal.h"
#include "engine/lua/ref.h"
#include "engine/lua/script_pass.h"
#include "engine/world/core/component.h"

namespace engine::hydra {

class TimerComponent : public Component {
    ENGINE_CLASS(TimerComponent)
public:
    using Callback = TypedCallbackSignal<void()>;

    // Fires the due triggers in order and asks for the next run. The run is a
    // lua::ScriptPass: a callback of it that is stopped drops every trigger; once
    // the frame's script budget is spent, the triggers wait for the next step.
    void process(float dt) override;

    // The new trigger's id (1, 2, 3 ... per timer). It fires `delay` seconds of game
    // time from now; a negative or NaN delay fires at the next step.
    uint32_t addTrigger(float delay, Callback callback);
    uint32_t addTrigger(float delay, const qvlb::Function& function);
    // A trigger that destroys the timer's object (the owner at firing time).
    uint32_t addDestroyTrigger(float delay);
    // Releases the pending trigger of that id; false when there is none (0, an id
    // that fired or was cancelled, or one this timer never gave).
    bool cancelTrigger(uint32_t id);

    // Triggers not yet fired or cancelled.
    size_t getPendingCount() const;
    uint32_t getLastTriggerId() const { return lastTriggerId; }

private:
    struct Trigger {
        Callback callback;
        // Game seconds, less the rounding the delay may carry (countdown.h).
        double fireTime = 0;
        uint32_t id = 0;
        // Fired, cancelled, or moved away: skipped and dropped.
        bool done = false;
    };

    uint32_t lastTriggerId = 0;
    // Pending, in the order they were added.
    std::vector<Trigger> triggers;
    // The run in progress works on this list while callbacks add to `triggers`.
    std::vector<Trigger> scratch;
};

}  // namespace engine::hydra
