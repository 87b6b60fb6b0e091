#pragma once
// What the Game Center add-ons ask of the game service, in place of the platform's
// game kit: the local player and its sign-in, score and achievement reports, the
// loads a refresh makes, friends and photos, and the two screens. Every answer
// comes on a later turn of the main run loop, never inside the call, and on the
// main thread, so the add-ons' store (which has no lock) is touched on one thread.
// LocalGameCenter (local_gc.h) is the service on this platform;
// ScriptedGameKit (framework/testing/) scripts it for tests.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/runtime/error.h"
#include "framework/ui/presenter.h"

namespace fw::gc {

struct LocalPlayer {
    bool authenticated = false;
    std::string playerId;
    std::string alias;
};

struct Player {
    std::string playerId;
    std::string alias;
    bool operator==(const Player&) const = default;
};

struct AchievementProgress {
    std::string identifier;
    double percentComplete = 0;
};

// None on success.
using OptionalError = std::optional<Error>;

// `fn` wrapped so that it does nothing once the owner of `lifetime` is gone: the
// service may answer after the object that asked was destroyed.
template <class F>
auto guarded(const std::shared_ptr<int>& lifetime, F fn) {
    return [alive = std::weak_ptr<int>(lifetime), fn = std::move(fn)](auto&&... args) mutable {
        if (alive.lock()) fn(std::forward<decltype(args)>(args)...);
    };
}

class GameKitClient {
public:
    using Completion = std::function<void(const OptionalError&)>;
    using ObserverId = uint64_t;

    GameKitClient() = default;
    virtual ~GameKitClient() = default;
    GameKitClient(const GameKitClient&) = delete;
    GameKitClient& operator=(const GameKitClient&) = delete;

    // Signs the local player in; the player's state changes through the
    // authentication-changed event, the completion only reports the request.
    virtual void authenticate(Completion completion) = 0;
    virtual LocalPlayer localPlayer() const = 0;

    virtual void reportScore(const std::string& board, int64_t score, Completion completion) = 0;
    virtual void reportAchievement(const std::string& identifier, double percentage, bool banner,
                                   Completion completion) = 0;
    virtual void loadAchievements(std::function<void(std::vector<AchievementProgress>, const OptionalError&)>) = 0;
    // The leaderboard identifiers.
    virtual void loadCategories(std::function<void(std::vector<std::string>, const OptionalError&)>) = 0;
    // The local player's score on `board`; none when the player has none there.
    virtual void loadLocalPlayerScore(const std::string& board,
                                      std::function<void(std::optional<int64_t>, const OptionalError&)>) = 0;
    virtual void resetAchievements(Completion completion) = 0;
    // The friends' player identifiers.
    virtual void loadFriends(std::function<void(std::vector<std::string>, const OptionalError&)>) = 0;
    virtual void loadPlayers(const std::vector<std::string>& ids,
                             std::function<void(std::vector<Player>, const OptionalError&)>) = 0;
    virtual void loadPhoto(const std::string& playerId,
                           std::function<void(std::shared_ptr<const ui::PanelImage>, const OptionalError&)>) = 0;

    // The screens; `finished` is called once when the player is done with it (the
    // caller then dismisses it). Empty board: the first one.
    virtual void presentLeaderboard(const std::string& board, std::function<void()> finished) = 0;
    virtual void presentAchievements(std::function<void()> finished) = 0;
    virtual void dismissScreen() = 0;

    // The leaderboard add-on says which boards rank lower scores first.
    virtual void setLeaderboardOrder(const std::string& board, bool descending) {}

    // The authentication-changed event: raised when the local player signs in, out,
    // or another player takes its place.
    ObserverId addAuthenticationObserver(std::function<void()> observer);
    void removeAuthenticationObserver(ObserverId id);

protected:
    void raiseAuthenticationChanged();

private:
    std::vector<std::pair<ObserverId, std::shared_ptr<std::function<void()>>>> m_observers;
    ObserverId m_nextObserver = 1;
};

}  // namespace fw::gc
