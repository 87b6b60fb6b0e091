#pragma once
// The game-service add-ons: the player's sign-in, and the leaderboards and
// achievements. Here what the start-up and the game's events call; the defaults
// answer as a platform without the service does: nobody signs in, no screen
// opens and scores go nowhere. The working add-ons over a GameKitClient are in
// game_kit_gc.h.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "framework/application_controller_addon.h"

namespace fw::gc {

class AuthAddon : public ApplicationControllerAddon {
public:
    // Posted with the add-on as object when a player has signed in or out.
    static constexpr const char* kLogInNotification = "__qv_fk_auth_log_in";
    static constexpr const char* kLogOutNotification = "__qv_fk_auth_log_out";

    // Starts a sign-in without asking the player when the service allows it.
    virtual void authenticate() {}
    virtual bool isAuthenticated() const { return false; }
    // The start-up asks for a quiet sign-in shortly: from now on it counts as
    // under way, so that what needs a player waits for it rather than finding none.
    virtual void expectSignIn() {}
    // Whether a sign-in is under way (expected, or asked for and not answered).
    virtual bool isSigningIn() const { return false; }
    // `then` once no sign-in is under way: at once, or when the one under way has
    // answered, whatever the answer.
    virtual void afterSignIn(std::function<void()> then) { then(); }
    // The signed-in player's identifier; empty when nobody is signed in.
    virtual std::string currentPlayerId() const { return {}; }
    virtual std::string currentPlayerAlias() const { return {}; }
};

// Comes from the factory with leaderboards and achievements enabled, scores
// submitted automatically and the ascending leaderboards it was given registered.
class GameCenterAddon : public ApplicationControllerAddon {
public:
    // The leaderboard screen at `leaderboardId`; none (or empty): the service's default board.
    virtual void displayLeaderboardUI(const std::optional<std::string>& leaderboardId) {}
    virtual void displayAchievementsUI() {}
    virtual void postScore(int64_t score, const std::string& leaderboardId) {}
    // The stored best score; 0 when there is none.
    virtual int64_t scoreForLeaderboardWithId(const std::string& leaderboardId) const { return 0; }
    // Progress from 0 to 100.
    virtual void reportCompletion(double percentage, const std::string& achievementId) {}
    virtual double completionForAchievementWithId(const std::string& achievementId) const { return 0; }
};

}  // namespace fw::gc
