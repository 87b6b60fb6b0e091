#pragma once
// The game's typed view of the current player's saved values: high scores per game
// mode, shields, shield capacities, first-play and free-shield flags and the
// promotion flag. One process-wide object holds the store installed at start-up (the
// per-player store), so a change of player changes every value at once. Some setters
// save at once; a high score and the first-play flag wait for `flush` or the next
// saving setter.

#include <memory>
#include <string>

#include "engine/storage/storage_backend.h"

namespace kt {

class UserData {
public:
    // The first call makes the object around `backend`; later calls destroy the
    // backend they are given and keep the first.
    static void install(std::unique_ptr<engine::storage::StorageBackend> backend);
    // Null before `install`.
    static UserData* get();

    engine::storage::StorageBackend* getBackend() { return m_backend.get(); }

    int getHighScore(const std::string& mode);
    // Written only when `score` is at least the stored one; not saved.
    void setHighScore(const std::string& mode, int score);
    bool getFreeShieldsIssued();
    void setFreeShieldsIssued();
    int getShields();
    void setShields(int shields);
    // The identifiers of the purchases whose units the game granted, one a line:
    // a unit announced again (a run ended before the store heard it was granted)
    // finds its identifier here. Not saved: kept with the shields by the saving
    // setter that follows, in one write.
    std::string getGrantedPurchases();
    void setGrantedPurchases(const std::string& identifiers);
    int getShieldCapacity();
    void setShieldCapacity(int capacity);
    int getFreeShieldCapacity();
    void setFreeShieldCapacity(int capacity);
    bool isFirstTimePlayed();
    // Not saved.
    void setFirstTimePlayed(bool first);
    void flush();
    // Saves what changed, as flush does; true when nothing is left unsaved. A save
    // that fails keeps the changes, and the next save writes them.
    bool save();

    bool hasFirstLaunchDuringFreePromotion();
    bool isFirstLaunchDuringFreePromotion();
    void setFirstLaunchDuringFreePromotion(bool first);

    // "high_score" for "classic", "high_score_<mode>" for any other mode.
    static std::string highScoreKey(const std::string& mode);

private:
    explicit UserData(std::unique_ptr<engine::storage::StorageBackend> backend) : m_backend(std::move(backend)) {}

    std::unique_ptr<engine::storage::StorageBackend> m_backend;
};

#if ENGINE_TESTING
namespace testing {
// As the next process finds it: nothing installed (the backend goes unsaved), so
// that a test's next launch reads the saved data from its files.
void uninstallUserData();
}  // namespace testing
#endif

}  // namespace kt
