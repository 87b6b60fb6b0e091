#pragma once
// The Game Center add-on's offline store: every leaderboard score and achievement
// of every player seen on this machine, in one tamper-evident property list
// ("Documents/QVGameKit/qvgamekit.plist"), so that play without the service or
// without a sign-in is never lost and can be submitted later. Only the current
// player's records are reachable; switching the player switches all of them.
//
// File contents: "version" (1), "scores" and "achievements" (player -> identifier
// -> record), "playerid" (the current player) and "lastrefresh" (a date). Each
// record is a dictionary with "$class" ("QVLeaderboardScore" or "QVAchievement")
// and its keys, each of a fixed kind; a record of another class, with a key of the
// wrong kind or a name that is not a string is skipped (logged) and dropped at the
// next flush. A file below version 1 loses its scores and keeps its achievements.
//
// Records are shared: one being submitted stays alive until its answer comes.
// Main thread only. Another process may use the same file: a flush holds the file's
// lock across reading what that process saved and writing, and merges record by
// record (what only one side changed is taken from it, the better score or
// percentage where both did; a record one side removed and the other left alone
// stays removed). The current player and the last refresh are this process's own:
// the file gets them when they are set here.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/secure/secure_property_list.h"

namespace fw {
class ShellClock;
}

namespace fw::gc {

class GameKitClient;

// A player's best score on one board.
struct LeaderboardScore : std::enable_shared_from_this<LeaderboardScore> {
    // Type 0: a higher score is better; 1: a lower one is.
    static constexpr int32_t kAscending = 0;
    static constexpr int32_t kDescending = 1;

    std::string leaderboardId;
    std::string playerId;
    int32_t type = kAscending;
    int64_t score = 0;
    bool dirty = false;
    // Seconds since 1970 of the last successful submission; none: never.
    std::optional<double> lastReported;
    // False until the record holds a score of its own (a record made only to take
    // one): its first score is taken whatever the board's order. Files without the
    // key read as true.
    bool hasScore = true;

    // Seconds since the last submission, at least 0; never reported: the seconds
    // since 1970, so any interval has passed.
    double secondsSinceLastReport(const ShellClock& clock) const;
    // Reports the score. On success lastReported becomes now and the record clean,
    // unless a better score came while it was on its way; `completion` (may be
    // empty) hears whether it succeeded.
    void submit(GameKitClient& client, const ShellClock& clock, std::function<void(bool)> completion);
};

struct Achievement : std::enable_shared_from_this<Achievement> {
    std::string identifier;
    std::string playerId;
    double percentage = 0;
    bool dirty = false;
    bool banner = false;
    std::optional<double> lastReported;

    double secondsSinceLastReport(const ShellClock& clock) const;
    void submit(GameKitClient& client, const ShellClock& clock, std::function<void(bool)> completion);
};

class DataStore {
public:
    static constexpr const char* kDefaultPlayer = "___default_player";
    static constexpr int64_t kVersion = 1;

    // "<documents>/QVGameKit/qvgamekit.plist".
    static std::string defaultPath();

    // Opens `path` (never fails: a missing or damaged file gives an empty store).
    // `clock` stamps the file's save time; it must outlive the store.
    DataStore(std::string path, const ShellClock& clock);
    // Flushes.
    ~DataStore();
    DataStore(const DataStore&) = delete;
    DataStore& operator=(const DataStore&) = delete;

    // Merges what another process saved since the last flush, then writes
    // everything; false when the write failed (logged).
    bool flush();
    const std::string& path() const { return m_path; }

    // kDefaultPlayer when none (or an empty one) is stored. The setters write nothing.
    std::string playerId() const;
    void setPlayerId(const std::string& playerId);
    // Seconds since 1970 (whole seconds once written); none before a complete refresh.
    std::optional<double> lastRefresh() const;
    void setLastRefresh(double secondsSince1970);

    // The current player's records.
    std::shared_ptr<LeaderboardScore> leaderboardScoreWithId(const std::string& leaderboardId) const;
    // Stores `score` under its board for the current player (its playerId becomes
    // the current player), replacing a record stored there.
    void addLeaderboardScore(std::shared_ptr<LeaderboardScore> score);
    std::vector<std::string> leaderboardIds() const;
    std::shared_ptr<Achievement> achievementWithId(const std::string& identifier) const;
    void addAchievement(std::shared_ptr<Achievement> achievement);
    std::vector<std::string> achievementIds() const;

    // The same for `player`, whoever the current player is.
    std::shared_ptr<LeaderboardScore> leaderboardScoreOf(const std::string& player,
                                                         const std::string& leaderboardId) const;
    void addLeaderboardScoreOf(const std::string& player, std::shared_ptr<LeaderboardScore> score);
    std::vector<std::string> leaderboardIdsOf(const std::string& player) const;
    std::shared_ptr<Achievement> achievementOf(const std::string& player, const std::string& identifier) const;
    void addAchievementOf(const std::string& player, std::shared_ptr<Achievement> achievement);
    std::vector<std::string> achievementIdsOf(const std::string& player) const;
    // Drops every record of `player` (the file changes at the next flush).
    void removeRecordsOf(const std::string& player);

    // Moves `from`'s records to `to` and removes `from`'s. Where `to` already has a
    // record of the same identifier the two merge: the better score by the record's
    // order (or the higher percentage), dirty when either was, so `to`'s unsent
    // play is not lost.
    void copyDataFromPlayer(const std::string& from, const std::string& to);
    // Drops the achievements of every player (the file changes at the next flush).
    void clearAchievements();

private:
    using Scores = std::map<std::string, std::map<std::string, std::shared_ptr<LeaderboardScore>>>;
    using Achievements = std::map<std::string, std::map<std::string, std::shared_ptr<Achievement>>>;

    void load();
    // Takes in the records another process saved: `before` is the file's contents
    // as this store last read or wrote them, `latest` as that process left them.
    void mergeSaved(const engine::plist::Value::Dictionary& latest, const engine::plist::Value::Dictionary& before);

    std::string m_path;
    SecurePropertyList m_file;
    Scores m_scores;
    Achievements m_achievements;
    // As stored ("" reads as the placeholder); written when set here.
    std::string m_playerId;
    std::optional<double> m_lastRefresh;
    bool m_playerIdSet = false;
    bool m_lastRefreshSet = false;
};

}  // namespace fw::gc
