#pragma once
// Timed actions that end by calling the script: LuaAction calls a function with
// the target actor and an argument, LuaMemberAction a method, by name, of the
// target's script table with the table, the actor and an argument. Each calls
// back once per run, in the update where its time runs out; errors are reported
// with the script's file and line and stop nothing else.

#include <string>

#include "engine/lua/ref.h"
#include "engine/scene/action.h"

namespace kt {

class LuaAction : public engine::actions::TimedAction {
    ENGINE_CLASS(LuaAction)
public:
    // Without an argument the callback receives nil.
    LuaAction(float duration, qvlb::Function function, qvlb::Ref argument = {})
        : TimedAction(duration), function(std::move(function)), argument(std::move(argument)) {}
    void update(float dt) override;

private:
    qvlb::Function function;
    qvlb::Ref argument;
};

class LuaMemberAction : public engine::actions::TimedAction {
    ENGINE_CLASS(LuaMemberAction)
public:
    LuaMemberAction(float duration, std::string method, qvlb::Ref argument = {})
        : TimedAction(duration), method(std::move(method)), argument(std::move(argument)) {}
    // A target without a script table, or a method that is not a function, ends
    // the run silently. The method is looked up by ordinary indexing (a script
    // class's metatable is consulted), inside the protected call.
    void update(float dt) override;

private:
    std::string method;
    qvlb::Ref argument;
};

}  // namespace kt
