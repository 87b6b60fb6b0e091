// The scripted fakes' own contract, which the bridge tests and the later services'
// tests rely on: one outcome per purchase, observers removed while they are told,
// restores from the same home, and the same transcript for the same steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/tests/bridge_controller_fixture.h"

namespace bridge_test {
namespace {

// Counts the outcomes of each product; can remove itself, or another observer,
// while it is told.
struct CountingObserver : fw::store::PurchaseAddonObserver {
    void completedTransactionForProductWithId(fw::store::PurchaseAddon& addon, const std::string& id,
                                              const std::string&) override {
        ++outcomes[id];
        act(addon);
    }
    void failedToCompleteTransactionForProductWithId(fw::store::PurchaseAddon& addon, const std::string& id,
                                                     const fw::Error&) override {
        ++outcomes[id];
        act(addon);
    }
    void act(fw::store::PurchaseAddon& addon) {
        if (removeSelf) addon.removeObserver(this);
        if (removeOther) addon.removeObserver(removeOther);
    }
    std::map<std::string, int> outcomes;
    bool removeSelf = false;
    CountingObserver* removeOther = nullptr;
};

using ServiceAddonFakes = BridgeControllerTest;

TEST_F(ServiceAddonFakes, EveryPurchaseEndsInExactlyOneOutcome) {
    const Answer answers[] = {Answer::now(), Answer::after(0.5), Answer::never()};
    for (const Answer& answer : answers) {
        SCOPED_TRACE(static_cast<int>(answer.kind));
        fw::TestShellClock clock;
        fw::RunLoop loop(clock);
        fw::testing::FakePurchaseAddon store(transcript, &loop);
        store.answer = answer;
        store.products = {{"a", "$1"}, {"b", "$2"}};
        store.failures["b"] = fw::Error{fw::kStoreErrorDomain, 2, "cancelled"};
        CountingObserver observer;
        store.addObserver(&observer);
        for (const char* id : {"a", "b", "unknown", "a"}) store.purchaseProductWithProductId(id);
        clock.advance(1);
        loop.runDueTimers();
        while (store.completePending()) {
        }
        EXPECT_FALSE(store.completePending());
        EXPECT_EQ(observer.outcomes, (std::map<std::string, int>{{"a", 2}, {"b", 1}, {"unknown", 1}}));
        store.removeObserver(&observer);
    }
}

// An observer removed while the add-on tells its observers is not told again and
// not touched after its removal (it may be gone by then).
TEST_F(ServiceAddonFakes, ObserversRemovedWhileToldAreNotToldAgain) {
    fw::testing::FakePurchaseAddon store(transcript, nullptr);
    store.products = {{"a", "$1"}};
    CountingObserver first, second, third;
    first.removeSelf = true;
    first.removeOther = &second;
    store.addObserver(&first);
    store.addObserver(&second);
    store.addObserver(&third);
    EXPECT_EQ(store.observerCount(), 3u);
    {
        // Gone before the next purchase: never touched again.
        auto gone = std::make_unique<CountingObserver>();
        gone->removeSelf = true;
        store.addObserver(gone.get());
        store.purchaseProductWithProductId("a");
        EXPECT_EQ(gone->outcomes["a"], 1);
    }
    store.purchaseProductWithProductId("a");
    EXPECT_EQ(first.outcomes["a"], 1);
    EXPECT_EQ(second.outcomes["a"], 0) << "removed by an earlier observer of the same firing";
    EXPECT_EQ(third.outcomes["a"], 2);
    EXPECT_EQ(store.observerCount(), 1u);
}

// The controller's own removal inside the add-on's callback, with another observer
// registered after it that must still hear the outcome.
TEST_F(ServiceAddonFakes, TheControllerRemovesItselfInsideTheCallbackSafely) {
    Rig& rig = makeRig();
    CountingObserver after;
    rig.store->addObserver(&after);
    run("dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('done') "
        "end})");
    EXPECT_EQ(after.outcomes["com.x.small"], 1);
    EXPECT_EQ(rig.store->observerCount(), 1u);
    EXPECT_EQ(transcript.count("lua done"), 1u);
    rig.store->removeObserver(&after);
}

TEST_F(ServiceAddonFakes, ARestoreAnswersWhatThisHomeBought) {
    fw::testing::FakePurchaseAddon store(transcript, nullptr);
    store.products = {{"a", "$1"}, {"b", "$2"}};
    store.purchaseProductWithProductId("b");
    store.purchaseProductWithProductId("a");
    store.purchaseProductWithProductId("missing");
    EXPECT_EQ(fw::testing::FakePurchaseAddon::boughtInHome(), (Lines{"b", "a"}));
    store.restoreProducts();
    EXPECT_TRUE(transcript.contains("store restored [b,a]")) << transcript.joined();
    game_test::TempHome other;
    EXPECT_TRUE(fw::testing::FakePurchaseAddon::boughtInHome().empty());
}

// The same steps on the fixed clock give the same transcript, timers and all.
TEST_F(ServiceAddonFakes, TwoRunsWithTheSameStepsGiveTheSameTranscript) {
    auto runOnce = [this] {
        transcript.clear();
        std::filesystem::remove(home.file("Library/FakeStore/purchases.txt"));
        RigOptions options;
        options.answer = Answer::after(0.1);
        Rig& rig = makeRig(options);
        rig.ads->interstitialSteps = {{0, 0.05}, {1, 0.2}, {2, 0.05}};
        run(R"(
            dispatch('start_game', {theme = 'classic'})
            dispatch('show_gameplay_interstitial', {callback = function() note('ad over') end})
            dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('bought') end})
            dispatch('restore_purchases', {callback = function(n) note('restored ' .. #n) end})
            dispatch('email', {theme = 'jungle'})
            dispatch('twitter', {})
        )");
        for (int step = 0; step < 60; ++step) rig.advance(0.0166666667);
        return transcript.lines();
    };
    const Lines first = runOnce();
    const Lines second = runOnce();
    EXPECT_EQ(first, second);
    EXPECT_GT(first.size(), 20u);
    EXPECT_EQ(std::count(first.begin(), first.end(), "lua ad over"), 1);
}

}  // namespace
}  // namespace bridge_test
