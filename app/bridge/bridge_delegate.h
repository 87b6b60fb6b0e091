#pragma once
// The shell's answer to the game bridge: the game's named queries, answered from
// the application's state on every call, and its events, handed to the event
// controller. Both collaborators belong to the application and outlive this
// object; either may be missing, and a missing one answers false.

#include <any>
#include <optional>
#include <string>
#include <string_view>

#include "app/bridge/game_bridge.h"

namespace engine {

// What handles the game's events (the game bridge controller).
class GameEventController {
public:
    virtual ~GameEventController() = default;
    virtual void onGameEvent(const GameEventContext& event) = 0;
};

// The application facts the queries read.
class ApplicationFacts {
public:
    virtual ~ApplicationFacts() = default;
    // The application's own switch, not the ad buyout.
    virtual bool adsAreDisabled() const = 0;
    // Whether the application has an ad-network addon registered.
    virtual bool hasAdNetworkAddon() const = 0;
    // The device-information addon's answer on the leaderboard service.
    virtual bool isLeaderboardServiceSupported() const = 0;
    // The height in points of the banner the main menu shows along the bottom of
    // the screen, which the scene leaves free; 0 without one.
    virtual float mainMenuBannerHeight() const { return 0; }
};

class BridgeDelegate : public GameBridgeDelegate {
public:
    BridgeDelegate(GameEventController* controller, const ApplicationFacts* facts)
        : m_controller(controller), m_facts(facts) {}

    // "ads.disabled", "ads.buyoutsupported", "leaderboards.supported",
    // "achievements.supported", "twitter.supported", "facebook.supported",
    // "email.supported", "moregames.supported" (bool); "leaderboards.name",
    // "achievements.name" (string); "ads.main_menu_banner_height" (number);
    // anything else nothing, with a log line.
    std::optional<std::any> query(const std::string& name) override;
    void onGameEvent(const GameEventContext& event) override;
    // The same answers, made without the any.
    QueryAnswer answer(std::string_view name) override;

private:
    GameEventController* m_controller;
    const ApplicationFacts* m_facts;
};

}  // namespace engine
