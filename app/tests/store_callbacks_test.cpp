// The store and ad events that hold script functions until an add-on answers:
// prices, purchases, restores, the ad buyout and the gameplay interstitial, one
// Lua scenario per row, with the fakes answering at once, later on the run loop,
// never, or missing altogether.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/tests/bridge_controller_fixture.h"
#include "engine/localization/lstring.h"
#include "engine/lua/binding.h"
#include "engine/lua/lua_state.h"
#include "game/tests/game_test_support.h"
#include "platform/os/directories.h"

namespace bridge_test {
namespace {

// Writes identifiers as bought earlier in this home (what the purchase fake restores).
void boughtEarlier(const Lines& ids) {
    // The list lives under the current home directory, so the home has to be set up before this is
    // called.
    const std::string dir = platform::homeDirectory() + "/Library/FakeStore";
    std::filesystem::create_directories(dir);
    // Opening the stream truncates the file, so each call replaces the earlier list. A scenario's
    // setup relies on this when it swaps the loop's three identifiers for its own two.
    std::ofstream out(dir + "/purchases.txt");
    for (const std::string& id : ids) out << id << "\n";
}

// Changes only how the fakes answer. Store, buyout and ads keep the defaults of RigOptions.
RigOptions answering(Answer answer) {
    RigOptions options;
    options.answer = answer;
    return options;
}

// Switches off all three add-ons together. A rig built from this has no store or buyout fake to
// script, which is why the scenario loop tests both pointers before using them.
RigOptions withoutStore() {
    RigOptions options;
    options.store = false;
    options.adBuyout = false;
    options.ads = false;
    return options;
}

// Adds only a view of the script's own output to the shared fixture. The tests below drive the
// controller through Lua dispatches and then compare what the script noted, what the fakes wrote
// to the transcript and what the controller still holds.
class StoreAndAdCallbacks : public BridgeControllerTest {
protected:
    // A script's note('bought') stands in the transcript as "lua bought", so the prefix separates
    // the script's lines from those of the fakes and the view. The whole transcript is searched,
    // so a test with several rows must clear it between them.
    Lines notes() const { return transcript.startingWith("lua "); }
};

// The bookkeeping after every scenario: nothing held that should not be, and the
// frames running with the lock free once every outcome came.
struct Scenario {
    const char* title;
    // Empty braces in a row mean the default rig, whose fakes answer within the dispatch itself.
    RigOptions options;
    // Runs before the script (scripting the fakes).
    std::function<void(Rig&)> setup;
    const char* lua;
    // Runs after the script (advancing the clock, answering what waits).
    std::function<void(Rig&)> then;
    // Compared as a whole list, so order and number count too: a callback run twice fails the row,
    // and an empty list demands that no callback ran.
    Lines notes;
    // Transcript lines that must appear.
    Lines seen = {};
    // Counted after `then` has run, so a row that lets its purchases finish leaves this at zero.
    size_t heldPurchases = 0;
    // False skips the checks of lock and animation, for a row that ends with an operation still
    // open.
    bool released = true;
};

// The rows are positional: title, options, setup, script, then, notes, seen. Each gets a fresh rig
// but shares the Lua state and the transcript, so a script should keep its variables local.
TEST_F(StoreAndAdCallbacks, ScenariosOfHeldFunctions) {
    // Answers come half a second after the request on the rig's clock, which moves only through
    // advance(). Until then the purchase stays open and can be examined.
    const Answer later = Answer::after(0.5);
    const Scenario scenarios[] = {
        {"a purchase answered at once",
         {},
         nullptr,
         "dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('bought') "
         "end})",
         nullptr,
         {"lua bought"},
         {"analytics PURCHASE_SUCCESSFUL {TIER=shields_small}"}},
        {"a purchase answered later holds the frames meanwhile",
         answering(later),
         nullptr,
         "dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('bought') "
         "end})",
         [](Rig& rig) {
             // The script has returned but the clock has not moved, so this is the state between
             // request and answer: frames stopped, screen locked, one function held.
             EXPECT_FALSE(rig.view.animating);
             EXPECT_TRUE(rig.view.locked);
             EXPECT_EQ(rig.controller->heldPurchaseCallbacks(), 1u);
             // Exactly the delay of the answer, so the outcome arrives on this step and the checks
             // after the row see the frames running again.
             rig.advance(0.5);
         },
         {"lua bought"}},
        {"two requests for one product: the second is refused, the first callback called",
         answering(later),
         nullptr,
         "dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('first') "
         "end})\n"
         "dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('second') "
         "end})",
         [](Rig& rig) { rig.advance(0.5); },
         {"lua first"},
         // The second is refused before the store is asked: the first holds the frames alone.
         {"view lock -> YES key=1",
          "analytics PURCHASE_FAILED {REASON=org.kirvolt.framework.PurchaseAddon--3,TIER=shields_small}"}},
        {"a failed purchase drops its callback unseen",
         {},
         nullptr,
         "dispatch('purchase_product', {purchase_name = 'shields_large', success_callback = function() note('bought') "
         "end})",
         nullptr,
         {},
         {"store failed com.x.large SKErrorDomain 2", "store showPurchaseErrorDialog SKErrorDomain 2",
          "analytics PURCHASE_FAILED {REASON=PaymentCancelled,TIER=shields_large}"}},
        {"an unknown product starts nothing",
         {},
         nullptr,
         "dispatch('purchase_product', {purchase_name = 'gems', success_callback = function() note('bought') end})",
         nullptr,
         {},
         {"store haveProducts -> YES", "store canPurchase -> YES"}},
        {"no products: the add-on's dialog, nothing kept",
         {},
         [](Rig& rig) { rig.store->productsAvailable = false; },
         "dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('bought') "
         "end})",
         nullptr,
         {},
         {"store showNoProductsErrorDialog"}},
        {"a success callback that buys the same product again gets its second callback",
         {},
         nullptr,
         "local n = 0\n"
         "local function buy()\n"
         "  dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function()\n"
         "    n = n + 1; note('bought ' .. n); if n < 2 then buy() end end})\n"
         "end\n"
         "buy()",
         nullptr,
         {"lua bought 1", "lua bought 2"}},
        {"the same, answered later",
         answering(later),
         nullptr,
         "local n = 0\n"
         "local function buy()\n"
         "  dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function()\n"
         "    n = n + 1; note('bought ' .. n); if n < 3 then buy() end end})\n"
         "end\n"
         "buy()",
         [](Rig& rig) {
             // Each purchase is requested inside the callback of the one before and waits its own
             // half second. The notes therefore come at 0.5, 1.0 and 1.5 seconds, and n < 3 stops
             // the chain after the third.
             for (int i = 0; i < 3; ++i) rig.advance(0.5);
         },
         {"lua bought 1", "lua bought 2", "lua bought 3"}},
        {"a context dropped and collected: the held function still runs",
         answering(Answer::never()),
         nullptr,
         "do dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('kept') "
         "end}) end\n"
         "collectgarbage('collect')",
         [](Rig& rig) {
             // The script kept no reference of its own and a full collection has run, so only the
             // controller's hold can keep the function alive. Without it the completion below
             // would have nothing to call.
             EXPECT_EQ(rig.controller->heldPurchaseCallbacks(), 1u);
             EXPECT_TRUE(rig.store->completePending());
         },
         {"lua kept"}},
        {"restore: the names bought earlier, without holes for unknown identifiers",
         {},
         nullptr,
         "dispatch('restore_purchases', {callback = function(names) note(table.concat(names, ',') .. ' #' .. #names) "
         "end})",
         nullptr,
         {"lua shields_small,shields_large #2"},
         {"store restored [com.x.small,com.other,com.x.large]"}},
        {"a restore without a callback answers the earlier one still pending",
         answering(later),
         nullptr,
         "dispatch('restore_purchases', {callback = function(names) note('restored ' .. #names) end})\n"
         "dispatch('restore_purchases')",
         [](Rig& rig) { rig.advance(0.5); },
         {"lua restored 2"},
         {"store restored [com.x.small,com.other,com.x.large]"}},
        {"a restore that finds the ad buyout restores it without a callback",
         {},
         [](Rig&) {
             // Runs after the loop has written its usual list and replaces it, leaving the buyout
             // as one of two identifiers to restore.
             boughtEarlier({"com.x.small", "com.x.buyout"});
         },
         "dispatch('restore_purchases')",
         nullptr,
         {},
         {"buyout restore"}},
        {"a failed restore answers with an empty table",
         {},
         [](Rig& rig) {
             // Without this the row would restore the identifiers written by the loop. With it the
             // callback still runs, and #names is 0 instead of 2.
             rig.store->restoreFailure = fw::Error{fw::kURLErrorDomain, -1009, "offline"};
         },
         "dispatch('restore_purchases', {callback = function(names) note('restored ' .. #names) end})",
         nullptr,
         {"lua restored 0"}},
        {"the ad buyout calls its callback once bought",
         {},
         nullptr,
         "dispatch('ad_buyout', {success_callback = function() note('no ads') end})",
         nullptr,
         {"lua no ads"}},
        {"the ad buyout after the ads were removed is answered by the add-on",
         {},
         [](Rig& rig) { rig.adBuyout->adsDisabled = true; },
         "dispatch('ad_buyout', {success_callback = function() note('no ads') end})",
         nullptr,
         {"lua no ads"},
         {"buyout areAdsDisabled -> YES", "buyout purchase"}},
        {"a failed buyout empties the slot uncalled",
         {},
         [](Rig& rig) { rig.adBuyout->succeeds = false; },
         "dispatch('ad_buyout', {success_callback = function() note('no ads') end})",
         [](Rig& rig) { EXPECT_FALSE(rig.controller->holdsAdBuyoutCallback()); },
         {},
         {"buyout failed SKErrorDomain 2"}},
        {"an interstitial that reports 1 then 3 calls its function once",
         {},
         [](Rig& rig) {
             // Each step is a state and a delay in seconds. Both fall well inside the one second
             // advanced below, so a second call for the second state would show up as a second
             // note.
             rig.ads->interstitialSteps = {{1, 0.1}, {3, 0.1}};
         },
         "dispatch('show_gameplay_interstitial', {callback = function() note('ad over') end})",
         [](Rig& rig) { rig.advance(1); },
         {"lua ad over"}},
        {"states 0 and 2 call nothing",
         {},
         [](Rig& rig) {
             rig.ads->interstitialSteps = {{0, 0}, {2, 0.1}};
         },
         "dispatch('show_gameplay_interstitial', {callback = function() note('ad over') end})",
         [](Rig& rig) {
             rig.advance(1);
             // Both states have been delivered by now and the function is still held, so neither
             // of them ends the interstitial.
             EXPECT_EQ(rig.controller->heldInterstitialCallbacks(), 1u);
         },
         {}},
        {"the ad fake's default: 3 after a quarter of a second",
         answering(later),
         [](Rig& rig) {
             // Takes the steps from a newly built fake, so the row tests the fake's own default
             // and not whatever makeRig gave this rig.
             rig.ads->interstitialSteps = fw::testing::FakeAdNetworkAddon(rig.transcript, nullptr).interstitialSteps;
         },
         "dispatch('show_gameplay_interstitial', {callback = function() note('ad over') end})",
         [](Rig& rig) {
             // 0.2 seconds is short of the 0.25 at which state 3 is due, so the function must
             // still be held. The further 0.05 reaches it.
             rig.advance(0.2);
             EXPECT_EQ(rig.controller->heldInterstitialCallbacks(), 1u);
             rig.advance(0.05);
         },
         {"lua ad over"}},
        // No add-ons: nothing happens, nothing is kept; the interstitial's function runs at once.
        {"no purchase add-on",
         withoutStore(),
         nullptr,
         "dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('bought') "
         "end})\n"
         "dispatch('restore_purchases', {callback = function() note('restored') end})\n"
         "dispatch('ad_buyout', {success_callback = function() note('no ads') end})",
         [](Rig& rig) { EXPECT_FALSE(rig.controller->holdsRestoreCallback()); },
         {}},
        {"no ad add-on: the interstitial's function at once",
         withoutStore(),
         nullptr,
         "dispatch('show_gameplay_interstitial', {callback = function() note('ad over') end})\n"
         "dispatch('show_gameplay_interstitial', {})",
         nullptr,
         {"lua ad over"}},
    };
    // The order inside the loop matters: common data first, then the row's setup, which may
    // override it, then the script, then the row's later steps, and the shared checks last.
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.title);
        // The transcript outlives the rig of a row, so without this the notes of earlier rows
        // would be counted again.
        transcript.clear();
        // Has to come before the setup, which may write a shorter list of its own. The middle
        // identifier has no name known to the scripts, so a restore must leave it out without a
        // gap: three identifiers give two names.
        boughtEarlier({"com.x.small", "com.other", "com.x.large"});
        Rig& rig = makeRig(s.options);
        if (rig.store) {
            // Makes the identifier a real product of the store, so that it is restored by the
            // store and dropped only when identifiers are turned into script names.
            rig.store->products["com.other"] = "$1";
            // Any purchase of shields_large in these rows is cancelled, while restoring it still
            // works. Code 2 of this domain is what analytics reports as PaymentCancelled.
            rig.store->failures["com.x.large"] = fw::Error{fw::kStoreErrorDomain, 2, "cancelled"};
        }
        // Only sets which error the buyout would give. It is used by the row that turns `succeeds`
        // off, and the other buyout rows are still answered with success.
        if (rig.adBuyout) rig.adBuyout->failure = fw::Error{fw::kStoreErrorDomain, 2, "cancelled"};
        // Rows pass nullptr for a step they don't need. Calling an empty std::function throws, so
        // both hooks are tested first.
        if (s.setup) s.setup(rig);
        engine::lua::testing::runChunk(L, s.lua, __FILE__, __LINE__);
        if (s.then) s.then(rig);
        EXPECT_EQ(notes(), s.notes) << transcript.joined();
        // Unlike the notes, these lines only have to be present. Their order and any further
        // transcript lines are not checked.
        for (const std::string& line : s.seen)
            EXPECT_TRUE(transcript.contains(line)) << line << "\n" << transcript.joined();
        EXPECT_EQ(rig.controller->heldPurchaseCallbacks(), s.heldPurchases);
        if (s.released) {
            EXPECT_FALSE(rig.view.locked) << transcript.joined();
            EXPECT_TRUE(rig.view.animating) << transcript.joined();
        }
        // An observer left behind would mean that an operation was never settled, even if the lock
        // and the held functions look right.
        if (rig.store) {
            EXPECT_EQ(rig.store->observerCount(), 0u);
        }
    }
}

// Prices land in the script's own table as lstring objects under the known names;
// unknown names and other keys keep their values.
TEST_F(StoreAndAdCallbacks, PricesReplaceKnownKeysByLstrings) {
    // The default rig answers at once, so the prices are in the table by the time dispatch returns
    // and the asserts in the same chunk can read them.
    makeRig();
    run(R"(
        prices = {shields_small = true, shields_large = 'old', gems = 7, [1] = 'listed'}
        dispatch('get_product_prices', {purchase_names_table = prices})
        assert(lstring.exact_cast(prices.shields_small), 'shields_small is no lstring')
        assert(lstring.exact_cast(prices.shields_large), 'shields_large is no lstring')
        assert(prices.gems == 7 and prices[1] == 'listed')
    )");
    // Reads one entry of the global table from C++. The static_cast checks nothing, so the key
    // must already hold an lstring, as the script's exact_cast asserts have shown. The text is
    // copied out before the pop because the object belongs to Lua.
    auto priceText = [this](const char* key) {
        lua_getglobal(L, "prices");
        lua_getfield(L, -1, key);
        const auto* text = static_cast<const engine::localization::lstring*>(qvlb::toObject(L, -1));
        std::string flat = text ? engine::localization::toUtf8(*text) : "(none)";
        // Two values were pushed, the table and its field. Popping both leaves the stack as it was
        // for the next chunk.
        lua_pop(L, 2);
        return flat;
    };
    EXPECT_EQ(priceText("shields_small"), "$0.99");
    EXPECT_EQ(priceText("shields_large"), "4,99 \u20AC");
    EXPECT_TRUE(log.contains("onGameEvent Error: Unknown purchase product: gems")) << log.joined();
    // A price is text, not a template: "%1" stays as it is.
    rigs.back()->store->products["com.x.small"] = "%1 \xFF";
    run(R"(
        dispatch('get_product_prices', {purchase_names_table = prices})
    )");
    // The table held lstrings from the first request, so this also shows that a price already
    // delivered is replaced. The byte 0xFF is not valid UTF-8 and comes out as the replacement
    // character, and the rest of the text is kept.
    EXPECT_EQ(priceText("shields_small"), "%1 \uFFFD");
}

// The third request mixes one known name with 100000 integer keys. It must still be answered for
// the known name while the others keep their value, and the log must stay short.
TEST_F(StoreAndAdCallbacks, BadPriceRequestsAreSkippedOrAnsweredForTheValidEntries) {
    Rig& rig = makeRig();
    run(R"(
        dispatch('get_product_prices')
        dispatch('get_product_prices', {purchase_names_table = 'shields_small'})
        local many = {shields_small = 1}
        for i = 1, 100000 do many[i] = false end
        dispatch('get_product_prices', {purchase_names_table = many})
        assert(lstring.exact_cast(many.shields_small))
        assert(many[100000] == false)
    )");
    // Once for the request without arguments and once for the string in place of the table. The
    // large table is valid and adds no such line.
    EXPECT_EQ(log.count("onGameEvent Error: Expected lua table in 'purchase_names_table'"), 2u) << log.joined();
    // The unknown entries are counted, not logged one by one.
    EXPECT_EQ(log.count("onGameEvent Error: Unknown purchase product: "),
              app::GameBridgeController::kMaxUnknownProductLines);
    // The total covers the entries beyond the line limit as well, and leaves out shields_small,
    // which is known.
    EXPECT_TRUE(log.contains("onGameEvent Error: 100000 unknown purchase products in all")) << log.joined();
    // A callback of the wrong kind starts nothing.
    run("dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = 'later'})");
    // The kind of the callback is checked before the store is asked, so neither a held function
    // nor a purchase line in the transcript may follow.
    EXPECT_TRUE(log.contains("onGameEvent Error: Expected lua function in 'success_callback'"));
    EXPECT_EQ(rig.controller->heldPurchaseCallbacks(), 0u);
    EXPECT_FALSE(transcript.contains("store purchase com.x.small"));
}

// The reason words a failed purchase gives analytics.
TEST_F(StoreAndAdCallbacks, ReasonWordsOfStoreErrors) {
    // An error without a word of its own is written as domain, hyphen and code, so a negative code
    // shows two hyphens: -1001 becomes "NSURLErrorDomain--1001". The same number can mean
    // different things in different domains, so the domain has to be matched along with the code.
    const struct {
        fw::Error error;
        const char* reason;
    } rows[] = {
        {{fw::kURLErrorDomain, -1009, ""}, "NoConnection"},
        {{fw::kURLErrorDomain, -1001, ""}, "NSURLErrorDomain--1001"},
        {{fw::kStoreErrorDomain, 2, ""}, "PaymentCancelled"},
        {{fw::kStoreErrorDomain, 3, ""}, "PaymentNotAllowed"},
        {{fw::kStoreErrorDomain, 4, ""}, "PaymentNotAllowed"},
        {{fw::kStoreErrorDomain, 0, ""}, "SKErrorDomain-0"},
        {{"org.example.Other", 7, "other"}, "org.example.Other-7"},
    };
    for (const auto& row : rows) EXPECT_EQ(fw::store::PurchaseAddon::getReasonForError(row.error), row.reason);
}

// A callback that raises is reported; its slot is empty and the frames run.
TEST_F(StoreAndAdCallbacks, ACallbackThatRaisesIsReportedAndItsSlotEmptied) {
    // The delay keeps purchase, buyout and interstitial open together, so each callback raises
    // while the run loop delivers answers and not inside the dispatch that started it.
    Rig& rig = makeRig(answering(Answer::after(0.1)));
    run(R"(
        dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() error('boom in purchase') end})
        dispatch('ad_buyout', {success_callback = function() error('boom in buyout') end})
        dispatch('show_gameplay_interstitial', {callback = function() error('boom in ad') end})
    )");
    rig.advance(1);
    // Finding all three messages also proves that one raising callback did not stop the later ones
    // from being called.
    for (const char* message : {"boom in purchase", "boom in buyout", "boom in ad"})
        EXPECT_TRUE(log.contains(message)) << message << "\n" << log.joined();
    EXPECT_EQ(rig.controller->heldPurchaseCallbacks(), 0u);
    EXPECT_FALSE(rig.controller->holdsAdBuyoutCallback());
    EXPECT_EQ(rig.controller->heldInterstitialCallbacks(), 0u);
    EXPECT_FALSE(rig.view.locked);
    EXPECT_TRUE(rig.view.animating);
    // The next purchase works as the first would have.
    run("dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('again') "
        "end})");
    rig.advance(0.1);
    EXPECT_EQ(notes(), Lines{"lua again"});
}

// An add-on that never answers: after the time-out the frames run again; a late
// success still calls the script once, and its unlock is refused harmlessly.
TEST_F(StoreAndAdCallbacks, TheTimeOutReleasesTheFramesAndALateSuccessStillCalls) {
    Rig& rig = makeRig(answering(Answer::never()));
    // Set before the purchase starts. With 5 seconds, the check at 4.9 must find the frames still
    // held and the one at 5.0 must find them running.
    rig.controller->setStoreTimeout(5);
    fw::testing::Transcript& t = transcript;
    // The time-out line is looked for in the system log, which is separate from the engine log
    // that the other tests read through `log`.
    game_test::SystemLogCapture system;
    run("dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('late') "
        "end})");
    rig.advance(4.9);
    EXPECT_TRUE(rig.view.locked);
    EXPECT_FALSE(rig.view.animating);
    rig.advance(0.1);
    EXPECT_FALSE(rig.view.locked);
    EXPECT_TRUE(rig.view.animating);
    EXPECT_EQ(system.count("GameBridgeController: no store answer after 5 seconds; the frames restart"), 1u)
        << system.joined();
    // The time-out gives back the frames but not the function. The purchase may still succeed, and
    // the script must then hear of it.
    EXPECT_EQ(rig.controller->heldPurchaseCallbacks(), 1u);
    // The position before the late answer, so that only lines added by that answer are searched
    // for view calls.
    const size_t mark = t.lines().size();
    ASSERT_TRUE(rig.store->completePending());
    EXPECT_EQ(notes(), Lines{"lua late"});
    const Lines after = since(mark);
    // Its frames were released by the time-out: the screen's lock is not touched again.
    EXPECT_EQ(
        std::count_if(after.begin(), after.end(), [](const std::string& line) { return line.starts_with("view "); }), 0)
        << show(after);
    EXPECT_EQ(rig.controller->openStoreOperations(), 0u);
    EXPECT_EQ(rig.store->observerCount(), 0u);
    // An outcome in time cancels the time-out.
    rig.store->answer = Answer::after(1);
    run("dispatch('restore_purchases')");
    // Goes past both the answer at 1 second and the time-out at 5. The count of time-out lines
    // staying at 1, from the first purchase, shows that the answer cancelled the second one.
    rig.advance(10);
    EXPECT_EQ(system.count("no store answer"), 1u) << system.joined();
    EXPECT_FALSE(rig.view.locked);
}

// The shell drops the held functions before the script state closes; an outcome
// after that calls nothing and still releases the frames.
TEST_F(StoreAndAdCallbacks, OutcomesAfterTheScriptsWentCallNothing) {
    // Nothing answers by itself here, so both functions are certain to be held when they are
    // dropped.
    Rig& rig = makeRig(answering(Answer::never()));
    run(R"(
        dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('too late') end})
        dispatch('show_gameplay_interstitial', {callback = function() note('too late') end})
    )");
    // Must come before shutdown(): the held functions belong to the Lua state and have to be let
    // go while it still exists.
    rig.controller->dropHeldFunctions();
    engine::lua::LuaState::instance().shutdown();
    // True means the purchase was still waiting: dropping its function did not cancel the
    // operation, so the outcome still arrives and has to release the lock.
    ASSERT_TRUE(rig.store->completePending());
    EXPECT_TRUE(rig.ads->deliverInterstitialState(fw::ads::kInterstitialFailed));
    EXPECT_TRUE(notes().empty());
    EXPECT_FALSE(rig.view.locked);
    EXPECT_TRUE(rig.view.animating);
}

// Store operations open at once: each outcome settles its own operation, calls its
// own script function once, and the frames and the observer stay held until the
// last one is answered.
using OverlappingStoreOperations = StoreAndAdCallbacks;

// The late answer of a purchase whose time-out passed comes while a newer purchase
// is open: it calls the first function and leaves the newer purchase's lock alone.
TEST_F(OverlappingStoreOperations, ALateAnswerAfterTheTimeOutSettlesOnlyItsOwnPurchase) {
    Rig& rig = makeRig(answering(Answer::never()));
    // Short enough for A to pass it in one step, while B, started afterwards, gets its own full 5
    // seconds and the clock is not moved again.
    rig.controller->setStoreTimeout(5);
    run("dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('A') end})");
    rig.advance(5);
    EXPECT_FALSE(rig.view.locked);
    EXPECT_TRUE(rig.view.animating);
    run("dispatch('purchase_product', {purchase_name = 'shields_large', success_callback = function() note('B') end})");
    EXPECT_TRUE(rig.view.locked);
    // Pending purchases are answered oldest first, so this one is A although B is newer. A's own
    // lock went with the time-out, and the lock now in place is B's.
    ASSERT_TRUE(rig.store->completePending());  // A, late
    EXPECT_EQ(notes(), Lines{"lua A"});
    EXPECT_TRUE(rig.view.locked) << transcript.joined();
    EXPECT_FALSE(rig.view.animating);
    // The observer serves both purchases, so it has to stay for B after A is settled. Removing it
    // here would lose B's outcome.
    EXPECT_EQ(rig.store->observerCount(), 1u);
    EXPECT_EQ(rig.controller->heldPurchaseCallbacks(), 1u);
    ASSERT_TRUE(rig.store->completePending());  // B
    EXPECT_EQ(notes(), (Lines{"lua A", "lua B"}));
    EXPECT_EQ(rig.controller->heldPurchaseCallbacks(), 0u);
    EXPECT_EQ(rig.controller->openStoreOperations(), 0u);
    EXPECT_FALSE(rig.view.locked);
    EXPECT_TRUE(rig.view.animating);
    EXPECT_EQ(rig.store->observerCount(), 0u);
}

// Two operations started in one turn or one inside the other, answered in either
// order: each function once, with its own outcome, and the screen's lock released
// once, after the last outcome.
TEST_F(OverlappingStoreOperations, EachOutcomeAnswersItsOwnOperationOnce) {
    // The notes are listed in the order of the answers, not of the requests. The two differ in the
    // buyout row, where the purchase starts second and is answered first.
    const struct {
        const char* title;
        const char* lua;
        Lines notes;
    } rows[] = {
        {"a purchase and a restore in one turn",
         "dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('bought') "
         "end})\n"
         "dispatch('restore_purchases', {callback = function() note('restored') end})",
         {"lua bought", "lua restored"}},
        {"a restore, then a purchase in the same turn",
         "dispatch('restore_purchases', {callback = function() note('restored') end})\n"
         "dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('bought') "
         "end})",
         {"lua restored", "lua bought"}},
        {"a purchase during the ad buyout's",
         "dispatch('ad_buyout', {success_callback = function() note('no ads') end})\n"
         "dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('bought') "
         "end})",
         {"lua bought", "lua no ads"}},
        {"a failed purchase during a restore",
         "dispatch('restore_purchases', {callback = function() note('restored') end})\n"
         "dispatch('purchase_product', {purchase_name = 'shields_large', success_callback = function() note('bought') "
         "end})",
         {"lua restored"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        transcript.clear();
        boughtEarlier({"com.x.small", "com.x.large"});
        Rig& rig = makeRig(answering(Answer::after(0.5)));
        rig.store->failures["com.x.large"] = fw::Error{fw::kStoreErrorDomain, 2, "cancelled"};
        // Half a second later than the store's answers, and set after makeRig so that it replaces
        // the common delay. A purchase started during the buyout then finishes inside it: "bought"
        // at 0.5 and "no ads" at 1.
        rig.adBuyout->answer = Answer::after(1);
        engine::lua::testing::runChunk(L, row.lua, __FILE__, __LINE__);
        rig.advance(1);
        EXPECT_EQ(notes(), row.notes) << transcript.joined();
        const Lines& lines = transcript.lines();
        // Positions in the transcript stand for time. The last line that reports any outcome must
        // come before the single successful unlock.
        size_t lastOutcome = 0, unlocks = 0, unlockedAt = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            for (const char* outcome : {"store completed ", "store failed ", "store restored ", "buyout succeeded"})
                if (lines[i].starts_with(outcome)) lastOutcome = i;
            // Only an unlock that was granted counts. A refused one ends differently and does not
            // bring the frames back.
            if (lines[i].starts_with("view unlock ") && lines[i].ends_with("-> YES")) {
                ++unlocks;
                unlockedAt = i;
            }
        }
        EXPECT_EQ(unlocks, 1u) << transcript.joined();
        EXPECT_GT(unlockedAt, lastOutcome) << "the frames came back before every outcome was in\n"
                                           << transcript.joined();
        EXPECT_EQ(rig.controller->openStoreOperations(), 0u);
        EXPECT_EQ(rig.controller->heldPurchaseCallbacks(), 0u);
        EXPECT_FALSE(rig.controller->holdsRestoreCallback());
        EXPECT_FALSE(rig.controller->holdsAdBuyoutCallback());
        EXPECT_FALSE(rig.view.locked);
        EXPECT_TRUE(rig.view.animating);
        EXPECT_EQ(rig.store->observerCount(), 0u);
    }
}

}  // namespace
}  // namespace bridge_test
