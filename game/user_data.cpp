/*
 * Keeps one process-wide object and turns its typed getters and setters into reads and writes of a
 * storage backend, by key and group. No value is cached here, so a getter asks the backend on each
 * call. Changes left unsaved by one setter go out with the next save, whichever method makes it.
 */
#include "game/user_data.h"

#include "engine/foundation/test_hooks.h"

namespace kt {

namespace {

// A local static is built on first use, so static initialisers can reach it in whatever order they
// run.
std::unique_ptr<UserData>& holder() {
    static std::unique_ptr<UserData> s_userData;
    return s_userData;
}

#if ENGINE_TESTING
// The comma expression yields true, which lets a constant's initialiser register the hook before
// main.
const bool s_resetHookAdded = (engine::testing::addResetHook("kt::UserData", [] { holder().reset(); }), true);
#endif

}  // namespace

void UserData::install(std::unique_ptr<engine::storage::StorageBackend> backend) {
    // The private constructor rules out std::make_unique, hence the plain new.
    if (holder() == nullptr) holder().reset(new UserData(std::move(backend)));
}

UserData* UserData::get() { return holder().get(); }

std::string UserData::highScoreKey(const std::string& mode) {
    return mode == "classic" ? "high_score" : "high_score_" + mode;
}

int UserData::getHighScore(const std::string& mode) {
    return m_backend->getInt32(0, highScoreKey(mode).c_str(), "scores");
}

void UserData::setHighScore(const std::string& mode, int score) {
    // An equal score is written again; a lower one never replaces the stored one.
    if (score >= getHighScore(mode)) m_backend->setInt32(score, highScoreKey(mode).c_str(), "scores");
}

bool UserData::getFreeShieldsIssued() { return m_backend->getBool(false, "free_shields_issued", "data"); }
void UserData::setFreeShieldsIssued() {
    m_backend->setBool(true, "free_shields_issued", "data");
    m_backend->save();
}

int UserData::getShields() { return m_backend->getInt32(0, "shields", "shields"); }
void UserData::setShields(int shields) {
    m_backend->setInt32(shields, "shields", "shields");
    m_backend->save();
}

std::string UserData::getGrantedPurchases() { return m_backend->getString("", "granted_purchases", "purchases"); }
void UserData::setGrantedPurchases(const std::string& identifiers) {
    // Call this before setShields: its save then writes both. In the other order, a run ending in
    // between could keep the shields without the identifier, and a unit announced again would be
    // granted twice.
    m_backend->setString(identifiers.c_str(), "granted_purchases", "purchases");
}

int UserData::getShieldCapacity() { return m_backend->getInt32(0, "shield_capacity", "purchases"); }
void UserData::setShieldCapacity(int capacity) {
    m_backend->setInt32(capacity, "shield_capacity", "purchases");
    m_backend->save();
}

int UserData::getFreeShieldCapacity() { return m_backend->getInt32(0, "shield_capacity_free", "shields"); }
void UserData::setFreeShieldCapacity(int capacity) {
    m_backend->setInt32(capacity, "shield_capacity_free", "shields");
    m_backend->save();
}

bool UserData::isFirstTimePlayed() { return m_backend->getBool(true, "is_first_time_played", "data"); }
void UserData::setFirstTimePlayed(bool first) { m_backend->setBool(first, "is_first_time_played", "data"); }

void UserData::flush() { m_backend->save(); }

bool UserData::save() {
    m_backend->save();
    // The outcome comes from the dirty flag after the save, not from the save call.
    return !m_backend->isDirty();
}

#if ENGINE_TESTING
void testing::uninstallUserData() { holder().reset(); }
#endif

// Tells a stored false from a flag never set, which the value alone cannot show.
bool UserData::hasFirstLaunchDuringFreePromotion() {
    return m_backend->hasKey("first_launch_during_free_promotion", "promotion");
}
bool UserData::isFirstLaunchDuringFreePromotion() {
    return m_backend->getBool(false, "first_launch_during_free_promotion", "promotion");
}
void UserData::setFirstLaunchDuringFreePromotion(bool first) {
    m_backend->setBool(first, "first_launch_during_free_promotion", "promotion");
    m_backend->save();
}

}  // namespace kt
