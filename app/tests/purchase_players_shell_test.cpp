// The shell's purchases over the player's real saved data: the sample's "Buy
// shields" in the shell in process, the real purchase add-on over the store
// simulator, Game Center players signing in. The shell has the store finish a unit
// only once the player's data holds its grant, writes that data once more when
// the run ends, and has each payment name the player who made it.
#include <gtest/gtest.h>
#include <lua.hpp>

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
            return std::make_shared<StorePurchaseAddon>(
                engine::SharedThirdPartyRegistry::sharedQueryAll("products.value", "standard")
                    .value_or(std::vector<std::string>{}),
                StorePurchaseAddon::Context{*runtime, store, nullptr, nullptr, "game", "", fw::ws::ServiceConfig{}});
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
    void signIn(const std::string& player) {
        ASSERT_TRUE(factory.authAddon);
        factory.authAddon->player = player;
        notifications.post(fw::gc::AuthAddon::kLogInNotification, factory.authAddon.get());
    }
    // The sample's "Buy shields", and the store's answers after it.
    void buyShields() {
        lua_State* L = engine::lua::LuaState::instance().state;
        ASSERT_EQ(luaL_dostring(L, "package.loaded.engine.buyShields()"), 0) << lua_tostring(L, -1);
        for (int step = 0; step < 30; ++step) advance(0.1);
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
    const LocalStore::Record& record(size_t n) const { return store->records().at(n); }
    // The player's saved data refused while it lives (the store's own files are not).
    struct Refused {
        Refused() {
            storage::testing::setBeforeWrite([] { throw std::bad_alloc(); });
        }
        ~Refused() { storage::testing::setBeforeWrite(nullptr); }
    };

    ConnectedDevice connected;
    std::shared_ptr<LocalStore> store;
};

using GrantKeptBeforeFinishShell = ShellPurchases;

// The player's data refused at the grant: the unit stays unfinished, and a second
// tap while it is refused takes it again instead of paying; with room before the
// run ends, its end writes the grant. The next launch's tap then takes the unit,
// grants nothing more and finishes it.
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

    startGame();
    signIn("alice");
    buyShields();
    ASSERT_EQ(store->records().size(), 1u) << "paid again";
    EXPECT_TRUE(record(0).finished);
    EXPECT_EQ(savedShields("alice"), 1);
}

using UnitHeardByOnePlayerShell = ShellPurchases;

// Each payment names the signed-in player, and a unit that waits for alice (her
// data refused at its grant) is not given to bob, who pays for his own; alice,
// signed in again, takes hers. One shield a unit paid, each the payer's.
TEST_F(UnitHeardByOnePlayerShell, AUnitWaitsForTheSignedInPlayerWhoPaid) {
    startGame();
    signIn("alice");
    {
        Refused full;
        buyShields();
    }
    ASSERT_EQ(store->records().size(), 1u);
    EXPECT_EQ(record(0).player, markOf("alice"));
    EXPECT_FALSE(record(0).finished);

    signIn("bob");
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

}  // namespace
