// The game bridge controller's events as scripts dispatch them, against scripted
// services: the dispatcher over every event name, the ad placements' state, the
// social texts and the ratings rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/bridge/game_bridge_controller.h"
#include "app/shared_third_party_registry.h"
#include "app/tests/bridge_controller_fixture.h"
#include "engine/foundation/test_hooks.h"
#include "framework/runtime/user_defaults.h"
#include "platform/os/directories.h"

namespace bridge_test {
namespace {

// Sends Lua event chunks into a newly built game bridge controller and checks what the scripted
// services recorded. A dispatch test builds a rig, notes the transcript's length, runs the chunk
// and compares the lines added since, so a rig must exist before its mark is taken and the mark
// before the dispatch. Other tests call the social text rule and the ratings dialog directly. The
// home directory outlives a single rig within a test, so stored purchases carry over, and the
// social text tests swap the process-wide bundle directory and settings, which their fixture puts
// back.
struct Row {
    // Doubles as the trace label, so a failing row is named by the script it ran.
    const char* lua;
    // Compared as a whole, so an empty list asserts that the dispatch reached none of the recorded
    // services.
    Lines expected;
    // A row that needs `logged` but no special rig has to write `{}` here, because aggregate
    // fields are filled in order.
    RigOptions options = {};
    // A line the engine log must hold afterwards.
    const char* logged = nullptr;
};

// Takes a pointer to member so one helper can switch off whichever service a row names:
// `without(&RigOptions::ads)` is the default rig with just `ads` set to false.
RigOptions without(bool RigOptions::*service) {
    RigOptions options;
    options.*service = false;
    return options;
}

// Changes more than layout in the rows below: the library and legal screens become popovers and
// the store link becomes the `-hd` one, while the privacy policy stays modal.
RigOptions tablet() {
    RigOptions options;
    options.tablet = true;
    return options;
}

using GameEventHandling = BridgeControllerTest;

// Each row: one dispatch on a fresh controller, and everything the services, the
// screen, the sound and analytics saw, in order.
TEST_F(GameEventHandling, EveryEventNameCallsWhatItShould) {
    // Counted from the fixture's own image text, so the expected attachment line follows if that
    // text changes. `strlen` stops at the first zero byte, so the image text must not contain one.
    const std::string jungleBytes = std::to_string(std::strlen(kJungleImage));
    // The order is the point: frames stop and the view locks before the store is asked, and the
    // key the lock gave (1) is the one handed back to unlock. The script's callback comes last,
    // when the view is already running again.
    const Lines purchased = {"store haveProducts -> YES",
                             "store canPurchase -> YES",
                             "view stop",
                             "view lock -> YES key=1",
                             "store purchase com.x.small",
                             "store completed com.x.small",
                             "analytics PURCHASE_SUCCESSFUL {TIER=shields_small}",
                             "view unlock 1 -> YES",
                             "view start",
                             "lua bought"};
    // For the facebook row that expects the connection alert in place of the feed dialog.
    RigOptions offline;
    offline.connected = false;
    // Row order matters where the home is shared: `restore_purchases` finds `com.x.small` only
    // because the `purchase_product` row ran earlier. The score rows fix how text becomes a 64-bit
    // number: ' 42abc' gives 42, the lowest value -9223372036854775808 is accepted, while 'abc'
    // and the too large 99999999999999999999 post nothing and leave a log line. An unknown
    // leaderboard name still opens the leaderboard screen, with an empty identifier, but stops a
    // score from being posted.
    const Row rows[] = {
        {"dispatch('more_games')", {"library modal type=1 animated=YES"}},
        {"dispatch('more_games')", {"library popover 200,528 100x100 arrows=15 size=320x750 animated=YES"}, tablet()},
        {"dispatch('tutorial_menu')", {"analytics OPENED_TUTORIAL"}},
        {"dispatch('credits_menu')", {"analytics OPENED_CREDITS"}},
        {"dispatch('start_game', {theme = 'jungle'})",
         {"ads show gameplay resume=NO", "analytics STARTED_GAME_JUNGLE", "ads pause gameplay"}},
        {"dispatch('game_over', {theme = 'Castle'})",
         {"analytics FINISHED_GAME_CASTLE", "ads resume gameplay", "ads refresh gameplay"}},
        {"dispatch('quit_game', {theme = 'pirates'})", {"analytics QUIT_GAME_PIRATES"}},
        {"dispatch('main_menu_appeared')", {"ads show main_menu resume=YES"}},
        {"dispatch('main_menu_disappeared')", {"ads hideAll"}},
        {"dispatch('shield_store_appeared')", {"ads hideAll"}},
        {"dispatch('shield_store_disappeared')", {}},
        {"dispatch('leaderboard_ui', {name = ''})", {"analytics OPENED_GAMECENTER", "gc leaderboard none"}},
        {"dispatch('leaderboard_ui', {name = 'classic'})",
         {"analytics OPENED_GAMECENTER", "gc leaderboard 'lb.classic'"}},
        {"dispatch('leaderboard_ui', {name = 'nope'})",
         {"analytics OPENED_GAMECENTER", "gc leaderboard ''"},
         {},
         "GameBridgeController showLeaderboardUI: Unrecognized leaderboard name: nope"},
        {"dispatch('leaderboard_ui', {name = 'classic'})",
         {"analytics OPENED_GAMECENTER"},
         without(&RigOptions::gameCenter)},
        {"dispatch('facebook', {caption = lstring.format('I play {product}')})",
         {"analytics POST_TO_FACEBOOK_UNAVAILABLE",
          "alert 'Connection Error' 'You must connect to a Wi-Fi or cellular data network to share a score on "
          "Facebook.' [OK]",
          "alert answered 0"},
         offline},
        {"dispatch('facebook', {caption = lstring.format('I play {product}')})",
         {"analytics POST_TO_FACEBOOK",
          "social feed name='Arcade Walls' link='https://example.com/aw' caption='I play Arcade Walls' "
          "description='' picture='https://example.com/p.png'",
          "social willShow", "view stop", "sound pause", "social didDismiss", "view start", "sound resume"}},
        {"dispatch('facebook')", {"analytics POST_TO_FACEBOOK"}, without(&RigOptions::social)},
        {"dispatch('twitter', {tweet = lstring.format('Go to {URL}')})",
         {"tweet publish 'Go to https://example.com/aw'", "tweet willShow", "view stop", "sound pause",
          "tweet didDismiss", "view start", "sound resume"}},
        {"dispatch('twitter', {})",
         {"tweet publish none", "tweet willShow", "view stop", "sound pause", "tweet didDismiss", "view start",
          "sound resume"}},
        {"dispatch('twitter', {tweet = 'x'})", {}, without(&RigOptions::tweets)},
        {"dispatch('email', {theme = 'classic'})",
         {"mail canSendMail -> NO", "analytics SEND_EMAIL_UNAVAILABLE",
          "alert 'No Mail Accounts' 'Please set up a Mail account to send email.' [OK]", "alert answered 0"},
         without(&RigOptions::mail)},
        {"dispatch('email', {theme = 'jungle', subject = lstring.format('Hi from {Product}'), body = "
         "lstring.format('<b>{platform}</b>')})",
         {"mail canSendMail -> YES", "analytics SEND_EMAIL", "view stop", "sound pause",
          "mail compose subject='Hi from Arcade Walls' body='<b>iPhone</b>' html attachment=Attachment.jpg "
          "image/jpeg " +
              jungleBytes + " bytes",
          "mail finished 2", "view start", "sound resume", "analytics EMAIL_A_FRIEND_SUCCESS"}},
        {"dispatch('email', {theme = 'space'})",
         {"mail canSendMail -> YES", "analytics SEND_EMAIL", "view stop", "sound pause",
          "mail compose subject='' body='' html no attachment", "mail finished 2", "view start", "sound resume",
          "analytics EMAIL_A_FRIEND_SUCCESS"}},
        {"dispatch('post_score', {name = 'classic', score = '1234567890123'})",
         {"gc postScore 1234567890123 lb.classic"}},
        {"dispatch('post_score', {name = 'classic', score = ' 42abc'})", {"gc postScore 42 lb.classic"}},
        {"dispatch('post_score', {name = 'classic', score = '-9223372036854775808'})",
         {"gc postScore -9223372036854775808 lb.classic"}},
        {"dispatch('post_score', {name = 'classic', score = 'abc'})",
         {},
         {},
         "GameBridgeController postScore: bad score 'abc'"},
        {"dispatch('post_score', {name = 'classic', score = '99999999999999999999'})",
         {},
         {},
         "GameBridgeController postScore: bad score '99999999999999999999'"},
        {"dispatch('post_score', {name = 'classic', score = string.rep('7', 10000)})",
         {},
         {},
         "GameBridgeController postScore: bad score '77777777777777777777"},
        {"dispatch('post_score', {name = 'weekly', score = '5'})",
         {},
         {},
         "GameBridgeController postScore: Unrecognized leaderboard name: weekly"},
        {"dispatch('get_product_prices', {purchase_names_table = {shields_small = 0}})", {}},
        {"dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('bought') "
         "end})",
         purchased},
        {"dispatch('show_kvpr_in_app_store')",
         {"url canOpen https://example.com/kvpr", "url open https://example.com/kvpr"}},
        {"dispatch('show_kvpr_in_app_store')",
         {"url canOpen https://example.com/kvpr-hd", "url open https://example.com/kvpr-hd"},
         tablet()},
        {"dispatch('ad_buyout', {success_callback = function() note('no ads') end})",
         {"buyout areAdsDisabled -> NO", "view stop", "view lock -> YES key=1", "buyout purchase", "buyout succeeded",
          "view unlock 1 -> YES", "view start", "lua no ads"}},
        {"dispatch('pause_gameplay_ad')", {"ads pause gameplay"}},
        {"dispatch('resume_gameplay_ad')", {"ads resume gameplay", "ads refresh gameplay"}},
        // The purchase two rows up was made in this home.
        {"dispatch('restore_purchases', {callback = function(names) note('restored ' .. names[1]) end})",
         {"view stop", "view lock -> YES key=1", "store restore", "store restored [com.x.small]",
          "view unlock 1 -> YES", "view start", "lua restored shields_small"}},
        {"dispatch('show_gameplay_interstitial', {callback = function() note('ad over') end})",
         {"ads interstitial gameplay_interstitial timeout=0", "ads interstitial gameplay_interstitial state 3",
          "lua ad over"}},
        {"dispatch('show_gameplay_interstitial', {callback = function() note('ad over') end})",
         {"lua ad over"},
         without(&RigOptions::ads)},
        {"dispatch('show_legal_information')", {"legal modal orientation=0 products=[Lua,FreeType] animated=YES"}},
        {"dispatch('show_legal_information')",
         {"legal popover 474,528 100x100 arrows=15 size=320x750 animated=YES products=[Lua,FreeType]"},
         tablet()},
        {"dispatch('show_privacy_policy')", {"web modal orientation=0 url=https://example.com/privacy animated=YES"}},
        {"dispatch('show_privacy_policy')",
         {"web modal orientation=0 url=https://example.com/privacy animated=YES"},
         tablet()},
        {"dispatch('show_ratings_dialog')", {}},
        {"dispatch('on_game_ready')", {}},
        {"dispatch('should_exit')", {}},
        {"dispatch('jump', {height = 3})", {}, {}, "GameBridgeController: Unrecognized game event: jump"},
        {"dispatch('Start_Game', {theme = 'jungle'})",
         {},
         {},
         "GameBridgeController: Unrecognized game event: Start_Game"},
        // Required strings: absent, another kind, a function where a string belongs.
        {"dispatch('start_game', {theme = 5})", {}, {}, "'start_game' needs the string parameter 'theme'"},
        {"dispatch('start_game')", {}, {}, "'start_game' needs the string parameter 'theme'"},
        {"dispatch('game_over', {theme = function() end})", {}, {}, "'game_over' needs the string parameter 'theme'"},
        {"dispatch('quit_game', {theme = true})", {}, {}, "'quit_game' needs the string parameter 'theme'"},
        {"dispatch('email', {subject = lstring.format('x')})", {}, {}, "'email' needs the string parameter 'theme'"},
        {"dispatch('leaderboard_ui')", {}, {}, "'leaderboard_ui' needs the string parameter 'name'"},
        {"dispatch('post_score', {name = 'classic', score = 42})",
         {},
         {},
         "'post_score' needs the string parameter 'score'"},
        {"dispatch('purchase_product', {success_callback = function() end})",
         {},
         {},
         "'purchase_product' needs the string parameter 'purchase_name'"},
    };
    // The checks inside are EXPECTs, so one failing row does not hide the results of those after
    // it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lua);
        // A new controller for each row keeps the menu and game state set by one row, such as a
        // `start_game`, from changing what the next one shows.
        makeRig(row.options);
        // Neighbouring rows can expect the same text: both `start_game` rows without a usable
        // theme look for the same line, and without this the second would pass on the first one's
        // message.
        log.clear();
        // Taken after the rig is built, so that anything recorded while building it, or by earlier
        // rows, stays out of the comparison.
        const size_t mark = transcript.lines().size();
        engine::lua::testing::runChunk(L, row.lua, __FILE__, __LINE__);
        const Lines seen = since(mark);
        // Equality of the whole list catches a missing call, an extra one and a changed order
        // alike; both lists are printed because a row can hold many lines.
        EXPECT_EQ(seen, row.expected) << "saw:\n" << show(seen) << "expected:\n" << show(row.expected);
        // Rows without `logged` say nothing about the log, so an unexpected log line there does
        // not fail them. The text may be just a part of the line, as with the score of 10000
        // sevens, where the row gives only its beginning.
        if (row.logged) {
            EXPECT_TRUE(log.contains(row.logged)) << log.joined();
        }
    }
}

// Every mail result the composer can give, and what analytics hears of it.
TEST_F(GameEventHandling, MailResultsCountAsSuccessOrFailureWithTheirReason) {
    // A saved draft counts as a success just as a sent mail does; the other two results are
    // failures that differ in the reason they report.
    const struct {
        fw::MailComposeResult result;
        const char* analytics;
    } rows[] = {
        {fw::MailComposeResult::Saved, "analytics EMAIL_A_FRIEND_SUCCESS"},
        {fw::MailComposeResult::Sent, "analytics EMAIL_A_FRIEND_SUCCESS"},
        {fw::MailComposeResult::Cancelled, "analytics EMAIL_A_FRIEND_FAILED {REASON=cancelled}"},
        {fw::MailComposeResult::Failed, "analytics EMAIL_A_FRIEND_FAILED {REASON=failed}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.result));
        Rig& rig = makeRig();
        // Has to be set before the dispatch, because the scripted composer finishes during it and
        // its result is already recorded when `run` returns.
        rig.mail.result = row.result;
        const size_t mark = transcript.lines().size();
        run("dispatch('email', {theme = 'classic'})");
        const Lines seen = since(mark);
        // Guards the `back()` below, which is undefined on an empty list. Being an ASSERT, it ends
        // the test and leaves the remaining rows unrun.
        ASSERT_FALSE(seen.empty());
        // Looking at the last line alone also fixes the order: analytics hears of the result after
        // the frames and the sound are back.
        EXPECT_EQ(seen.back(), row.analytics) << show(seen);
    }
}

// While the composer or a social dialog is open, the frames are stopped and the
// sound paused; both come back only when it closes.
TEST_F(GameEventHandling, DialogsHoldFramesAndSoundUntilTheyClose) {
    RigOptions later;
    // With the default answer a dialog closes within the dispatch itself, so its open state could
    // not be observed. Here each stays open until the test closes it by hand.
    later.answer = Answer::never();
    Rig& rig = makeRig(later);
    run("dispatch('email', {theme = 'classic'})");
    EXPECT_FALSE(rig.view.animating);
    // Counted over the whole transcript and not from a mark, so the figures in this test add up
    // from one step to the next.
    EXPECT_EQ(transcript.count("sound pause"), 1u);
    EXPECT_EQ(transcript.count("sound resume"), 0u);
    // The checks that follow rely on the composer having closed, so the test stops here if
    // `finish` answers false.
    ASSERT_TRUE(rig.mail.finish(fw::MailComposeResult::Cancelled));
    EXPECT_TRUE(rig.view.animating);
    EXPECT_EQ(transcript.count("sound resume"), 1u);

    // Both dialogs are open at the same time after this one chunk, each having paused the sound
    // for itself.
    run("dispatch('facebook', {}) dispatch('twitter', {})");
    EXPECT_FALSE(rig.view.animating);
    rig.social->dismissDialog();
    rig.tweets->dismissDialog();
    EXPECT_TRUE(rig.view.animating);
    // One pause from the mail and one from each of the two social dialogs make 3; the resumes
    // match, one for each dialog closed.
    EXPECT_EQ(transcript.count("sound pause"), 3u);
    EXPECT_EQ(transcript.count("sound resume"), 3u);
    // The controller observes each add-on once, however often it shares.
    run("dispatch('facebook', {})");
    // This is the second facebook share on the same rig, so a controller that registered itself at
    // each share would give 2 here.
    EXPECT_EQ(rig.social->observerCount(), 1u);
}

// "show_ratings_dialog" asks the dialog that is set, or makes the game's own on
// first use with the settings' application identifier.
TEST_F(GameEventHandling, TheRatingsEventAsksTheDialog) {
    Rig& rig = makeRig();
    // Reading the dialog before one is set is what makes the controller create its own, so this
    // line must come before `setRatingsDialog`.
    EXPECT_EQ(rig.controller->ratingsDialog().applicationId(), "123");
    auto scripted = std::make_unique<fw::testing::ScriptedRatingsDialog>(transcript, &rig.loop);
    // Ownership passes to the controller and `scripted` is empty afterwards; the dialog made by
    // the check above is replaced.
    rig.controller->setRatingsDialog(std::move(scripted));
    const size_t mark = transcript.lines().size();
    run("dispatch('show_ratings_dialog')");
    EXPECT_EQ(since(mark), Lines{"ratings showDialog -> NO"});
}

using AdPlacementState = BridgeControllerTest;

// What "shield_store_disappeared" shows after each sequence of events.
TEST_F(AdPlacementState, TheShieldStoreGivesBackThePlacementOfWhereThePlayerIs) {
    // The flags and the ads shown go together: the main menu placement when at the menu, else
    // gameplay when in a game, else nothing. `game_over` leaves the game state set, so the store
    // gives the gameplay ad back after it, while `quit_game` clears it.
    const struct {
        const char* before;
        Lines shown;
        // Two independent flags and not one state: the row that opens the main menu during a game
        // expects both to be true.
        bool atMainMenu, inGame;
    } rows[] = {
        {"", {}, false, false},
        {"dispatch('main_menu_appeared')", {"ads show main_menu resume=YES"}, true, false},
        {"dispatch('main_menu_disappeared') dispatch('start_game', {theme = 'classic'})",
         {"ads show gameplay resume=YES"},
         false,
         true},
        {"dispatch('main_menu_disappeared') dispatch('start_game', {theme = 'classic'}) "
         "dispatch('quit_game', {theme = 'classic'})",
         {},
         false,
         false},
        {"dispatch('start_game', {theme = 'classic'}) dispatch('game_over', {theme = 'classic'})",
         {"ads show gameplay resume=YES"},
         false,
         true},
        // The main menu wins over a game still running under it.
        {"dispatch('start_game', {theme = 'classic'}) dispatch('main_menu_appeared') dispatch('shield_store_appeared')",
         {"ads show main_menu resume=YES"},
         true,
         true},
        // A skipped start_game (no theme) changes no state.
        {"dispatch('start_game', {theme = 7})", {}, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.before);
        Rig& rig = makeRig();
        engine::lua::testing::runChunk(L, row.before, __FILE__, __LINE__);
        // The flags are read before the store closes, so they show what the `before` events alone
        // have set.
        EXPECT_EQ(rig.controller->atMainMenu(), row.atMainMenu);
        EXPECT_EQ(rig.controller->inGame(), row.inGame);
        // The `before` events show ads of their own: `main_menu_appeared` already records "ads
        // show main_menu resume=YES". The mark leaves that out, so the line compared can only come
        // from the store closing.
        const size_t mark = transcript.lines().size();
        run("dispatch('shield_store_disappeared')");
        EXPECT_EQ(since(mark), row.shown) << show(since(mark));
    }
}

// Without the ad add-on the state still follows the menus.
TEST_F(AdPlacementState, TheStateFollowsTheMenusWithoutAnAdAddon) {
    Rig& rig = makeRig(without(&RigOptions::ads));
    run("dispatch('main_menu_appeared') dispatch('start_game', {theme = 'classic'})");
    EXPECT_TRUE(rig.controller->atMainMenu());
    EXPECT_TRUE(rig.controller->inGame());
    // Each flag is cleared by its own event, the menu's by `main_menu_disappeared` and the game's
    // by `quit_game`, so both are needed to return to the starting state.
    run("dispatch('main_menu_disappeared') dispatch('quit_game', {theme = 'classic'})");
    EXPECT_FALSE(rig.controller->atMainMenu());
    EXPECT_FALSE(rig.controller->inGame());
}

// Needs no rig, since the rule under test is a static function that reads its values from the
// process-wide settings. The fixture points those at a bundle of its own and undoes it after each
// test.
class SocialStringRule : public ::testing::Test {
protected:
    // Runs while the temporary bundle still exists, as members are destroyed later. Without it,
    // tests that follow in this process would keep these settings and a bundle directory that is
    // gone.
    void TearDown() override {
        platform::setBundleDirectory(m_oldBundle);
        engine::testing::resetProcessWideObjects();
    }
    // Settings whose values hold placeholders themselves.
    void useSettings(const std::string& name, const std::string& type, const std::string& url) {
        // The values are pasted into the JSON as they are, so a quote or a backslash in one would
        // break the manifest. Only "iphone" values are written, which matches the device name
        // given when the registry is set up.
        bundle.write("thirdparty.json", R"({ "platform": [
            { "name": "application_name", "iphone": ")" +
                                            name + R"(" },
            { "name": "application_type", "iphone": ")" +
                                            type + R"(" },
            { "name": "application_url", "iphone": ")" +
                                            url + R"(" } ] })");
        // Settings from an earlier test or call are dropped first. The directory is then set
        // before the registry is initialized, because the manifest is given by its bare file name.
        engine::testing::resetProcessWideObjects();
        platform::setBundleDirectory(bundle.path());
        engine::SharedThirdPartyRegistry::initializeWithManifestName("thirdparty.json", "iphone");
    }

    engine::lua::testing::TempDirectory bundle;
    // Read when the fixture is constructed, before a test body can call `useSettings`, so it holds
    // the directory to return to and not the temporary one.
    std::string m_oldBundle = platform::bundleDirectory();
};

TEST_F(SocialStringRule, PlaceholdersAreReplacedOnePassEachInAnyCase) {
    using app::GameBridgeController;
    // Each value holds a placeholder, so the results show which passes run over text that an
    // earlier pass has put in.
    useSettings("Walls {url}", "{PLATFORM} phone", "https://e.x/{product}");
    const struct {
        // Optional because absent and empty text are kept apart: no text gives no text back, and
        // an empty one stays an empty string.
        std::optional<std::string> text;
        std::optional<std::string> expected;
    } rows[] = {
        // Mixed case; text inserted by {PRODUCT} holds {URL}, which the later pass replaces.
        {"Play {Product} on {platform}!", "Play Walls https://e.x/{product} on {PLATFORM} phone!"},
        // A value holding its own placeholder is not searched again for it.
        {"{PLATFORM}", "{PLATFORM} phone"},
        {"{url}{URL}", "https://e.x/{product}https://e.x/{product}"},
        // Not placeholders: broken braces, other words.
        {"{PRODUCT", "{PRODUCT"},
        {"{PRODUCTS}", "{PRODUCTS}"},
        {"", ""},
        {std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.value_or("(none)"));
        EXPECT_EQ(GameBridgeController::processSocialString(row.text), row.expected);
    }
}

TEST_F(SocialStringRule, WithoutSettingsThePlaceholdersBecomeEmpty) {
    // Clears whatever settings are registered, so the rule finds none. The placeholders vanish
    // while the text around them stays, which leaves "[|]".
    engine::testing::resetProcessWideObjects();
    EXPECT_EQ(app::GameBridgeController::processSocialString(std::string("[{product}|{url}]")), "[|]");
}

using RatingsCount = BridgeControllerTest;

// The consultation count in the user defaults, and the answer it gives.
TEST_F(RatingsCount, EveryTwentiethConsultationAfterTheFirstSaysYes) {
    const std::string path = home.file("Preferences/defaults.plist");
    // The count goes up by one at each consultation, and the answer is yes when the stored count
    // was a positive multiple of 20: 20 becomes 21 and says yes, 19 becomes 20 and says no. Zero
    // is a multiple too but says no, and a negative count starts over, so -5 becomes 1.
    const struct {
        std::optional<int64_t> stored;
        int64_t after;
        bool answer;
    } rows[] = {
        {std::nullopt, 1, false}, {0, 1, false},  {1, 2, false},  {19, 20, false}, {20, 21, true},
        {21, 22, false},          {40, 41, true}, {60, 61, true}, {-5, 1, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored ? std::to_string(*row.stored) : "absent");
        {
            // The inner block ends the life of these defaults and of the dialog using them before
            // the file is read again, so the second object can know the count only from the file.
            fw::UserDefaults defaults(path);
            if (row.stored)
                defaults.setInteger(app::CustomRatingDialog::kRatingsCountKey, *row.stored);
            else
                defaults.removeObject(app::CustomRatingDialog::kRatingsCountKey);
            app::CustomRatingDialog dialog("123", defaults);
            // The call both counts and answers, so it is made once for each row; a second one
            // would raise the stored count past `after`.
            EXPECT_EQ(dialog.shouldShowDialog(), row.answer);
        }
        // The count survives a reload of the defaults file.
        fw::UserDefaults reloaded(path);
        EXPECT_EQ(reloaded.integerForKey(app::CustomRatingDialog::kRatingsCountKey), row.after);
    }
}

// Through the event: each "show_ratings_dialog" counts once, and a value of
// another kind in the file reads as 0.
TEST_F(RatingsCount, TheEventCountsEachConsultation) {
    Rig& rig = makeRig();
    // The text reads as 0, so the two dispatches below take the count to 1 and then 2.
    rig.defaults.setString(app::CustomRatingDialog::kRatingsCountKey, "twenty");
    run("dispatch('show_ratings_dialog') dispatch('show_ratings_dialog')");
    // Read through a new object on the standard file, which shows that the count was saved and not
    // merely held in the rig's own defaults.
    EXPECT_EQ(
        fw::UserDefaults(fw::UserDefaults::standardPath()).integerForKey(app::CustomRatingDialog::kRatingsCountKey), 2);
}

}  // namespace
}  // namespace bridge_test
