#pragma once
// Shared by the bridge tests: a delegate that records what reaches it, and the
// Lua state with every script class bound by the engine's root registration.

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge/game_bridge.h"
#include "engine/lua/testing/lua_state_fixture.h"

namespace engine::testing {

class RecordingDelegate : public GameBridgeDelegate {
public:
    std::optional<std::any> query(const std::string& name) override;
    void onGameEvent(const GameEventContext& event) override;

    std::vector<std::string> queries;
    // Copies of the events, taken before `onEvent` runs.
    std::vector<GameEventContext> events;
    std::optional<std::any> answer;
    std::function<void(const GameEventContext&)> onEvent;
};

class BridgeLuaTest : public lua::testing::LuaStateTest {
protected:
    // Drops every reference into the state before it closes.
    void TearDown() override;

    // Installs `recorder` as the bridge's delegate.
    void installRecorder();

    std::shared_ptr<RecordingDelegate> recorder = std::make_shared<RecordingDelegate>();
};

// The script function limit(n): the memory limit set n bytes above what the state
// holds now, for scripts tried at their limit.
int setLimitAbove(lua_State* L);

}  // namespace engine::testing
