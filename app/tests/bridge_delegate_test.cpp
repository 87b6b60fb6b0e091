// The shell's answers to the game's queries, as scripts see them, and the
// forwarding of events to the controller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/bridge/bridge_delegate.h"
#include "app/tests/bridge_fixture.h"

namespace engine {
namespace {

// Everything is off by default. The delegate gets a pointer to this object, so a test changes an
// answer by setting a field, without installing a new delegate.
struct FakeFacts : ApplicationFacts {
    bool adsAreDisabled() const override { return adsDisabled; }
    bool hasAdNetworkAddon() const override { return adNetworkAddon; }
    bool isLeaderboardServiceSupported() const override { return leaderboards; }
    float mainMenuBannerHeight() const override { return bannerHeight; }
    bool adsDisabled = false;
    float bannerHeight = 0;
    bool adNetworkAddon = false;
    bool leaderboards = false;
};

// Keeps only the names, in order of arrival; the parameters of an event are not recorded.
struct FakeController : GameEventController {
    void onGameEvent(const GameEventContext& event) override { names.push_back(event.name); }
    std::vector<std::string> names;
};

class BridgeQueries : public testing::BridgeLuaTest {
protected:
    // The Lua value of the query, written as Lua would print it, with its type.
    std::string answer(const std::string& name) {
        // The name is pasted between single quotes into Lua source, so it must not contain a
        // quote, a backslash or a line break. The type in front tells values apart that would
        // print alike: false gives "boolean false", the string of the same letters would give
        // "string false".
        const std::string chunk = "local a = GameBridge.instance():query('" + name +
                                  "')\n"
                                  "result = type(a) .. ' ' .. tostring(a)";
        run(chunk.c_str());
        lua_getglobal(L, "result");
        // Copied before the pop, because the characters belong to Lua.
        std::string text = lua_tostring(L, -1);
        lua_pop(L, 1);
        return text;
    }

    FakeFacts facts;
    FakeController controller;
};

TEST_F(BridgeQueries, TenNamesInOrderWithTheirAnswers) {
    GameBridge::instance().setDelegate(std::make_shared<BridgeDelegate>(&controller, &facts));
    struct Case {
        const char* name;
        const char* everythingOff;
        const char* everythingOn;
    };
    // Four rows are the same in both columns: twitter, facebook, email and moregames do not depend
    // on the facts. The other six do, with the leaderboard fact alone deciding four of them,
    // including both achievement rows.
    const Case cases[] = {
        {"ads.disabled", "boolean false", "boolean true"},
        {"ads.buyoutsupported", "boolean false", "boolean true"},
        {"leaderboards.supported", "boolean false", "boolean true"},
        {"achievements.supported", "boolean false", "boolean true"},
        {"twitter.supported", "boolean false", "boolean false"},
        {"facebook.supported", "boolean false", "boolean false"},
        {"email.supported", "boolean false", "boolean false"},
        {"moregames.supported", "boolean true", "boolean true"},
        // The empty string, not nil, without the leaderboard service.
        {"leaderboards.name", "string ", "string gamecenter"},
        {"achievements.name", "string ", "string gamecenter"},
    };
    for (const Case& c : cases) EXPECT_EQ(answer(c.name), c.everythingOff) << c.name;
    // Computed on every call, nothing cached.
    facts.adsDisabled = facts.adNetworkAddon = facts.leaderboards = true;
    for (const Case& c : cases) EXPECT_EQ(answer(c.name), c.everythingOn) << c.name;

    // Each fact moves its own answers only.
    facts = FakeFacts{};
    // The reset above assigns into the same object, so the delegate's pointer still holds. With
    // only the ad network present, the buyout answer turns true while the disabled flag and the
    // leaderboard name stay as they were.
    facts.adNetworkAddon = true;
    EXPECT_EQ(answer("ads.disabled"), "boolean false");
    EXPECT_EQ(answer("ads.buyoutsupported"), "boolean true");
    EXPECT_EQ(answer("leaderboards.name"), "string ");
    // A known name leaves no log line, even when its answer is false or an empty string.
    EXPECT_TRUE(log.lines().empty()) << log.joined();
}

// The height the scene leaves free under the main menu, in points: a number to
// scripts and to the shell's own callers alike, 0 without a banner.
TEST_F(BridgeQueries, TheMainMenuBannerHeightIsANumber) {
    // Kept in a local as well, so that the same delegate can be queried from C++ below, without
    // passing through Lua.
    auto delegate = std::make_shared<BridgeDelegate>(&controller, &facts);
    GameBridge::instance().setDelegate(delegate);
    // The comparison is on printed text, so the height has to print as a whole number, without a
    // decimal part.
    EXPECT_EQ(answer("ads.main_menu_banner_height"), "number 0");
    facts.bannerHeight = 50;
    EXPECT_EQ(answer("ads.main_menu_banner_height"), "number 50");
    const std::optional<std::any> held = delegate->query("ads.main_menu_banner_height");
    // The pointer form of any_cast yields null for another type instead of throwing, so a height
    // held as a double or an int fails here. The assertion also guards the dereference on the next
    // line.
    ASSERT_TRUE(held && std::any_cast<float>(&*held));
    EXPECT_EQ(std::any_cast<float>(*held), 50.0f);
    // Without facts to ask, the height falls back to 0 and is still a number, not nil.
    GameBridge::instance().setDelegate(std::make_shared<BridgeDelegate>(nullptr, nullptr));
    EXPECT_EQ(answer("ads.main_menu_banner_height"), "number 0");
    EXPECT_TRUE(log.lines().empty()) << log.joined();
}

// Names match exactly: a capital letter or a trailing space is enough to make a known name
// unknown.
TEST_F(BridgeQueries, UnknownNamesAreNilWithALine) {
    GameBridge::instance().setDelegate(std::make_shared<BridgeDelegate>(&controller, &facts));
    for (const char* name : {"Ads.disabled", "ads.unknown", "ads.disabled ", ""}) {
        // Cleared for each name, so the count of one below belongs to this query alone.
        log.clear();
        EXPECT_EQ(answer(name), "nil nil") << name;
        ASSERT_EQ(log.lines().size(), 1u) << name;
        EXPECT_EQ(log.lines()[0], std::string("GameBridgeController: Unknown query: ") + name);
    }
}

// Null facts answer like facts that are all off. More games stays true because that answer asks no
// collaborator.
TEST_F(BridgeQueries, MissingCollaboratorsAnswerFalse) {
    GameBridge::instance().setDelegate(std::make_shared<BridgeDelegate>(nullptr, nullptr));
    EXPECT_EQ(answer("ads.disabled"), "boolean false");
    EXPECT_EQ(answer("ads.buyoutsupported"), "boolean false");
    EXPECT_EQ(answer("leaderboards.supported"), "boolean false");
    EXPECT_EQ(answer("leaderboards.name"), "string ");
    EXPECT_EQ(answer("moregames.supported"), "boolean true");
    // The event has nowhere to go, and that is no error.
    run("GameBridge.instance():dispatchGameEvent(GameEventContext('start_game'))");
}

TEST_F(BridgeQueries, EventsGoToTheController) {
    GameBridge::instance().setDelegate(std::make_shared<BridgeDelegate>(&controller, &facts));
    run(R"(
        GameBridge.instance():dispatchGameEvent(GameEventContext("start_game"))
        GameBridge.instance():dispatchGameEvent(GameEventContext("unknown_event"))
    )");
    // The delegate does not filter: an unknown event reaches the controller just like a known one,
    // in dispatch order. Unknown queries, in contrast, are dealt with in the delegate.
    EXPECT_EQ(controller.names, (std::vector<std::string>{"start_game", "unknown_event"}));
}

}  // namespace
}  // namespace engine
