#pragma once
// Behaviours: the general-purpose components that let scripts attach logic to game
// objects. Any number of them may sit on one object. A LuaBehavior forwards the
// dynamic messages (plain script tables) its object receives to a script table; a
// DestructionListenerBehavior calls a function when it goes away, which scripts use
// as the destruction callback of its object; a HeartbeatBehavior calls its table's
// "heartbeat" at an interval of game time. The world's default system makes them in
// the world's pool, and every world registers LuaBehavior and HeartbeatBehavior with
// it when it is created.
//
// Script callbacks are method calls on the behaviour's table (the table, then the
// behaviour, then the arguments): a missing function is skipped, a failing one is
// reported and the operation goes on. Timing rests on the world's processing
// queue, so heartbeats run inside a fixed step, between stages 94 and 95, with game
// time as their clock.

#include "engine/effects/callback_signal.h"
#include "engine/lua/ref.h"
#include "engine/lua/script_pass.h"
#include "engine/world/core/component.h"
#include "engine/world/core/message.h"

namespace engine::hydra {

// The base of behaviours: a component family an object may hold any number of.
class Behavior : public Component {
    ENGINE_CLASS(Behavior)
public:
    static constexpr bool kUniqueComponent = false;
};

// What a script passes when it adds a component with a table: a reference to the
// table that lives as long as the add.
class LuaTableInitialData : public class_base {
    ENGINE_CLASS(LuaTableInitialData)
public:
    LuaTableInitialData() = default;
    explicit LuaTableInitialData(qvlb::Table table) : table(std::move(table)) {}
    ~LuaTableInitialData() override = default;

    qvlb::Table table;
};

// When `initialData` is (or derives from) LuaTableInitialData: `lua` takes its table
// and the table's "attached" is called with the behaviour; true then. Otherwise
// nothing happens (`lua` keeps what it held) and the answer is false. The attach
// step of every behaviour that keeps a script table.
bool adoptScriptTable(Behavior& behavior, qvlb::Table& lua, class_base* initialData);

class LuaBehavior : public Behavior {
    ENGINE_CLASS(LuaBehavior)
public:
    static void registerMessageHandlers(MessageHandlerList& records);

    void attached(class_base* initialData) override;
    // The table's "onDynamicMessage" with the message's table, which the handler may
    // change for the sender to see. Never consumes the message.
    virtual void onDynamicMessage(DynamicMessage& message);

    // Empty until a table is adopted; script property "lua".
    qvlb::Table lua;
};

class DestructionListenerBehavior : public Behavior {
    ENGINE_CLASS(DestructionListenerBehavior)
public:
    // Detached once: when the behaviour is removed or its object destroyed.
    void detached() override;

    // A script function (script property "on_destroy") or a native one; called
    // without arguments.
    TypedCallbackSignal<void()> onDestroy;
};

class HeartbeatBehavior : public Behavior {
    ENGINE_CLASS(HeartbeatBehavior)
public:
    // Adopts a script table; does not start the heartbeat.
    void attached(class_base* initialData) override;
    // While started: the table's "heartbeat" with the fixed step, then the next beat
    // is asked for one interval from now.
    void process(float dt) override;

    // The first beat one interval from now; a started heartbeat restarts its
    // countdown. Nothing once the behaviour is removed.
    void start();
    // The pending beat finds the heartbeat stopped and dies out.
    void stop();
    void toggle();
    bool isStarted() const { return started; }

    // The interval between two beats in seconds of game time (script property
    // "frequency", in spite of its name). Anything not greater than 0, NaN
    // included, is stored as 0: a beat every fixed step.
    void setFrequency(float seconds) { frequency = seconds > 0 ? seconds : 0; }
    float getFrequency() const { return frequency; }

    // Empty until a table is adopted; script property "lua".
    qvlb::Table lua;

private:
    bool started = false;
    float frequency = 1.0f;
};

}  // namespace engine::hydra
