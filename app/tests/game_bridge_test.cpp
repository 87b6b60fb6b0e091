// The bridge and its event records: typed parameter reads, dispatch without a
// delegate, and the lifetimes of delegates and of the script values parameters
// hold.
#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>

#include "app/bridge/game_bridge.h"
#include "app/tests/bridge_fixture.h"
#include "engine/localization/lstring.h"
#include "engine/lua/ref.h"

namespace engine {
namespace {

using testing::BridgeLuaTest;
using testing::RecordingDelegate;

class BridgeEventContext : public BridgeLuaTest {};

// The fixture installs no delegate by itself, so the first half runs against a bare bridge and the
// recorder comes in midway.
TEST_F(BridgeEventContext, NoDelegateAnswersNothingAndDropsEvents) {
    GameBridge& bridge = GameBridge::instance();
    EXPECT_EQ(bridge.getDelegate(), nullptr);
    EXPECT_FALSE(bridge.query("ads.disabled").has_value());
    bridge.dispatchGameEvent(GameEventContext("start_game"));

    installRecorder();
    bridge.dispatchGameEvent(GameEventContext("start_game"));
    // One event and not two: what was dispatched before the recorder came is lost, not queued for
    // it.
    ASSERT_EQ(recorder->events.size(), 1u);
    EXPECT_EQ(recorder->events[0].name, "start_game");
}

TEST_F(BridgeEventContext, TypedReadsAnswerTheHeldKindOnly) {
    GameEventContext event("purchase_product");
    event.parameters["text"] = std::string("jungle");
    // Held as a float, the kind asked for below and the one named in the log lines.
    event.parameters["number"] = 5.0f;
    event.parameters["flag"] = true;
    event.parameters["label"] = localization::lstring("Shields");
    event.parameters["table"] = qvlb::Table(L);

    EXPECT_EQ(event.getParameter<std::string>("text"), "jungle");
    EXPECT_EQ(event.getParameter<float>("number"), 5.0f);
    EXPECT_EQ(event.getParameter<bool>("flag"), true);
    ASSERT_TRUE(event.getParameter<localization::lstring>("label").has_value());
    // Nothing was put in the table, so a false empty() is about the handle and not about entries.
    EXPECT_FALSE(event.getParameter<qvlb::Table>("table")->empty());
    EXPECT_TRUE(log.lines().empty()) << log.joined();

    // Missing: nothing, quietly.
    EXPECT_EQ(event.getParameter<std::string>("absent"), std::nullopt);
    EXPECT_TRUE(log.lines().empty()) << log.joined();

    // Another kind: nothing, with a line naming the parameter and both kinds.
    struct Case {
        std::optional<bool> found;
        const char* line;
    };
    // The reads run while this array is built. Braced initialisers are evaluated in order, so log
    // line i belongs to case i.
    const Case cases[] = {
        {event.getParameter<std::string>("number").has_value(),
         "GameEventContext::getParameter - 'number' of event 'purchase_product' holds float, not string"},
        {event.getParameter<qvlb::Function>("table").has_value(),
         "GameEventContext::getParameter - 'table' of event 'purchase_product' holds table, not function"},
        {event.getParameter<localization::lstring>("text").has_value(),
         "GameEventContext::getParameter - 'text' of event 'purchase_product' holds string, not lstring"},
        {event.getParameter<qvlb::Table>("flag").has_value(),
         "GameEventContext::getParameter - 'flag' of event 'purchase_product' holds bool, not table"},
    };
    // Stops the test on a wrong count, since the loop indexes the log by case. It also relies on
    // the log having been empty until the first mismatch.
    ASSERT_EQ(log.lines().size(), std::size(cases)) << log.joined();
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].found, false) << cases[i].line;
        EXPECT_EQ(log.lines()[i], cases[i].line);
    }
}

TEST_F(BridgeEventContext, NumberWhereAStringIsReadDoesNoHarm) {
    installRecorder();
    // Starts as a value no read would give: if the handler never ran, "unset" would remain and the
    // check for nullopt would fail.
    std::optional<std::string> theme = std::string("unset");
    recorder->onEvent = [&](const GameEventContext& event) { theme = event.getParameter<std::string>("theme"); };
    run(R"(
        local context = GameEventContext("start_game")
        context.parameters = {theme = 5}
        GameBridge.instance():dispatchGameEvent(context)
    )");
    EXPECT_EQ(theme, std::nullopt);
    EXPECT_TRUE(log.contains("GameEventContext::getParameter - 'theme' of event 'start_game' holds float, not string"))
        << log.joined();
}

// A handler that keeps the function of an event outlives the script's context.
TEST_F(BridgeEventContext, KeptFunctionOutlivesTheCollectedContext) {
    installRecorder();
    std::optional<qvlb::Function> kept;
    // The handler writes to a local of this test by reference, so no event may be dispatched once
    // the body has ended.
    recorder->onEvent = [&](const GameEventContext& event) { kept = event.getParameter<qvlb::Function>("callback"); };
    // calls and weak are globals so that the later chunks can see them, while the do block ends
    // the locals' scope. The weak keys record the context and the callback without keeping either
    // alive.
    run(R"(
        calls = 0
        weak = setmetatable({}, {__mode = "k"})
        do
            local context = GameEventContext("purchase_product")
            local callback = function() calls = calls + 1 end
            weak[context] = true
            weak[callback] = true
            context.parameters = {callback = callback}
            GameBridge.instance():dispatchGameEvent(context)
        end
    )");
    // Only the handler's copy is left.
    recorder->events.clear();
    // Finalizers run by the first collection may let go of further objects, which the second then
    // takes. Of the two keys only the function may remain, held from C++ alone.
    run(R"(
        collectgarbage()
        collectgarbage()
        local left = 0
        for key in pairs(weak) do
            left = left + 1
            assert(type(key) == "function", "the context was not collected")
        end
        assert(left == 1, left)
    )");
    ASSERT_TRUE(kept.has_value());
    // The call raises the script's counter from 0 to 1, so the kept function still reaches its
    // global after the context is gone.
    EXPECT_TRUE((*kept)());
    run("assert(calls == 1, calls)");
    kept.reset();
}

// Both callbacks replace the delegate first and touch their own members afterwards, which is valid
// only while the caller still holds a share of this object.
class ReplacingDelegate : public GameBridgeDelegate {
public:
    std::optional<std::any> query(const std::string&) override {
        GameBridge::instance().setDelegate(std::make_shared<RecordingDelegate>());
        return std::any(marker);
    }
    void onGameEvent(const GameEventContext& event) override {
        GameBridge::instance().setDelegate(std::make_shared<RecordingDelegate>());
        // Still alive: the bridge holds its own share for the length of the call.
        handled = event.name + marker;
    }
    // 64 characters exceed the small-string buffers of the usual standard libraries, so the text
    // lives on the heap and a read after destruction would touch freed memory.
    std::string marker = std::string(64, 'm');
    std::string handled;
};

TEST_F(BridgeEventContext, DelegateThatReplacesItselfFinishesItsCall) {
    GameBridge& bridge = GameBridge::instance();
    auto first = std::make_shared<ReplacingDelegate>();
    std::weak_ptr<ReplacingDelegate> watch = first;
    // The test gives up its own share and watches through a weak_ptr; a shared_ptr kept here would
    // hide an early destruction and stop watch from expiring.
    bridge.setDelegate(std::move(first));
    bridge.dispatchGameEvent(GameEventContext("main_menu_appeared"));
    // The share held for the call is dropped when dispatch returns, so the replaced delegate must
    // not linger.
    EXPECT_TRUE(watch.expired());
    EXPECT_NE(dynamic_cast<RecordingDelegate*>(bridge.getDelegate().get()), nullptr);

    auto second = std::make_shared<ReplacingDelegate>();
    watch = second;
    bridge.setDelegate(std::move(second));
    // The answer is built after the replacement and has to own its copy of the marker, because the
    // delegate is gone when it is read.
    const std::optional<std::any> answer = bridge.query("ads.disabled");
    EXPECT_TRUE(watch.expired());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(std::any_cast<std::string>(*answer), std::string(64, 'm'));
}

}  // namespace
}  // namespace engine
