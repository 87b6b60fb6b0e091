#pragma once
// Input lent to scripts. An event set handed to a script callback, the iterators
// made over it and the events read from it are valid for that one call: the set
// is a copy made for the dispatch, and the events live on in the engine's pending
// set from frame to frame, so a script that keeps them would read freed memory or
// events that have moved on. When the loan ends, everything the script kept of
// them raises "attempt to use a destroyed ..." instead; the next dispatch hands
// out fresh handles to the same events, whose "lua" tables stay attached.

#include <lua.hpp>

#include <vector>

#include "engine/scene/input_event.h"

namespace engine {

class ScriptInputLoan {
public:
    // Takes note of the events in the set now: those a script erases are
    // expired with the rest.
    explicit ScriptInputLoan(input::InputEventSet& events);
    explicit ScriptInputLoan(input::TouchEventSet& events);
    ~ScriptInputLoan();
    ScriptInputLoan(const ScriptInputLoan&) = delete;
    ScriptInputLoan& operator=(const ScriptInputLoan&) = delete;

    // Pushes the set, writable and not owned, as its script class.
    void push(lua_State* L) const;

private:
    class_base* set;
    std::vector<const input::InputEvent*> lent;
};

}  // namespace engine
