/*
 * A delegate that keeps what the game bridge sends it, a teardown that detaches it before the Lua
 * state closes, and a memory limit that scripts can set.
 */
#include "app/tests/bridge_fixture.h"

#include "engine/lua/lua_state.h"

namespace engine::testing {

std::optional<std::any> RecordingDelegate::query(const std::string& name) {
    queries.push_back(name);
    return answer;
}

void RecordingDelegate::onGameEvent(const GameEventContext& event) {
    events.push_back(event);
    if (onEvent) onEvent(event);
}

void BridgeLuaTest::TearDown() {
    GameBridge::instance().setDelegate(nullptr);
    recorder.reset();
    LuaStateTest::TearDown();
}

void BridgeLuaTest::installRecorder() { GameBridge::instance().setDelegate(recorder); }

int setLimitAbove(lua_State* L) {
    // limit(0) sets the limit to exactly what the state holds now.
    lua::LuaState::setMemoryLimit(lua::LuaState::getMemoryInUse() + size_t(luaL_checkinteger(L, 1)));
    return 0;
}

}  // namespace engine::testing
