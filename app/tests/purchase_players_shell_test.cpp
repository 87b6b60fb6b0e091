// The shell's purchases over the player's real saved data: the sample's "Buy
// shields" in the shell in process, the real purchase add-on over the store
// simulator, Game Center players signing in. The shell has the store finish a unit
// only once the player's data holds its grant, writes that data once more when
// the run ends, and has each payment name the player who made it.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/shared_third_party_registry.h"
#include "app/tests/shell_fixture.h"
#include "engine/lua/lua_state.h"
#include "framework/gc/gc_addons.h"
#include "framework/store/local_store.h"
#include "framework/store/purchase_addon.h"
#include "framework/testing/service_fakes.h"
#include "game/game_user_data_backend.h"
#include "game/plist_backends.h"
#include "game/tests/game_test_support.h"
#include "game/user_data.h"
#include "platform/os/directories.h"

namespace {

using namespace shell_test;
using fw::store::LocalStore;
using fw::store::StorePurchaseAddon;

// A phone with a network: purchases are possible.
class ConnectedDevice : public TestDevice {
public:
    int deviceConnectivity() const override { return kWiFi; }
};

class ShellPurchases : public ShellTest {
protected:
    ShellPurchases() {
        fw::DeviceInformationAddon::setShared(&connected);
        factory.gameCenter = true;
        factory.makeRealPurchaseAddon = [this] {
            LocalStore::Options options;
            options.cataloguePath = platform::bundleDirectory() + "/store/catalogue.json";
            options.autoConfirm = LocalStore::AutoConfirm::Buy;
            store = std::make_shared<LocalStore>(loop, clock, nullptr, options);
            auto made = std::make_shared<StorePurchaseAddon>(
                engine::SharedThirdPartyRegistry::sharedQueryAll("products.value", "standard")
                    .value_or(std::vector<std::string>{}),
                StorePurchaseAddon::Context{*runtime, store, &alerts, nullptr, "game", "", fw::ws::ServiceConfig{}});
            purchases = made;
            return made;
        };
    }
    ~ShellPurchases() override {
        storage::testing::setBeforeWrite(nullptr);
        quit();
        fw::DeviceInformationAddon::setShared(&device);
    }

    // The game's screen up and the store's products described.
    void startGame() {
        start();
        for (int step = 0; step < 10; ++step) advance(0.1);
    }
    void quit() {
        if (lifecycle) lifecycle->terminate();
        lifecycle.reset();
        controller.reset();
        store.reset();
    }
    // The run ends, and the next launch reads the player's saved data and the
    // registry from their files, as a new process does.
    void quitAndForget() {
        quit();
        kt::testing::uninstallUserData();
    }
    // `player` signs in, called `alias` by the service (none: the alias is empty).
    void signIn(const std::string& player, const std::string& alias = "") {
        ASSERT_TRUE(factory.authAddon);
        factory.authAddon->player = player;
        factory.authAddon->alias = alias;
        notifications.post(fw::gc::AuthAddon::kLogInNotification, factory.authAddon.get());
    }
    // A launch whose quiet sign-in stays under way until answered. It counts as
    // under way from the start, before the game's screen and its scripts are up.
    void startSigningIn() {
        factory.holdSignIn = true;
        launch();
        ASSERT_TRUE(factory.authAddon && factory.authAddon->isSigningIn());
        advance(1.0);
        for (int step = 0; step < 10; ++step) advance(0.1);
    }
    void answerSignIn(const std::string& who) {
        factory.authAddon->answer(notifications, who);
        for (int step = 0; step < 30; ++step) advance(0.1);
    }
    // The sample's "Buy shields" asked for, and a little time.
    void tapBuyShields() {
        lua_State* L = engine::lua::LuaState::instance().state;
        ASSERT_EQ(luaL_dostring(L, "package.loaded.engine.buyShields()"), 0) << lua_tostring(L, -1);
        for (int step = 0; step < 5; ++step) advance(0.1);
    }
    // The sample's "Restore", until its request and the store's restore are over.
    void restore() {
        lua_State* L = engine::lua::LuaState::instance().state;
        ASSERT_EQ(luaL_dostring(L, "GameBridge.instance():dispatchGameEvent(GameEventContext('restore_purchases'))"), 0)
            << lua_tostring(L, -1);
        const std::shared_ptr<StorePurchaseAddon> addon = purchases.lock();
        ASSERT_TRUE(addon);
        // The request runs on the add-on's queue and hands its answer back through the loop.
        for (int i = 0; i < 60000 && addon->pendingOperations() > 0; ++i) {
            loop.performHandoffs();
            loop.waitForHandoffs(0.001);
        }
        loop.performHandoffs();
        for (int step = 0; step < 15; ++step) advance(0.1);
    }
    // The sample's "Buy shields", and the store's answers after it.
    void buyShields() {
        tapBuyShields();
        for (int step = 0; step < 25; ++step) advance(0.1);
    }
    static std::string markOf(const std::string& player) {
        const std::string file = game::GameUserDataBackend::userFileName(player);
        return file.substr(0, file.size() - 6);
    }
    // The shields in `player`'s file, as the next launch reads them.
    int savedShields(const std::string& player) const {
        return storage::PlistHashedVerificationBackend(
                   platform::documentsDirectory() + "/__udv3/" + game::GameUserDataBackend::userFileName(player), 1,
                   true)
            .getInt32(0, "shields", "shields");
    }
    // The classic high score in `player`'s file.
    int savedHighScore(const std::string& player) const {
        return storage::PlistHashedVerificationBackend(
                   platform::documentsDirectory() + "/__udv3/" + game::GameUserDataBackend::userFileName(player), 1,
                   true)
            .getInt32(0, "high_score", "scores");
    }
    // No saved data, purchases or store of earlier runs.
    void forgetTheHome() {
        std::filesystem::remove_all(platform::documentsDirectory());
        std::filesystem::remove_all(LocalStore::defaultDirectory());
        shown.clear();
    }
    // The alerts the purchase add-on showed, one line each.
    std::vector<std::string> alertsShown() const { return shown.startingWith("alert '"); }
    const LocalStore::Record& record(size_t n) const { return store->records().at(n); }
    // The player's saved data refused while it lives (the store's own files are not).
    struct Refused {
        Refused() {
            storage::testing::setBeforeWrite([] { throw std::bad_alloc(); });
        }
        ~Refused() { storage::testing::setBeforeWrite(nullptr); }
    };

    ConnectedDevice connected;
    // What the purchase add-on shows.
    fw::testing::Transcript shown;
    fw::testing::ScriptedPresenter alerts{shown, nullptr};
    std::shared_ptr<LocalStore> store;
    std::weak_ptr<StorePurchaseAddon> purchases;
};

using GrantKeptBeforeFinishShell = ShellPurchases;

// The player's data refused at the grant: the unit stays unfinished, and a second
// tap while it is refused takes it again instead of paying; with room before the
// run ends, its end writes the grant (and what that does to the unit is
// WaitingUnitsSaid's).
TEST_F(GrantKeptBeforeFinishShell, TheGrantIsOnDiskBeforeTheFinishAndTheRunsEndSavesItAgain) {
    startGame();
    signIn("alice");
    {
        Refused full;
        buyShields();
        ASSERT_EQ(store->records().size(), 1u);
        EXPECT_FALSE(record(0).finished) << "finished while the grant was not on disk";
        EXPECT_EQ(kt::UserData::get()->getShields(), 1);
        buyShields();
        EXPECT_EQ(store->records().size(), 1u) << "a second unit paid while the first waits";
        EXPECT_FALSE(record(0).finished);
    }
    EXPECT_EQ(savedShields("alice"), 0);
    quit();
    EXPECT_EQ(savedShields("alice"), 1) << "the run's end did not write what a failed save left";
}

using UnitHeardByOnePlayerShell = ShellPurchases;

// Each payment names the signed-in player, and a unit that waits for alice (her
// data refused at its grant and until she leaves) is not given to bob, who pays for his own; alice,
// signed in again, takes hers. One shield a unit paid, each the payer's.
TEST_F(UnitHeardByOnePlayerShell, AUnitWaitsForTheSignedInPlayerWhoPaid) {
    startGame();
    signIn("alice");
    {
        Refused full;
        buyShields();
        ASSERT_EQ(store->records().size(), 1u);
        EXPECT_EQ(record(0).player, markOf("alice"));
        EXPECT_FALSE(record(0).finished);
        // Her data still refused as bob signs in: it goes without the grant.
        signIn("bob");
    }
    buyShields();
    ASSERT_EQ(store->records().size(), 2u) << "bob's tap took alice's unit";
    EXPECT_EQ(record(1).player, markOf("bob"));
    EXPECT_TRUE(record(1).finished);
    EXPECT_FALSE(record(0).finished);

    signIn("alice");
    buyShields();
    EXPECT_EQ(store->records().size(), 2u) << "alice paid again";
    EXPECT_TRUE(record(0).finished);
    EXPECT_EQ(savedShields("alice"), 1);
    EXPECT_EQ(savedShields("bob"), 1);
}

// A tap made while the launch's sign-in has not answered is neither paid for nor
// answered until it has: the player who signs in pays, the payment names them and
// the shield goes into their data, not into the data of the player of the launch
// before, which was current until then. A sign-in that fails leaves that data
// current, and the payment names the data it is granted into. (One that does not
// answer in time is SignInBound's.)
TEST_F(UnitHeardByOnePlayerShell, ATapBeforeTheSignInHasAnsweredIsForThePlayerWhoSignsIn) {
    const struct {
        const char* title;
        bool answers;
        // Who played the launch before, and who signs in (nobody: the sign-in fails).
        const char* before;
        const char* signsIn;
        const char* owner;
    } rows[] = {
        {"bob signs in", true, "alice", "bob", "bob"},
        {"the sign-in fails", true, "carol", "", "carol"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        factory.holdSignIn = false;
        startGame();
        signIn(row.before);
        quit();

        ASSERT_NO_FATAL_FAILURE(startSigningIn());
        const size_t paidBefore = store->records().size();
        tapBuyShields();
        EXPECT_EQ(store->records().size(), paidBefore) << "paid before the sign-in answered";
        if (row.answers)
            answerSignIn(row.signsIn);
        else
            for (int step = 0; step < 120; ++step) advance(0.1);
        buyShields();
        ASSERT_EQ(store->records().size(), paidBefore + 2);
        EXPECT_EQ(record(paidBefore).player, markOf(row.owner));
        EXPECT_TRUE(record(paidBefore).finished);
        EXPECT_EQ(kt::UserData::get()->getShields(), 2);
        quit();
        EXPECT_EQ(savedShields(row.owner), 2);
        if (std::string(row.owner) != row.before) {
            EXPECT_EQ(savedShields(row.before), 0) << "granted into the data current before the sign-in";
        }
    }
}

// What was bought before anyone signed in belongs to the data the first player to
// sign in takes over: a unit of it left waiting (its grant refused to the run's end) goes to that
// player's next tap, not to another player's, who pays for their own. One shield
// a unit paid, each in the data of the player who paid it.
TEST_F(UnitHeardByOnePlayerShell, AUnitBoughtBeforeAnyoneSignedInWaitsForThePlayerWhoTookTheDataOver) {
    factory.holdSignIn = true;
    startGame();
    factory.authAddon->answer(notifications, "");
    {
        Refused full;
        buyShields();
        ASSERT_EQ(store->records().size(), 1u);
        EXPECT_EQ(record(0).player, "");
        EXPECT_FALSE(record(0).finished);
        // Refused to the run's end too: the grant goes with it.
        quit();
    }
    factory.holdSignIn = false;

    startGame();
    signIn("alice");
    quit();

    startGame();
    signIn("bob");
    buyShields();
    ASSERT_EQ(store->records().size(), 2u) << "bob's tap took the unit of the data alice took over";
    EXPECT_FALSE(record(0).finished);
    quit();

    startGame();
    signIn("alice");
    buyShields();
    EXPECT_EQ(store->records().size(), 2u) << "alice paid again";
    EXPECT_TRUE(record(0).finished);
    quit();
    EXPECT_EQ(savedShields("alice"), 1);
    EXPECT_EQ(savedShields("bob"), 1);
}

using SignInBound = ShellPurchases;

constexpr const char* kNotSignedIn =
    "alert 'Not Signed In' 'Nothing was charged: a purchase is made for the player who is signed in, and signing in "
    "has not finished yet. Please try again once you are signed in.' [OK]";

// bob played last on the home; alice launches and taps while her sign-in has not
// answered. Answered within the bound, the tap is alice's purchase. Answered
// later, or never, the tap is paid for by nobody: it ends at the bound with an
// alert that says nothing was charged, a tap made meanwhile ends so at once, and
// once alice is signed in her tap pays for her. Nothing goes into bob's data,
// and bob's next launch pays for his own shield.
TEST_F(SignInBound, ATapWhileTheSignInHasNotAnsweredIsPaidOnlyOnceThePlayerIsKnown) {
    const struct {
        const char* title;
        // Seconds from the tap to alice's sign-in; negative: never.
        double answersAfter;
        // The first tap is paid (for alice).
        bool tapPaid;
    } rows[] = {
        {"the sign-in answers after 9.9 s", 9.9, true},
        {"after 10.1 s", 10.1, false},
        {"after 30 s, with a second tap at 20 s", 30, false},
        {"never, with a second tap at 20 s", -1, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        forgetTheHome();
        factory.holdSignIn = false;
        startGame();
        signIn("bob");
        quitAndForget();

        ASSERT_NO_FATAL_FAILURE(startSigningIn());
        const size_t before = store->records().size();
        const int bobsShields = savedShields("bob");
        shown.clear();
        tapBuyShields();
        size_t taps = 1;
        if (row.answersAfter >= 0 && row.answersAfter < 20) {
            advance(row.answersAfter - 0.5);
        } else {
            advance(19.5);
            EXPECT_EQ(alertsShown(), std::vector<std::string>{kNotSignedIn}) << shown.joined();
            tapBuyShields();
            ++taps;
            if (row.answersAfter >= 0) advance(row.answersAfter - 20.5);
        }
        EXPECT_EQ(store->records().size(), before) << "paid before the player was known";
        if (row.answersAfter >= 0) answerSignIn("alice");
        ASSERT_EQ(store->records().size(), before + (row.tapPaid ? 1 : 0))
            << "the tap was paid for the data shown before the player was known";
        EXPECT_EQ(alertsShown(), std::vector<std::string>(row.tapPaid ? 0 : taps, kNotSignedIn)) << shown.joined();
        if (row.answersAfter >= 0 && !row.tapPaid) {
            // Signed in now: the next tap pays for her.
            buyShields();
            ASSERT_EQ(store->records().size(), before + 1);
        }
        if (row.answersAfter >= 0) {
            EXPECT_EQ(record(before).player, markOf("alice"));
            EXPECT_TRUE(record(before).finished);
        }
        EXPECT_EQ(kt::UserData::get()->getShields(), row.answersAfter >= 0 ? 1 : bobsShields) << "the shown balance";
        quitAndForget();
        EXPECT_EQ(savedShields("alice"), row.answersAfter >= 0 ? 1 : 0);
        EXPECT_EQ(savedShields("bob"), bobsShields) << "granted into the data shown before the sign-in";

        factory.holdSignIn = false;
        startGame();
        signIn("bob");
        const size_t paidBefore = store->records().size();
        buyShields();
        ASSERT_EQ(store->records().size(), paidBefore + 1) << "bob's tap took a unit someone else paid for";
        EXPECT_EQ(record(paidBefore).player, markOf("bob"));
        EXPECT_EQ(kt::UserData::get()->getShields(), bobsShields + 1);
        quitAndForget();
    }
}

// A tap made while alice plays and no sign-in is under way is paid for alice; bob
// signs in before the store delivers it. The alert names whose data keeps the
// unit, and who plays now, by the names the service gave them, or, while a later
// sign-in has not answered, names nobody as the one playing; bob's own tap pays
// for his, and alice, back, takes hers with no new payment.
TEST_F(SignInBound, AUnitKeptForAnotherPlayerSaysWhoseDataKeepsIt) {
    const struct {
        const char* title;
        // Another sign-in is under way when the unit comes.
        bool signingIn;
        const char* now;
    } rows[] = {
        {"bob plays when it comes", false, "Bob is playing now"},
        {"a sign-in under way when it comes", true,
         "another player's saved data is shown until signing in has finished"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        forgetTheHome();
        startGame();
        signIn("alice", "Alice");
        tapBuyShields();
        signIn("bob", "Bob");
        factory.authAddon->signingIn = row.signingIn;
        for (int step = 0; step < 25; ++step) advance(0.1);
        ASSERT_EQ(store->records().size(), 1u);
        EXPECT_EQ(record(0).player, markOf("alice"));
        EXPECT_FALSE(record(0).finished);
        EXPECT_EQ(alertsShown(), std::vector<std::string>{"alert 'Purchase Kept' 'This purchase was made for Alice, "
                                                          "who was playing when it was asked for, and " +
                                                          std::string(row.now) +
                                                          ". It is kept for Alice's saved data on this device: when "
                                                          "Alice plays and chooses the same item again, it is "
                                                          "delivered without a new charge.' [OK]"})
            << shown.joined();
        if (row.signingIn) answerSignIn("bob");
        buyShields();
        ASSERT_EQ(store->records().size(), 2u) << "bob's tap took alice's unit";
        EXPECT_EQ(record(1).player, markOf("bob"));
        signIn("alice", "Alice");
        buyShields();
        EXPECT_EQ(store->records().size(), 2u) << "alice paid again";
        EXPECT_TRUE(record(0).finished);
        quitAndForget();
        EXPECT_EQ(savedShields("alice"), 1);
        EXPECT_EQ(savedShields("bob"), 1);
    }
}

using WaitingUnitsSaid = ShellPurchases;

// alice's grant refused by a full disk: her unit waits. Whichever later save writes
// her data whole keeps the grant and finishes the unit, so that her next tap pays
// for a new one rather than being taken by the repeat: the run's end, a later
// grant's save, or bob's sign-in, which saves her data before it closes. A sign-in
// whose save of her data is refused too closes it without the grant: a later save
// of bob's data finishes nothing, and alice's next tap takes her unit again.
TEST_F(WaitingUnitsSaid, AGrantKeptByALaterSaveFinishesItsUnit) {
    enum class Then { RunEnds, AnotherGrant, BobSignsIn, BobSignsInRefused };
    const struct {
        const char* title;
        Then then;
        // The unit is finished once that save is made.
        bool finished;
    } rows[] = {
        {"the run's end writes it", Then::RunEnds, true},
        {"a later grant's save writes it", Then::AnotherGrant, true},
        {"bob's sign-in saves her data first", Then::BobSignsIn, true},
        {"bob's sign-in refused too, then bob's data saved", Then::BobSignsInRefused, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        forgetTheHome();
        startGame();
        signIn("alice");
        {
            Refused full;
            buyShields();
        }
        ASSERT_EQ(store->records().size(), 1u);
        ASSERT_FALSE(record(0).finished);
        switch (row.then) {
            case Then::RunEnds: quitAndForget(); break;
            case Then::AnotherGrant: {
                lua_State* L = engine::lua::LuaState::instance().state;
                ASSERT_EQ(luaL_dostring(L, "package.loaded.engine.grantPurchase('LS-GIFT', 1, 'shields_small')"), 0)
                    << lua_tostring(L, -1);
                break;
            }
            case Then::BobSignsIn: signIn("bob"); break;
            case Then::BobSignsInRefused: {
                {
                    Refused full;
                    signIn("bob");
                }
                buyShields();
                EXPECT_EQ(savedShields("bob"), 1);
                break;
            }
        }
        if (!store) startGame();
        EXPECT_EQ(record(0).finished, row.finished);
        EXPECT_EQ(savedShields("alice"), row.finished ? (row.then == Then::AnotherGrant ? 2 : 1) : 0);
        quitAndForget();

        startGame();
        signIn("alice");
        const size_t paid = store->records().size();
        buyShields();
        EXPECT_EQ(store->records().size(), paid + (row.finished ? 1 : 0))
            << (row.finished ? "the tap was taken by a unit whose grant was kept" : "paid again");
        EXPECT_TRUE(record(0).finished);
        const int shields = (row.then == Then::AnotherGrant ? 1 : 0) + (row.finished ? 2 : 1);
        EXPECT_EQ(kt::UserData::get()->getShields(), shields);
        quitAndForget();
        EXPECT_EQ(savedShields("alice"), shields);
    }
}

// bob played last, and a unit of his waits for him (his data refused from its
// grant to the run's end); alice launches and taps "Restore" while her sign-in has
// not answered. The data shown is still bob's, but nothing tells her the unit is
// hers or another player's: only whom it was paid for. Once she is signed in, a
// restore says it is kept for bob.
TEST_F(WaitingUnitsSaid, ARestoreBeforeTheSignInHasAnsweredSaysNoUnitIsTheirs) {
    startGame();
    signIn("bob", "Bob");
    {
        Refused full;
        buyShields();
        ASSERT_EQ(store->records().size(), 1u);
        quitAndForget();
    }
    ASSERT_NO_FATAL_FAILURE(startSigningIn());
    shown.clear();
    ASSERT_NO_FATAL_FAILURE(restore());
    EXPECT_EQ(
        alertsShown(),
        std::vector<std::string>{"alert 'Restore Purchases' 'No purchases to restore.\n\n1 purchase is kept on this "
                                 "device for the player who paid for it (Bob); signing in has not finished yet, so "
                                 "whether that is you is not known. It is delivered to them, without a new charge, "
                                 "when they choose the same item again.' [OK]"})
        << shown.joined();
    answerSignIn("alice");
    shown.clear();
    ASSERT_NO_FATAL_FAILURE(restore());
    EXPECT_EQ(
        alertsShown(),
        std::vector<std::string>{"alert 'Restore Purchases' 'No purchases to restore.\n\n1 purchase is kept for "
                                 "another player of this device (Bob): it is delivered to them, without a new charge, "
                                 "when they choose the same item again.' [OK]"})
        << shown.joined();
    EXPECT_EQ(store->records().size(), 1u);
    EXPECT_FALSE(record(0).finished);
}

// The home's first data (a high score played before anyone signed in) and a unit
// bought then (its grant refused: it waits, unmarked) stay together: the unit
// goes to whoever's data the first data became, and any other player pays for
// their own. A first sign-in (alice's) made on a disk that refuses the registry's
// record of it leaves the first data where it was, for the next first sign-in to
// take with the unit; with room again before that run ends, the record is saved
// and the data moves then. A first sign-in killed between its record and the move
// of the data has the move made when alice's data is next opened.
TEST_F(WaitingUnitsSaid, TheHomesFirstDataAndAUnitBoughtBeforeAnySignInStayTogether) {
    enum class First { Refused, RefusedThenRoom, KilledBeforeTheMove };
    const struct {
        const char* title;
        First first;
        // Who signs in at the launch after, and whose data then holds both.
        const char* next;
        const char* owner;
    } rows[] = {
        {"alice's first sign-in refused by a full disk; bob next", First::Refused, "bob", "bob"},
        {"alice's first sign-in refused by a full disk; alice again", First::Refused, "alice", "alice"},
        {"alice's first sign-in refused, then room before her run ends; bob next", First::RefusedThenRoom, "bob",
         "alice"},
        {"alice's first sign-in killed before its move; alice again", First::KilledBeforeTheMove, "alice", "alice"},
    };
    const std::string dataDirectory = platform::documentsDirectory() + "/__udv3/";
    const std::string firstData = dataDirectory + game::GameUserDataBackend::kDefaultUser + ".plist";
    const std::string alices = dataDirectory + game::GameUserDataBackend::userFileName("alice");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        forgetTheHome();
        factory.holdSignIn = true;
        startGame();
        factory.authAddon->answer(notifications, "");
        factory.holdSignIn = false;
        kt::UserData::get()->setHighScore("classic", 77);
        kt::UserData::get()->flush();
        {
            Refused full;
            buyShields();
            quitAndForget();
        }
        switch (row.first) {
            case First::Refused: {
                Refused full;
                startGame();
                signIn("alice");
                quitAndForget();
                break;
            }
            case First::RefusedThenRoom: {
                Refused full;
                startGame();
                signIn("alice");
            }
                quitAndForget();
                EXPECT_TRUE(std::filesystem::exists(alices)) << "the record was saved and the data did not move";
                EXPECT_FALSE(std::filesystem::exists(firstData));
                break;
            case First::KilledBeforeTheMove:
                startGame();
                signIn("alice");
                quitAndForget();
                // The registry says alice took the data over; the data is where it was.
                ASSERT_TRUE(std::filesystem::exists(alices));
                std::filesystem::rename(alices, firstData);
                break;
        }

        const bool takes = std::string(row.next) == row.owner;
        startGame();
        signIn(row.next);
        buyShields();
        ASSERT_EQ(store->records().size(), takes ? 1u : 2u) << row.next;
        EXPECT_EQ(record(0).player, "");
        EXPECT_EQ(record(0).finished, takes) << row.next << " took the unit bought with another's data";
        if (!takes) {
            EXPECT_EQ(record(1).player, markOf(row.next));
            quitAndForget();
            startGame();
            signIn(row.owner);
            buyShields();
            ASSERT_EQ(store->records().size(), 2u) << row.owner << " paid rather than take the unit";
            EXPECT_TRUE(record(0).finished);
        }
        quitAndForget();
        EXPECT_EQ(savedHighScore(row.owner), 77) << "the first data is not " << row.owner << "'s";
        EXPECT_EQ(savedShields(row.owner), 1) << "the unit bought with it went elsewhere";
        const std::string other = std::string(row.owner) == "bob" ? "alice" : "bob";
        EXPECT_EQ(savedHighScore(other), 0);
        EXPECT_EQ(savedShields(other), takes ? 0 : 1);
    }
}

}  // namespace
