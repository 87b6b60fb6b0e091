#include "app/tests/bridge_fixture.h"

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

}  // namespace engine::testing
