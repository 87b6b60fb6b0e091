// The options and the user data over real stores: defaults, which operations save,
// the high-score rule, and one process-wide object per kind.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "game/game_options.h"
#include "game/plist_backends.h"
#include "game/tests/game_test_support.h"
#include "game/user_data.h"

using kt::GameOptions;
using kt::UserData;

namespace {

// A verified store that counts its saves and tells when it is destroyed.
class CountingStore : public storage::PlistHashedVerificationBackend {
public:
    // The 1 and true passed on here are the values onDisk() and the read-back checks use too, so a
    // second store over the same path reads the file the way this one wrote it.
    CountingStore(const std::string& path, bool* destroyed = nullptr)
        : PlistHashedVerificationBackend(path, 1, true), m_destroyed(destroyed) {}
    // The flag is how a test sees the owner drop a store it can no longer reach. A null pointer
    // means the test does not watch for that.
    ~CountingStore() override {
        if (m_destroyed != nullptr) *m_destroyed = true;
    }
    // Counts calls, not files written: the counter goes up before the base class decides whether
    // there is something to write. A setter that saves therefore shows up here even when the store
    // has no change.
    void save() override {
        ++saves;
        PlistHashedVerificationBackend::save();
    }
    int saves = 0;

private:
    bool* m_destroyed;
};

class GameOptionsStore : public ::testing::Test {
protected:
    game_test::TempHome home;
    // Declared after home because members are initialised in order and the path is built from it.
    std::string path = home.file("options.plist");
};

TEST_F(GameOptionsStore, AFreshStoreHasSoundAndMusicOn) {
    // This needs a start with nothing installed, so an install left over from another test would
    // break it.
    EXPECT_EQ(GameOptions::instance(), nullptr);
    GameOptions::install(std::make_unique<CountingStore>(path));
    ASSERT_NE(GameOptions::instance(), nullptr);
    EXPECT_TRUE(GameOptions::instance()->isSoundOn());
    EXPECT_TRUE(GameOptions::instance()->isMusicOn());
}

TEST_F(GameOptionsStore, OnlyAChangeIsWrittenAndSaved) {
    auto owned = std::make_unique<CountingStore>(path);
    // The raw pointer is taken before the move, since owned is null afterwards. It stays usable
    // because a first install keeps the store it is given.
    CountingStore* store = owned.get();
    GameOptions::install(std::move(owned));
    GameOptions& options = *GameOptions::instance();
    options.setMusicOn(false);
    // The repeated value must not save, so the count is 1 after two calls. Sound set to true
    // further down is no change either: the default already reads true, although the key was not
    // set before.
    options.setMusicOn(false);
    EXPECT_EQ(store->saves, 1);
    EXPECT_FALSE(options.isMusicOn());
    EXPECT_TRUE(options.isSoundOn());
    options.setSoundOn(true);
    EXPECT_EQ(store->saves, 1);
    options.setSoundOn(false);
    EXPECT_EQ(store->saves, 2);
    // A separate store reads the file itself, not the memory of the installed one. The default
    // passed is true, so a missing key would fail the check as well.
    EXPECT_FALSE(storage::PlistHashedVerificationBackend(path, 1, true).getBool(true, "sound", "options"));
}

TEST_F(GameOptionsStore, ASecondInstallDestroysTheOfferedStore) {
    bool firstDestroyed = false, secondDestroyed = false;
    GameOptions::install(std::make_unique<CountingStore>(path, &firstDestroyed));
    GameOptions* first = GameOptions::instance();
    // The second store gets its own path, so the two offers cannot touch the same file and the
    // read at the end speaks for the first one alone.
    GameOptions::install(std::make_unique<CountingStore>(home.file("other.plist"), &secondDestroyed));
    EXPECT_TRUE(secondDestroyed);
    EXPECT_FALSE(firstDestroyed);
    EXPECT_EQ(GameOptions::instance(), first);
    // The equal pointer shows the same object; a change that lands in the first path shows that it
    // still works on the first store.
    first->setMusicOn(false);
    EXPECT_FALSE(storage::PlistHashedVerificationBackend(path, 1, true).getBool(true, "music", "options"));
}

class UserDataRules : public ::testing::Test {
protected:
    game_test::TempHome home;
    std::string path = home.file("user.plist");
    CountingStore* store = nullptr;

    // Hands ownership to UserData but keeps a raw pointer in store, through which the tests read
    // the save count and the dirty state. Call it before using store, which is null until then.
    UserData& install() {
        auto owned = std::make_unique<CountingStore>(path);
        store = owned.get();
        UserData::install(std::move(owned));
        return *UserData::get();
    }
    // Each call opens the file anew, so it sees what has been saved up to then and none of the
    // changes still held in memory.
    storage::PlistHashedVerificationBackend onDisk() { return storage::PlistHashedVerificationBackend(path, 1, true); }
};

TEST_F(UserDataRules, AFreshStoreReadsTheDefaults) {
    EXPECT_EQ(UserData::get(), nullptr);
    UserData& data = install();
    EXPECT_EQ(data.getBackend(), store);
    EXPECT_EQ(data.getHighScore("classic"), 0);
    EXPECT_FALSE(data.getFreeShieldsIssued());
    EXPECT_EQ(data.getShields(), 0);
    EXPECT_EQ(data.getShieldCapacity(), 0);
    EXPECT_EQ(data.getFreeShieldCapacity(), 0);
    // The two promotion getters differ: one tells whether the flag exists, the other its value,
    // and both are false here because nothing has been stored.
    EXPECT_TRUE(data.isFirstTimePlayed());
    EXPECT_FALSE(data.hasFirstLaunchDuringFreePromotion());
    EXPECT_FALSE(data.isFirstLaunchDuringFreePromotion());
}

TEST_F(UserDataRules, AHighScoreIsNeverLowered) {
    UserData& data = install();
    data.setHighScore("classic", 500);
    // The flush clears the dirty state left by 500. Without it the check after the lower score
    // could not tell whether 300 was written.
    data.flush();
    data.setHighScore("classic", 300);
    EXPECT_EQ(data.getHighScore("classic"), 500);
    EXPECT_FALSE(store->isDirty());
    data.setHighScore("classic", 500);
    EXPECT_TRUE(store->isDirty());  // an equal score is written again
    EXPECT_EQ(data.getHighScore("classic"), 500);
    data.setHighScore("classic", 501);
    EXPECT_EQ(data.getHighScore("classic"), 501);
}

TEST_F(UserDataRules, EachModeHasItsOwnKey) {
    UserData& data = install();
    data.setHighScore("classic", 10);
    data.setHighScore("jungle", 20);
    EXPECT_EQ(data.getHighScore("classic"), 10);
    EXPECT_EQ(data.getHighScore("jungle"), 20);
    // The classic mode uses the bare key, while another mode appends its name: "jungle" gives
    // "high_score_jungle". Changing either form would cut players off from scores already stored.
    EXPECT_EQ(store->getInt32(0, "high_score", "scores"), 10);
    EXPECT_EQ(store->getInt32(0, "high_score_jungle", "scores"), 20);
}

TEST_F(UserDataRules, AHighScoreReachesTheFileOnlyWithAFlush) {
    UserData& data = install();
    data.setHighScore("pirates", 70);
    // The 0 is the default passed in, as no save has yet put the key in the file.
    EXPECT_EQ(onDisk().getInt32(0, "high_score_pirates", "scores"), 0);
    data.flush();
    EXPECT_EQ(onDisk().getInt32(0, "high_score_pirates", "scores"), 70);
}

TEST_F(UserDataRules, SavingAndNonSavingSetters) {
    UserData& data = install();
    // Each row pairs one call with whether it must save at once. The first two leave their change
    // in memory, and the next saving row carries it to the file.
    const struct {
        const char* name;
        std::function<void()> call;
        bool saves;
    } rows[] = {
        {"setHighScore", [&] { data.setHighScore("castle", 1); }, false},
        {"setFirstTimePlayed", [&] { data.setFirstTimePlayed(false); }, false},
        {"setFreeShieldsIssued", [&] { data.setFreeShieldsIssued(); }, true},
        {"setShields", [&] { data.setShields(3); }, true},
        {"setShieldCapacity", [&] { data.setShieldCapacity(4); }, true},
        {"setFreeShieldCapacity", [&] { data.setFreeShieldCapacity(5); }, true},
        {"setFirstLaunchDuringFreePromotion", [&] { data.setFirstLaunchDuringFreePromotion(false); }, true},
        {"flush", [&] { data.flush(); }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Comparing with the count before the call keeps the rows independent, and a row that
        // saved twice would fail too.
        const int before = store->saves;
        row.call();
        EXPECT_EQ(store->saves - before, row.saves ? 1 : 0);
    }
    storage::PlistHashedVerificationBackend file = onDisk();
    EXPECT_TRUE(file.getBool(false, "free_shields_issued", "data"));
    EXPECT_EQ(file.getInt32(0, "shields", "shields"), 3);
    EXPECT_EQ(file.getInt32(0, "shield_capacity", "purchases"), 4);
    EXPECT_EQ(file.getInt32(0, "shield_capacity_free", "shields"), 5);
    // Set by a row that does not save, so the value got here through a later row's save. The
    // default true makes a missing key fail.
    EXPECT_FALSE(file.getBool(true, "is_first_time_played", "data"));
    EXPECT_TRUE(data.getFreeShieldsIssued());
}

TEST_F(UserDataRules, ThePromotionFlagIsPresentOnceSet) {
    UserData& data = install();
    EXPECT_FALSE(data.hasFirstLaunchDuringFreePromotion());
    // Storing false still makes the flag present, which separates "known not to be in the
    // promotion" from "not decided yet".
    data.setFirstLaunchDuringFreePromotion(false);
    EXPECT_TRUE(data.hasFirstLaunchDuringFreePromotion());
    EXPECT_FALSE(data.isFirstLaunchDuringFreePromotion());
    data.setFirstLaunchDuringFreePromotion(true);
    EXPECT_TRUE(data.isFirstLaunchDuringFreePromotion());
    EXPECT_TRUE(onDisk().getBool(false, "first_launch_during_free_promotion", "promotion"));
}

TEST_F(UserDataRules, ASecondInstallDestroysTheOfferedBackend) {
    UserData& first = install();
    bool destroyed = false;
    // The offered store is gone by the time install returns, while the object and the backend from
    // the first call stay in place.
    UserData::install(std::make_unique<CountingStore>(home.file("other.plist"), &destroyed));
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(UserData::get(), &first);
    EXPECT_EQ(first.getBackend(), store);
}

}  // namespace
