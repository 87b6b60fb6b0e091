#include "app/tests/bridge_fixture.h"

#include "app/lua_game_bridge.h"
#include "engine/localization/lua_localization.h"
#include "engine/localization/testing/root_classes.h"

namespace engine::testing {

std::optional<std::any> RecordingDelegate::query(const std::string& name) {
    queries.push_back(name);
    return answer;
}

void RecordingDelegate::onGameEvent(const GameEventContext& event) {
    events.push_back(event);
    if (onEvent) onEvent(event);
}

void BridgeLuaTest::SetUp() {
    LuaStateTest::SetUp();
    // The root registration's steps that these classes need, in its order.
    localization::testing::bindRootClasses(L);
    registerLocalizationLuaBindings(L);
    registerGameBridgeLuaBindings(L);
}

void BridgeLuaTest::TearDown() {
    GameBridge::instance().setDelegate(nullptr);
    recorder.reset();
    LuaStateTest::TearDown();
}

void BridgeLuaTest::installRecorder() { GameBridge::instance().setDelegate(recorder); }

}  // namespace engine::testing
