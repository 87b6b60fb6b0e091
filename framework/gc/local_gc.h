#pragma once
// Stand-in for the platform's game service: Linux has none, so this service keeps
// the leaderboards of the machine's user on the machine. It replaces the game
// kit's local player, score and achievement reports, loads, friends and screens;
// the add-ons' offline store, merge and resend rules run against it unchanged.
//
//   - One tamper-evident file, "Library/LocalGameCenter/service.plist" under the
//     home directory (not the add-on's offline store): per profile its player id,
//     alias, best score of each board and percentage of each achievement. A file
//     edited outside the program opens empty (kept aside once, logged); entries of
//     the wrong kind are skipped one by one. Processes on one home share it: each
//     change is made to the file as the last one saved it, under its lock. A
//     request whose change could not be saved fails with {"GKErrorDomain", 3}.
//   - Profiles are local players of this machine's user: the launch option
//     --gc-profile=NAME (default: the login name; names outside
//     [A-Za-z0-9_.-]{1,32} are refused with a log line). "none" is no player: the
//     sign-in fails with {"GKErrorDomain", 6}. A profile's player id is "L:" and
//     the first 16 hex digits of SHA-256 over the name and the install identifier;
//     its alias is the name. Friends are the file's other profiles. There are no
//     photos ({"GKErrorDomain", 16}).
//   - Boards are the ones it is given (the service settings' "leaderboards"),
//     higher first unless the add-on registers one descending.
//   - Knobs for tests and manual runs: offline (every request fails with
//     {"GKErrorDomain", 3}), a delay before each answer, failing the next n
//     requests.
//   - The screens are presenter panels: the leaderboard (a button per board
//     switches to it; rank, alias and score, best first, the local player's row
//     highlighted) and the achievements (identifier and percentage), each closed
//     by Done, which calls the add-on's finish operation.
//   - The leaderboard covers the game as the other covering pages do: it posts
//     kLeaderboardOpenedNotification when its panel has appeared and
//     kLeaderboardClosedNotification once when the screen has gone (a switch of
//     board keeps it up), both registered with the game pause for the service's
//     life.
//
// Every answer comes on a later turn of the main run loop. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/gc/gc_client.h"
#include "framework/screens/covering_page.h"
#include "framework/secure/secure_property_list.h"

namespace fw {
class BaseApplicationController;
class NotificationCenter;
class RunLoop;
class ShellClock;
}  // namespace fw

namespace fw::gc {

class LocalGameCenter final : public GameKitClient {
public:
    static constexpr const char* kNoProfile = "none";
    static constexpr size_t kMaxProfileName = 32;
    // Profiles, and boards or achievements per profile, read from the file at most.
    static constexpr size_t kMaxProfiles = 256;
    static constexpr size_t kMaxEntries = 1024;
    static constexpr const char* kDoneButton = "Done";
    static constexpr const char* kLeaderboardOpenedNotification = "__qv_gc_leaderboard_opened";
    static constexpr const char* kLeaderboardClosedNotification = "__qv_gc_leaderboard_closed";

    struct Options {
        // Empty: defaultPath().
        std::string path;
        // A valid profile name, or kNoProfile.
        std::string profile;
        std::string installId;
        std::vector<std::string> boards;
        // Where the leaderboard's opened and closed notifications go, and the game
        // pause they are registered with; null: none posted, nothing paused. Both
        // outlive the service.
        NotificationCenter* notifications = nullptr;
        BaseApplicationController* controller = nullptr;
    };

    // `presenter` shows the screens (null: none shown); it, the loop and the clock
    // outlive the service.
    LocalGameCenter(RunLoop& loop, const ShellClock& clock, ui::Presenter* presenter, Options options);
    ~LocalGameCenter() override;

    // "<home>/Library/LocalGameCenter/service.plist".
    static std::string defaultPath();
    static bool isValidProfileName(const std::string& name);
    // The user's login name when it is a valid profile name, else "player".
    static std::string loginName();
    // The profile the launch option names: none given gives the login name;
    // kNoProfile stays; an invalid name, the empty one too, is refused with a log
    // line and gives the login name.
    static std::string profileFromOption(const std::optional<std::string>& option);
    static std::string playerIdFor(const std::string& profile, const std::string& installId);

    // What a sign-out and a sign-in of another player do: the local player
    // changes and the authentication-changed event is raised. kNoProfile signs out;
    // an invalid name is refused (logged).
    void switchProfile(const std::string& name);
    const std::string& profile() const { return m_profile; }
    void setBoards(std::vector<std::string> boards);
    void setOffline(bool offline) { m_offline = offline; }
    void setAnswerDelay(double seconds) { m_delay = seconds > 0 ? seconds : 0; }
    void failNextRequests(int count) { m_failNext = count > 0 ? count : 0; }

    struct Row {
        int rank = 0;
        std::string alias;
        int64_t score = 0;
        bool local = false;
        bool operator==(const Row&) const = default;
    };
    // Every profile's best on `board`, best first (ties by alias).
    std::vector<Row> leaderboard(const std::string& board) const;
    // The screen's panel, 0 when none shows.
    ui::PanelId screenPanel() const { return m_panel; }
    const std::string& screenBoard() const { return m_screenBoard; }

    // GameKitClient.
    void authenticate(Completion completion) override;
    LocalPlayer localPlayer() const override;
    void reportScore(const std::string& board, int64_t score, Completion completion) override;
    void reportAchievement(const std::string& identifier, double percentage, bool banner,
                           Completion completion) override;
    void loadAchievements(std::function<void(std::vector<AchievementProgress>, const OptionalError&)>) override;
    void loadCategories(std::function<void(std::vector<std::string>, const OptionalError&)>) override;
    void loadLocalPlayerScore(const std::string& board,
                              std::function<void(std::optional<int64_t>, const OptionalError&)>) override;
    void resetAchievements(Completion completion) override;
    void loadFriends(std::function<void(std::vector<std::string>, const OptionalError&)>) override;
    void loadPlayers(const std::vector<std::string>& ids,
                     std::function<void(std::vector<Player>, const OptionalError&)>) override;
    void loadPhoto(const std::string& playerId,
                   std::function<void(std::shared_ptr<const ui::PanelImage>, const OptionalError&)>) override;
    void presentLeaderboard(const std::string& board, std::function<void()> finished) override;
    void presentAchievements(std::function<void()> finished) override;
    void dismissScreen() override;
    void setLeaderboardOrder(const std::string& board, bool descending) override;

private:
    struct Profile {
        std::string playerId;
        std::string alias;
        std::map<std::string, int64_t> scores;
        std::map<std::string, double> achievements;
    };

    void load();
    void writeProfiles();
    // Under the file's lock: reads in what another process saved since, lets
    // `change` edit the profiles (answering whether there is anything to write) and
    // writes them. False when the write failed (logged).
    bool save(const std::function<bool()>& change);
    // The signed-in profile's entry (made when missing); null when nobody is in.
    Profile* current();
    bool signedIn() const { return m_signedIn && m_profile != kNoProfile; }
    // The error a request answers with, if it fails; `needsPlayer`: one about the player.
    OptionalError requestFailure(bool needsPlayer);
    void answer(std::function<void()> deliver);
    std::vector<std::string> boards() const;
    void showLeaderboard(const std::string& board);
    // Closes the panel shown, the screen staying (a switch of board).
    void closePanel();
    // Ends the screen: its panel closed, the game uncovered.
    void closeScreen();
    void finishScreen();
    // Posts the opened or closed notification when the cover changes.
    void setCoveringGame(bool covering);

    RunLoop& m_loop;
    const ShellClock& m_clock;
    ui::Presenter* m_presenter;
    std::string m_installId;
    std::vector<std::string> m_boards;
    std::set<std::string> m_descending;
    SecurePropertyList m_file;
    std::map<std::string, Profile> m_profiles;
    std::string m_profile;
    bool m_signedIn = false;
    bool m_offline = false;
    double m_delay = 0;
    int m_failNext = 0;
    // The screen.
    ui::PanelId m_panel = 0;
    std::string m_screenBoard;
    std::function<void()> m_finished;
    bool m_closingScreen = false;
    NotificationCenter* m_notifications;
    GamePauseRegistration m_pauseRegistration;
    bool m_coveringGame = false;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

}  // namespace fw::gc
