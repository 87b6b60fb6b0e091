/*
 * Ends a script's access to an event set and its events when the loan object is destroyed, working
 * from the event pointers copied at construction.
 */
#include "engine/scene/script_input.h"

#include "engine/lua/binding.h"

namespace engine {

ScriptInputLoan::ScriptInputLoan(input::InputEventSet& events) : set(&events), lent(events.begin(), events.end()) {}

ScriptInputLoan::ScriptInputLoan(input::TouchEventSet& events) : set(&events), lent(events.begin(), events.end()) {}

ScriptInputLoan::~ScriptInputLoan() {
    qvlb::expire(set);
    for (const input::InputEvent* event : lent) qvlb::expire(event);
}

void ScriptInputLoan::push(lua_State* L) const { qvlb::pushObject(L, set, false, false); }

}  // namespace engine
