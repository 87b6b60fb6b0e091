/*
 * Routes input through a root window first, then hands what is left to the game's own dispatch.
 * The single-touch variant filters the incoming set into a member set, runs that same path on it,
 * then compares the two sets to decide whether siblings still see the touch.
 */
#include "engine/ui/window_game.h"

#include <algorithm>

ENGINE_CLASS_IMPL(engine::WindowGame, engine::Game)
ENGINE_CLASS_IMPL(engine::SingleTouchWindowGame, engine::WindowGame)
ENGINE_CLASS_IMPL(engine::BasicGame, engine::WindowGame)

namespace engine {

using input::InputEvent;
using input::InputEventSet;
using input::TouchEvent;

void WindowGame::created() {
    // A game at the deepest nesting has no room for its window.
    if (auto* root = ActorBase::spawnOrDelete(this, new RootWindow)) window = ActorRef(root);
    Game::created();
}

void WindowGame::onInputEvents(InputEventSet& events, float dt) {
    if (isDestroyed() || events.empty()) return;
    if (RootWindow* root = getWindow()) root->routeInputEvents(events, dt * getDeltaTimeFactor());
    Game::onInputEvents(events, dt);
}

void SingleTouchWindowGame::initialize() {
    WindowGame::initialize();
    trackedTouchId = 0;
}

void SingleTouchWindowGame::onInputEvents(InputEventSet& events, float dt) {
    localEvents.clear();
    TouchEvent* tracked = nullptr;
    if (trackedTouchId != 0) {
        auto it =
            std::find_if(events.begin(), events.end(), [this](const InputEvent* e) { return e->id == trackedTouchId; });
        tracked = it != events.end() ? TouchEvent::fastCast(*it) : nullptr;
        // Forgetting a vanished touch here lets the loop below adopt a new one in the same
        // dispatch: following 7, a set with only a start of 9 ends up following 9.
        if (!tracked) trackedTouchId = 0;
    }
    for (InputEvent* event : events) {
        TouchEvent* touch = TouchEvent::fastCast(event);
        if (!touch) {
            localEvents.insert(localEvents.end(), event);
            continue;
        }
        if (!tracked && touch->type == TouchEvent::TouchStart) {
            tracked = touch;
            trackedTouchId = touch->id;
            // Later events wait for the next dispatch.
            break;
        }
    }
    if (tracked) localEvents.insert(tracked);

    WindowGame::onInputEvents(localEvents, dt);

    if (!tracked) return;
    // Only a start can be handed back; later events of a followed touch are erased below even if
    // unused. Non-touch events taken from the local set stay in the incoming one.
    if (tracked->type == TouchEvent::TouchStart && localEvents.count(tracked)) {
        // Nobody here wanted it: it stays for the sibling games.
        trackedTouchId = 0;
        return;
    }
    events.erase(tracked);
    if (tracked->type == TouchEvent::TouchEnd || tracked->type == TouchEvent::TouchCancelled) trackedTouchId = 0;
}

void BasicGame::created() {
    if (auto* actor = ActorBase::spawnOrDelete(this, new ActorBase)) scene = ActorRef(actor);
    WindowGame::created();
}

}  // namespace engine
