#pragma once
// The game service scripted for tests: what the service holds is set by the test,
// every request is written to the transcript and answered on a later turn of the
// run loop (after `delay` seconds), never inside the call. Transcript lines:
//   gk authenticate, gk reportScore BOARD SCORE, gk reportAchievement ID PCT,
//   gk loadAchievements, gk loadCategories, gk loadScore BOARD, gk resetAchievements,
//   gk loadFriends, gk loadPlayers [IDS], gk loadPhoto ID, gk presentLeaderboard
//   BOARD, gk presentAchievements, gk dismiss.
// A request whose name (the word after "gk") is in `failing` (or, for the loads of
// one board, "loadScore BOARD") answers {"GKErrorDomain", 3}.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/gc/gc_client.h"
#include "framework/testing/service_fakes.h"

namespace fw::testing {

class ScriptedGameKit : public gc::GameKitClient, public ScriptedFake {
public:
    ScriptedGameKit(Transcript& transcript, RunLoop& loop) : ScriptedFake(transcript, &loop) {}

    // The player that authenticate signs in; empty: the sign-in fails with
    // {"GKErrorDomain", 6}.
    gc::Player account;
    // The service's records of the signed-in player.
    std::map<std::string, int64_t> serverScores;
    std::map<std::string, double> serverAchievements;
    std::vector<std::string> categories;
    std::vector<gc::Player> friends;
    std::set<std::string> failing;
    double delay = 0;

    // As the platform does when a player signs in or out, or another one takes
    // the place of the first: the local player changes and the event is raised.
    void signIn(const gc::Player& player);
    void signOut();
    // Answers the screen's finish; false when no screen shows.
    bool finishScreen();
    bool screenShown() const { return static_cast<bool>(m_finished); }

    void authenticate(Completion completion) override;
    gc::LocalPlayer localPlayer() const override { return m_player; }
    void reportScore(const std::string& board, int64_t score, Completion completion) override;
    void reportAchievement(const std::string& identifier, double percentage, bool banner,
                           Completion completion) override;
    void loadAchievements(std::function<void(std::vector<gc::AchievementProgress>, const gc::OptionalError&)>) override;
    void loadCategories(std::function<void(std::vector<std::string>, const gc::OptionalError&)>) override;
    void loadLocalPlayerScore(const std::string& board,
                              std::function<void(std::optional<int64_t>, const gc::OptionalError&)>) override;
    void resetAchievements(Completion completion) override;
    void loadFriends(std::function<void(std::vector<std::string>, const gc::OptionalError&)>) override;
    void loadPlayers(const std::vector<std::string>& ids,
                     std::function<void(std::vector<gc::Player>, const gc::OptionalError&)>) override;
    void loadPhoto(const std::string& playerId,
                   std::function<void(std::shared_ptr<const ui::PanelImage>, const gc::OptionalError&)>) override;
    void presentLeaderboard(const std::string& board, std::function<void()> finished) override;
    void presentAchievements(std::function<void()> finished) override;
    void dismissScreen() override;

private:
    // The failure of request `name`, if it is to fail.
    gc::OptionalError failure(const std::string& name) const;
    void later(std::function<void()> deliver);

    gc::LocalPlayer m_player;
    std::function<void()> m_finished;
};

}  // namespace fw::testing
