#pragma once
// The Game Center add-ons over a GameKitClient.
//
// GameKitAuthAddon signs the local player in, follows the client's
// authentication-changed event and announces who came and went with
// AuthAddon::kLogOutNotification and kLogInNotification (a change of player posts
// both, log-out first; the first sign-in of a launch only log-in). Once a sign-in
// was asked for, every return to the foreground asks again while nobody is in.
//
// GameKitLeaderboardAddon keeps the current player's scores and achievements in
// the offline store (gc_data_store.h), submits what improved, merges what the
// service holds at each sign-in (unless the same player refreshed in the last 24
// hours), resends what is still dirty after a complete refresh, shows the
// service's two screens (or the sign-in alert; asked for while a sign-in is under
// way or expected, once it has answered) and loads friends and photos. Play
// posted while nobody is signed in is kept apart, as kUnclaimedPlayer's records,
// until a player signs in, whose it then is: never the records of the player
// stored last, who may not be the one playing. It finds
// the sign-in add-on through the lookup it is given, each time; without one
// nobody is signed in. The store is flushed on entering the background, at
// termination and when the add-on goes.
//
// Main thread only; the client answers on later turns of the run loop.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/gc/gc_addons.h"
#include "framework/gc/gc_client.h"
#include "framework/gc/gc_data_store.h"
#include "framework/runtime/notification_center.h"

namespace fw {
class RunLoop;
class ShellClock;
namespace ui {
class Presenter;
}
}  // namespace fw

namespace fw::gc {

class GameKitAuthAddon final : public AuthAddon {
public:
    GameKitAuthAddon(std::shared_ptr<GameKitClient> client, NotificationCenter& notifications);
    ~GameKitAuthAddon() override;

    void authenticate() override;
    // A pending completion is replaced and never called; the one stored when the
    // client answers hears the answer.
    void authenticate(GameKitClient::Completion completion);
    bool isAuthenticated() const override { return m_loggedIn; }
    void expectSignIn() override { m_signInExpected = true; }
    bool isSigningIn() const override { return m_signInExpected || m_signInsAsked > 0; }
    // Kept until the sign-in answers; dropped with the add-on.
    void afterSignIn(std::function<void()> then) override;
    std::string currentPlayerId() const override { return m_playerId; }
    std::string currentPlayerAlias() const override { return m_playerAlias; }

    void applicationWillEnterForeground() override;

private:
    void onAuthStateChanged();
    // The waiters of afterSignIn, once no sign-in is under way.
    void signInAnswered();

    std::shared_ptr<GameKitClient> m_client;
    NotificationCenter& m_notifications;
    GameKitClient::ObserverId m_observer = 0;
    bool m_loginRequested = false;
    bool m_loggedIn = false;
    bool m_signInExpected = false;
    // Sign-ins asked of the client and not answered yet.
    int m_signInsAsked = 0;
    std::vector<std::function<void()>> m_afterSignIn;
    std::string m_playerId;
    std::string m_playerAlias;
    GameKitClient::Completion m_authCompletion;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

// A friend.
struct GameCenterPerson {
    std::string playerId;
    std::string alias;
    bool operator==(const GameCenterPerson&) const = default;
};

class GameKitLeaderboardAddon final : public GameCenterAddon {
public:
    static constexpr double kRefreshInterval = 24 * 3600.0;
    // Whose records in the store are the play posted while nobody was signed in.
    static constexpr const char* kUnclaimedPlayer = "___unclaimed_player";
    static constexpr const char* kAlertTitle = "Game Center";
    static constexpr const char* kLeaderboardSignInMessage =
        "Sign in with the Game Center application to view leaderboards";
    static constexpr const char* kAchievementsSignInMessage =
        "Sign in with the Game Center application to view achievements";

    struct Context {
        std::shared_ptr<GameKitClient> client;
        NotificationCenter& notifications;
        const ShellClock& clock;
        RunLoop& runLoop;
        // The sign-in add-on of the moment, or null.
        std::function<AuthAddon*()> authAddon;
        // Shows the sign-in alerts; null: none shown.
        ui::Presenter* presenter = nullptr;
        // Empty: DataStore::defaultPath().
        std::string storePath;
    };

    explicit GameKitLeaderboardAddon(Context context);
    ~GameKitLeaderboardAddon() override;

    void enableLeaderboards() { m_leaderboardsEnabled = true; }
    void enableAchievements() { m_achievementsEnabled = true; }
    void enableAchievementCompletionBanners() { m_bannersEnabled = true; }
    bool leaderboardsEnabled() const { return m_leaderboardsEnabled; }
    bool achievementsEnabled() const { return m_achievementsEnabled; }
    // Ignored while leaderboards are disabled.
    void registerAscendingLeaderboard(const std::string& board);
    void registerDescendingLeaderboard(const std::string& board);

    bool automaticSubmissionEnabled = true;
    double leaderboardScoreReportInterval = 0;
    double achievementReportInterval = 0;

    // GameCenterAddon.
    void displayLeaderboardUI(const std::optional<std::string>& leaderboardId) override;
    void displayAchievementsUI() override;
    void postScore(int64_t score, const std::string& leaderboardId) override;
    int64_t scoreForLeaderboardWithId(const std::string& leaderboardId) const override;
    // A percentage that is not finite is refused (logged); others are held to 0..100.
    void reportCompletion(double percentage, const std::string& achievementId) override;
    double completionForAchievementWithId(const std::string& achievementId) const override;

    // The screens' finish operation: dismisses the screen shown.
    void leaderboardViewControllerDidFinish();
    void achievementViewControllerDidFinish();

    // Resends the dirty records of the current player; `answered` (may be empty)
    // runs once every one of them has had its answer, at once when none was sent.
    void report();
    void report(std::function<void()> answered);
    // Submit every record of the current player, dirty or not.
    void reportAllLeaderboards();
    void reportAllAchievements();
    // A refresh from the service (see the header); nothing unless signed in.
    void load();
    void resetAllAchievementProgress();
    bool isRefreshing() const { return m_loadStepCount > 0; }

    // Answers on a later turn: not signed in {"GKErrorDomain", 6}; photos on a
    // system of major version 4 or lower {"GKErrorDomain", 16}.
    void loadFriends(std::function<void(std::map<std::string, GameCenterPerson>, const OptionalError&)> handler);
    void loadFriendPhoto(const std::string& playerId,
                         std::function<void(std::shared_ptr<const ui::PanelImage>, const OptionalError&)> handler);

    AuthAddon* authAddon() const { return m_context.authAddon ? m_context.authAddon() : nullptr; }
    bool isAuthenticated() const;
    DataStore& store() { return *m_store; }

    void onAuthenticationLogIn();
    void onAuthenticationLogOut() {}

    void applicationDidEnterBackground() override;
    void applicationWillTerminate() override;

private:
    // `player`'s record (the current player's by default), made when missing.
    std::shared_ptr<LeaderboardScore> scoreRecord(const std::string& board, const std::string& player = {});
    std::shared_ptr<Achievement> achievementRecord(const std::string& identifier, const std::string& player = {});
    // Whether `score` betters `record` by its board's order (any score betters none).
    static bool betters(const LeaderboardScore& record, int64_t score);
    // The play posted while nobody was signed in becomes the current player's, as
    // a post of it would; false when there was none.
    bool claimUnclaimedPlay();
    bool submissionDue(double secondsSinceLastReport, double interval) const;
    void loadStepComplete(const OptionalError& error);
    // Whether an answer of the refresh numbered `generation`, made for `player`, is
    // still wanted: a later refresh or another player's sign-in supersedes it.
    bool refreshIsCurrent(uint64_t generation, const std::string& player) const;
    // A screen asked for while the sign-in is under way opens once it has answered
    // (the last one asked for, once).
    void showAfterSignIn(AuthAddon& auth, std::function<void()> show);
    void mergeServerScore(const std::string& board, int64_t server);
    // `fn` on a later turn, unless the add-on is gone.
    void later(std::function<void()> fn);
    std::function<void(bool)> flushOnSuccess();

    Context m_context;
    std::unique_ptr<DataStore> m_store;
    std::set<std::string> m_ascending;
    std::set<std::string> m_descending;
    bool m_leaderboardsEnabled = false;
    bool m_achievementsEnabled = false;
    bool m_bannersEnabled = false;
    int m_loadStepCount = 0;
    int m_loadStepErrorCount = 0;
    // Numbers each refresh; answers of an earlier one are dropped.
    uint64_t m_loadGeneration = 0;
    std::function<void()> m_screenAfterSignIn;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

}  // namespace fw::gc
