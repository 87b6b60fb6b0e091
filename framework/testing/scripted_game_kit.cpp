/*
 * Plays the game service from plain members: a request method writes its transcript line at once,
 * then hands a lambda to later(). The server records and `failing` are looked up when that lambda
 * runs, so a test can still change the outcome between call and answer. Arguments are captured by
 * value because the caller's own may be gone by then. The two present methods answer nothing
 * themselves; they keep a callback in m_finished until finishScreen() or dismissScreen() takes it.
 */
#include "framework/testing/scripted_game_kit.h"

#include <algorithm>

namespace fw::testing {

void ScriptedGameKit::signIn(const gc::Player& player) {
    // The local player is replaced before the event is raised, so a listener that asks
    // localPlayer() already sees the new one.
    m_player = {true, player.playerId, player.alias};
    raiseAuthenticationChanged();
}

void ScriptedGameKit::signOut() {
    m_player = {};
    raiseAuthenticationChanged();
}

bool ScriptedGameKit::finishScreen() {
    if (!m_finished) return false;
    // Moved out and cleared before the call, so the callback can present another screen without
    // its new m_finished being wiped afterwards.
    auto finished = std::move(m_finished);
    m_finished = nullptr;
    finished();
    return true;
}

// The name must match an entry of `failing` exactly: "loadScore" alone does not fail
// loadLocalPlayerScore, which asks for "loadScore BOARD".
gc::OptionalError ScriptedGameKit::failure(const std::string& name) const {
    if (failing.count(name)) return Error{kGameKitErrorDomain, 3, "scripted failure of " + name};
    return std::nullopt;
}

// `delay` is read when the request is made, so changing it later does not move answers already
// scheduled.
void ScriptedGameKit::later(std::function<void()> deliver) { schedule(Answer::after(delay), std::move(deliver)); }

void ScriptedGameKit::authenticate(Completion completion) {
    record("gk authenticate");
    later([this, completion] {
        gc::OptionalError error = failure("authenticate");
        // A scripted failure wins over the missing account, so with both the completion gets code
        // 3, not 6.
        if (!error && account.playerId.empty()) error = Error{kGameKitErrorDomain, 6, "no account"};
        // Signing in the same player again raises no event. When the player does change, the event
        // comes before the completion, which then finds the new local player in place.
        if (!error && (!m_player.authenticated || m_player.playerId != account.playerId)) signIn(account);
        if (completion) completion(error);
    });
}

void ScriptedGameKit::reportScore(const std::string& board, int64_t score, Completion completion) {
    record("gk reportScore " + board + " " + std::to_string(score));
    later([this, board, score, completion] {
        const gc::OptionalError error = failure("reportScore");
        // The latest score replaces the stored one even when it is lower: 500 followed by 300
        // leaves 300.
        if (!error) serverScores[board] = score;
        if (completion) completion(error);
    });
}

void ScriptedGameKit::reportAchievement(const std::string& identifier, double percentage, bool banner,
                                        Completion completion) {
    // std::to_string writes six decimals, so 50 percent appears as "50.000000". The banner flag is
    // not part of the line.
    record("gk reportAchievement " + identifier + " " + std::to_string(percentage));
    later([this, identifier, percentage, completion] {
        const gc::OptionalError error = failure("reportAchievement");
        if (!error) serverAchievements[identifier] = percentage;
        if (completion) completion(error);
    });
}

void ScriptedGameKit::loadAchievements(
    std::function<void(std::vector<gc::AchievementProgress>, const gc::OptionalError&)> completion) {
    record("gk loadAchievements");
    later([this, completion] {
        // The loads call their completion unchecked, so it must not be empty, while the reports,
        // the reset and authenticate accept an empty one.
        if (auto error = failure("loadAchievements")) return completion({}, error);
        std::vector<gc::AchievementProgress> progress;
        for (const auto& [id, percentage] : serverAchievements) progress.push_back({id, percentage});
        completion(std::move(progress), std::nullopt);
    });
}

void ScriptedGameKit::loadCategories(
    std::function<void(std::vector<std::string>, const gc::OptionalError&)> completion) {
    record("gk loadCategories");
    later([this, completion] {
        if (auto error = failure("loadCategories")) return completion({}, error);
        completion(categories, std::nullopt);
    });
}

void ScriptedGameKit::loadLocalPlayerScore(
    const std::string& board, std::function<void(std::optional<int64_t>, const gc::OptionalError&)> completion) {
    record("gk loadScore " + board);
    later([this, board, completion] {
        if (auto error = failure("loadScore " + board)) return completion(std::nullopt, error);
        const auto found = serverScores.find(board);
        // A board without a score is not an error: both the score and the error come back empty.
        completion(found == serverScores.end() ? std::nullopt : std::optional<int64_t>(found->second), std::nullopt);
    });
}

void ScriptedGameKit::resetAchievements(Completion completion) {
    record("gk resetAchievements");
    later([this, completion] {
        const gc::OptionalError error = failure("resetAchievements");
        if (!error) serverAchievements.clear();
        if (completion) completion(error);
    });
}

void ScriptedGameKit::loadFriends(std::function<void(std::vector<std::string>, const gc::OptionalError&)> completion) {
    record("gk loadFriends");
    later([this, completion] {
        if (auto error = failure("loadFriends")) return completion({}, error);
        std::vector<std::string> ids;
        for (const gc::Player& player : friends) ids.push_back(player.playerId);
        completion(std::move(ids), std::nullopt);
    });
}

void ScriptedGameKit::loadPlayers(const std::vector<std::string>& ids,
                                  std::function<void(std::vector<gc::Player>, const gc::OptionalError&)> completion) {
    std::string line = "gk loadPlayers [";
    for (size_t i = 0; i < ids.size(); ++i) line += (i ? "," : "") + ids[i];
    record(line + "]");
    later([this, ids, completion] {
        if (auto error = failure("loadPlayers")) return completion({}, error);
        std::vector<gc::Player> players;
        // Players come in the order of the requested ids, and an id that no friend has is skipped.
        // Asking for b, x, a with friends a and b gives b, a.
        for (const std::string& id : ids)
            for (const gc::Player& player : friends)
                if (player.playerId == id) players.push_back(player);
        completion(std::move(players), std::nullopt);
    });
}

void ScriptedGameKit::loadPhoto(
    const std::string& playerId,
    std::function<void(std::shared_ptr<const ui::PanelImage>, const gc::OptionalError&)> completion) {
    record("gk loadPhoto " + playerId);
    later([this, completion] {
        if (auto error = failure("loadPhoto")) return completion(nullptr, error);
        auto image = std::make_shared<ui::PanelImage>();
        // One opaque white pixel: 1 x 1 at four bytes each matches the four values of rgba. The
        // same image answers for every player id.
        image->width = image->height = 1;
        image->rgba = {255, 255, 255, 255};
        completion(std::move(image), std::nullopt);
    });
}

void ScriptedGameKit::presentLeaderboard(const std::string& board, std::function<void()> finished) {
    record("gk presentLeaderboard " + board);
    m_finished = std::move(finished);
}

void ScriptedGameKit::presentAchievements(std::function<void()> finished) {
    record("gk presentAchievements");
    m_finished = std::move(finished);
}

void ScriptedGameKit::dismissScreen() {
    record("gk dismiss");
    // The callback is dropped without being called; finishScreen() then returns false.
    m_finished = nullptr;
}

}  // namespace fw::testing
