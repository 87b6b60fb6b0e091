/*
 * Lets script tables act as components of game objects. A table arrives as initial data through
 * adoptScriptTable, and messages or timed beats then become method calls on it. A heartbeat
 * sustains itself: process runs the beat and asks for the next one, so clearing the started flag
 * is enough to end the chain.
 */
#include "engine/world/core/behavior.h"

#include "engine/lua/binding.h"
#include "engine/world/core/world.h"

WORLD_CLASS_IMPL(engine::hydra::Behavior, engine::hydra::Component)
ENGINE_CLASS_IMPL(engine::hydra::LuaTableInitialData, engine::class_base)
WORLD_CLASS_IMPL(engine::hydra::LuaBehavior, engine::hydra::Behavior)
WORLD_CLASS_IMPL(engine::hydra::DestructionListenerBehavior, engine::hydra::Behavior)
WORLD_CLASS_IMPL(engine::hydra::HeartbeatBehavior, engine::hydra::Behavior)

namespace engine::hydra {

namespace {

// Every world hands these to its default system.
const bool s_registered = [] {
    // The constant exists so that its initialiser makes these two calls during static
    // initialisation, without anyone having to call a setup function.
    setDefaultComponentTypeClass(DefaultComponentType::Heartbeat, &HeartbeatBehavior::s_classInfo);
    setDefaultComponentTypeClass(DefaultComponentType::LuaBehavior, &LuaBehavior::s_classInfo);
    return true;
}();

}  // namespace

bool adoptScriptTable(Behavior& behavior, qvlb::Table& lua, class_base* initialData) {
    const auto* data = LuaTableInitialData::fastCast(initialData);
    if (!data) return false;
    // Stored before the call, so a script that reads the behaviour's table from "attached" already
    // finds it.
    lua = data->table;
    qvlb::callMethod(lua, "attached", [&behavior](lua_State* L) {
        qvlb::pushObject(L, &behavior, false, false);
        return 1;
    });
    return true;
}

// --- LuaBehavior ---------------------------------------------------------------------

void LuaBehavior::registerMessageHandlers(MessageHandlerList& records) {
    addMessageHandler<&LuaBehavior::onDynamicMessage>(records);
}

void LuaBehavior::attached(class_base* initialData) { adoptScriptTable(*this, lua, initialData); }

void LuaBehavior::onDynamicMessage(DynamicMessage& message) {
    qvlb::callMethod(lua, "onDynamicMessage", [&message](lua_State* L) {
        message.table.push(L);
        return 1;
    });
}

// --- DestructionListenerBehavior -----------------------------------------------------

void DestructionListenerBehavior::detached() { onDestroy.fire(); }

// --- HeartbeatBehavior ---------------------------------------------------------------

void HeartbeatBehavior::attached(class_base* initialData) { adoptScriptTable(*this, lua, initialData); }

void HeartbeatBehavior::process(float dt) {
    // Stopping does not withdraw a request already queued; that beat ends here without asking for
    // another.
    if (!started) return;
    // A beat that is stopped (past its deadline, or failing for memory) stops the
    // heartbeat.
    lua::ScriptPass pass([](void* heart) { static_cast<HeartbeatBehavior*>(heart)->started = false; }, this);
    qvlb::callMethod(lua, "heartbeat", [this, dt](lua_State* L) {
        qvlb::pushObject(L, this, false, false);
        lua_pushnumber(L, dt);
        return 2;
    });
    // The beat may have stopped or removed the heartbeat.
    if (started) requestProcessing(frequency);
}

void HeartbeatBehavior::start() {
    if (isRemoved()) return;
    started = true;
    requestProcessing(frequency);
}

void HeartbeatBehavior::stop() { started = false; }

// Switching off and on again waits a full interval, since start counts anew.
void HeartbeatBehavior::toggle() {
    if (started)
        stop();
    else
        start();
}

}  // namespace engine::hydra
