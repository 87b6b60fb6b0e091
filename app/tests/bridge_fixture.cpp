#include "app/tests/bridge_fixture.h"

#include <typeinfo>

#include "app/lua_game_bridge.h"
#include "engine/foundation/class_info.h"
#include "engine/localization/lua_localization.h"
#include "engine/lua/binding.h"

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
    casting::class_info_metadata::instance();
    // The root registration's part: the reflected root and the record type, then
    // the areas in its order.
    qvlb::typeMap()[&typeid(class_base)] = &qvlb::classRecord<class_base>;
    qvlb::bindClass(qvlb::globals(L), "class_base", &qvlb::classRecord<class_base>, nullptr);
    qvlb::typeMap()[&typeid(casting::class_info)] = &qvlb::classRecord<casting::class_info>;
    qvlb::bindClass(qvlb::globals(L), "__class_info", &qvlb::classRecord<casting::class_info>, nullptr);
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
