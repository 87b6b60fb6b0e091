#pragma once
// Scripted fakes of the services' interfaces, for tests only (library
// engine_framework_testing; never linked into kirvolt). Every fake records each
// call, and each answer it gives, as one line of a Transcript that all fakes of a
// test share, so a test reads one ordered account of what happened. Answers come
// as the fake's Answer says: at once (inside the call), after a delay on the
// fw::RunLoop the fake was given, or never; an answer held back by "never" waits
// until the test gives it (each fake names how). A fake cancels its pending timers
// when it goes.
//
// Transcript lines, by fake:
//   analytics NAME [{K=V,...}]                 RecordingAnalyticsProvider
//   alert 'TITLE' 'MESSAGE' [CANCEL|OTHER...]  ScriptedPresenter; "alert answered N"
//   sheet 'TITLE' {ROW|...} [BUTTON|...]       ScriptedPresenter; "sheet answered N"
//   panel show #ID 'TITLE' [BUTTONS], panel close #ID, panel button #ID N
//   activity show #ID 'TEXT' fade=YES|NO, activity text #ID 'TEXT',
//   activity spinning #ID YES|NO, activity remove #ID, activity removeAll
//   url canOpen URL / url open URL             FakeUrlOpener
//   mail canSendMail / mail compose ...        FakeMailComposer; "mail finished N"
//   legal modal|popover ... / web modal|popover ... / library modal|popover ...
//   ads show TAG resume=YES|NO, ads hideAll, ads pause|resume|refresh TAG,
//   ads interstitial TAG timeout=T, ads interstitial TAG state N
//   gc leaderboard ID|none, gc postScore SCORE ID
//   social feed ..., social willShow, social didDismiss (tweet ... likewise)
//   store ..., store completed ID, store failed ID DOMAIN CODE, store restored [IDS]
//   buyout ..., buyout succeeded, buyout failed [DOMAIN CODE]
//   ratings showDialog -> YES|NO

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/ads/ad_network_addon.h"
#include "framework/analytics_manager.h"
#include "framework/catalogue/library.h"
#include "framework/gc/gc_addons.h"
#include "framework/runtime/run_loop.h"
#include "framework/screens/legal_pages.h"
#include "framework/screens/ratings_dialog.h"
#include "framework/screens/web_page.h"
#include "framework/social/social_addons.h"
#include "framework/store/store_addons.h"
#include "framework/ui/presenter.h"
#include "framework/xdg/mail_composer.h"
#include "framework/xdg/url_opener.h"

namespace fw::testing {

class Transcript {
public:
    void add(std::string line) { m_lines.push_back(std::move(line)); }
    const std::vector<std::string>& lines() const { return m_lines; }
    // Lines equal to `line`.
    size_t count(const std::string& line) const;
    bool contains(const std::string& line) const { return count(line) > 0; }
    // Lines that start with `prefix`, in order.
    std::vector<std::string> startingWith(const std::string& prefix) const;
    std::string joined() const;
    void clear() { m_lines.clear(); }

private:
    std::vector<std::string> m_lines;
};

struct Answer {
    enum Kind { Immediately, Later, Never };
    Kind kind = Immediately;
    double delay = 0;

    static Answer now() { return {Immediately, 0}; }
    static Answer after(double seconds) { return {Later, seconds}; }
    static Answer never() { return {Never, 0}; }
};

// What every fake shares: the transcript, the run loop of delayed answers, and
// the timers it has pending there.
class ScriptedFake {
public:
    ScriptedFake(Transcript& transcript, RunLoop* loop) : transcript(transcript), m_loop(loop) {}
    virtual ~ScriptedFake();
    ScriptedFake(const ScriptedFake&) = delete;
    ScriptedFake& operator=(const ScriptedFake&) = delete;

    Transcript& transcript;

protected:
    // Runs `deliver` as `answer` says; false for Never (nothing runs). A delayed
    // answer without a run loop is given at once.
    bool schedule(const Answer& answer, std::function<void()> deliver);
    void record(std::string line) const { transcript.add(std::move(line)); }

private:
    RunLoop* m_loop;
    std::vector<RunLoop::TimerId> m_timers;
    // Timers that fire after the fake went find it gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class RecordingAnalyticsProvider : public AnalyticsProvider {
public:
    explicit RecordingAnalyticsProvider(Transcript& transcript) : transcript(transcript) {}
    void startSession() override { transcript.add("analytics startSession"); }
    void logEvent(const std::string& name) override { transcript.add("analytics " + name); }
    void logEvent(const std::string& name, const AnalyticsParameters& parameters) override;
    void logError(const std::string& name, const std::string& message, const std::exception& exception) override;
    void logError(const std::string& name, const std::string& message, const Error& error) override;
    Transcript& transcript;
};

// Answers every alert and sheet with `answerIndex` (default: cancel); with Never
// the completions wait in `pending` until press(). Panels open at once and stay
// until closed; activity overlays are kept by identifier.
class ScriptedPresenter : public ui::Presenter, public ScriptedFake {
public:
    struct ActivityState {
        std::string text;
        bool spinning = true;
    };

    using ScriptedFake::ScriptedFake;
    void showAlert(const ui::Alert& alert, ui::AlertCompletion completion = {}) override;
    void showSheet(const ui::Sheet& sheet, ui::AlertCompletion completion = {}) override;
    // Answers the oldest waiting alert or sheet; false when none waits.
    bool press(int index);

    ui::PanelId showPanel(ui::Panel panel) override;
    bool closePanel(ui::PanelId id) override;
    bool isPanelShown(ui::PanelId id) const override { return panels.count(id) > 0; }
    // The panel's buttonPressed; false when it is not shown.
    bool pressPanelButton(ui::PanelId id, int index);

    ui::ActivityId showActivity(const std::string& text, bool fadeIn) override;
    void setActivityText(ui::ActivityId id, const std::string& text) override;
    void setActivitySpinning(ui::ActivityId id, bool spinning) override;
    void removeActivity(ui::ActivityId id) override;
    void removeAllActivities() override;
    size_t activityCount() const override { return activities.size(); }

    Answer answer;
    int answerIndex = kCancelButtonIndex;
    std::vector<ui::Alert> alerts;
    std::vector<ui::Sheet> sheets;
    std::vector<ui::AlertCompletion> pending;
    // "alert" or "sheet", beside each of `pending`.
    std::vector<std::string> pendingKinds;
    std::map<ui::PanelId, ui::Panel> panels;
    std::map<ui::ActivityId, ActivityState> activities;

private:
    void enqueue(const char* kind, ui::AlertCompletion completion);
    uint64_t m_lastId = 0;
};

class FakeUrlOpener : public UrlOpener, public ScriptedFake {
public:
    using ScriptedFake::ScriptedFake;
    bool canOpenURL(const std::string& url) override;
    bool openURL(const std::string& url) override;
    bool canOpen = true;
};

// Answers every composition with `result`; with Never the completion waits until finish().
class FakeMailComposer : public MailComposer, public ScriptedFake {
public:
    using ScriptedFake::ScriptedFake;
    bool canSendMail() const override;
    void compose(const MailMessage& message, MailComposeCompletion finished) override;
    bool finish(MailComposeResult result);

    bool canSend = true;
    Answer answer;
    MailComposeResult result = MailComposeResult::Sent;
    std::vector<MailMessage> messages;
    MailComposeCompletion pending;
};

class FakeLegalPages : public LegalPages, public ScriptedFake {
public:
    using ScriptedFake::ScriptedFake;
    void presentModally(int orientation, const std::vector<std::string>& products, bool animated) override;
    void presentInPopover(const ui::Rect& rect, unsigned arrows, const ui::Size& size,
                          const std::vector<std::string>& products, bool animated) override;
};

class FakeWebPage : public WebPage, public ScriptedFake {
public:
    using ScriptedFake::ScriptedFake;
    void presentModally(int orientation, const std::string& url, bool animated) override;
    void presentInPopover(const ui::Rect& rect, unsigned arrows, const ui::Size& size, const std::string& url,
                          bool animated) override;
};

// Install with catalogue::Library::setShared for the test's length.
class FakeLibrary : public catalogue::Library, public ScriptedFake {
public:
    using ScriptedFake::ScriptedFake;
    void checkForUpdates() override { record("library checkForUpdates"); }
    void presentModally(int type, bool animated) override;
    void presentInPopover(const ui::Rect& rect, unsigned arrows, const ui::Size& size, bool animated) override;
};

// Interstitials pass through `interstitialSteps`, each delivered `delay` seconds
// after the one before (0: at once); with `answer` Never they wait until
// deliverInterstitialState.
class FakeAdNetworkAddon : public ads::AdNetworkAddon, public ScriptedFake {
public:
    struct Step {
        int state;
        double delay;
    };

    using ScriptedFake::ScriptedFake;
    void showIntersitialForTag(const std::string& tag, ads::InterstitialCallback callback, float timeout) override;
    void unregisterAllAds() override { record("ads unregisterAll"); }
    void showAdForTag(const std::string& tag, bool resume) override;
    void hideAllAds() override { record("ads hideAll"); }
    void pauseAdForTag(const std::string& tag) override { record("ads pause " + tag); }
    void resumeAdForTag(const std::string& tag) override { record("ads resume " + tag); }
    void refreshAdForTag(const std::string& tag) override { record("ads refresh " + tag); }
    // Gives `state` to the latest interstitial's callback; false without one.
    bool deliverInterstitialState(int state);

    Answer answer = Answer::after(0);
    std::vector<Step> interstitialSteps{{ads::kInterstitialFailed, 0.25}};
    ads::InterstitialCallback latestCallback;

private:
    void deliverStep(std::shared_ptr<ads::InterstitialCallback> callback, const std::string& tag, size_t step);
};

class FakeGameCenterAddon : public gc::GameCenterAddon, public ScriptedFake {
public:
    using ScriptedFake::ScriptedFake;
    void displayLeaderboardUI(const std::optional<std::string>& leaderboardId) override;
    void postScore(int64_t score, const std::string& leaderboardId) override;
    std::vector<std::pair<int64_t, std::string>> scores;
};

// The dialog opens at once (observers told it will show), and closes as `answer`
// says; with Never it stays until dismissDialog.
class FakeSocialAddon : public social::SocialAddon, public ScriptedFake {
public:
    using ScriptedFake::ScriptedFake;
    void publishFeedStory(const std::string& name, const std::string& link, const std::optional<std::string>& caption,
                          const std::string& description, const std::string& pictureUrl) override;
    void dismissDialog();
    Answer answer;
    size_t observerCount() { return observers().count(); }
};

class FakeTweetAddon : public social::TweetAddon, public ScriptedFake {
public:
    using ScriptedFake::ScriptedFake;
    void publishTweet(const std::optional<std::string>& text) override;
    void dismissDialog();
    Answer answer;
    size_t observerCount() { return observers().count(); }
};

// A store with a product table. Every purchase it starts ends in exactly one
// outcome: completed, or failed with the product's injected error (or its own
// error for an identifier outside the table); with Never the purchases wait in
// `pendingPurchases` until completePending or failPending. Completed purchases are
// kept in <home>/Library/FakeStore/purchases.txt, and a restore answers with the
// identifiers bought earlier in the same home directory.
class FakePurchaseAddon : public store::PurchaseAddon, public ScriptedFake {
public:
    // The own error domain of unknown product identifiers, code -1.
    static constexpr const char* kErrorDomain = "org.kirvolt.framework.FakePurchaseAddon";

    using ScriptedFake::ScriptedFake;
    std::string priceForProductWithId(const std::string& productId) override;
    bool haveProducts() override;
    bool canPurchase() override;
    void showNoProductsErrorDialog() override { record("store showNoProductsErrorDialog"); }
    void showCannotPurchaseErrorDialog() override { record("store showCannotPurchaseErrorDialog"); }
    void purchaseProductWithProductId(const std::string& productId) override;
    void restoreProducts() override;
    void showPurchaseErrorDialogForError(const Error& error) override;

    // The oldest waiting purchase; false when none waits.
    bool completePending();
    bool failPending(const Error& error);
    // Identifiers bought in this home directory, in order.
    static std::vector<std::string> boughtInHome();
    size_t observerCount() { return observers().count(); }

    // Product identifier to its price text.
    std::map<std::string, std::string> products;
    bool productsAvailable = true;
    bool purchasesAllowed = true;
    std::map<std::string, Error> failures;
    // Ends restores with failedToRestorePurchasedProducts instead.
    std::optional<Error> restoreFailure;
    Answer answer;
    std::vector<std::string> pendingPurchases;

private:
    void finishPurchase(const std::string& productId);
    void failPurchase(const std::string& productId, const Error& error);
};

// The buyout succeeds, or fails with `failure` (nullopt error: it did not start);
// with Never it waits until finish.
class FakeAdBuyoutAddon : public store::AdBuyoutAddon, public ScriptedFake {
public:
    using ScriptedFake::ScriptedFake;
    bool areAdsDisabled() override;
    void purchaseAdBuyoutWithDelegate(store::AdBuyoutDelegate* delegate) override;
    void restoreAdBuyout() override;
    // Ends the waiting purchase as scripted; false when none waits.
    bool finish();

    bool adsDisabled = false;
    bool succeeds = true;
    std::optional<Error> failure;
    Answer answer;

private:
    void end(store::AdBuyoutDelegate* delegate);
    store::AdBuyoutDelegate* m_pending = nullptr;
    bool m_waiting = false;
};

// Answers showDialog with `shows`, asking shouldShowDialog first when `consults`.
class ScriptedRatingsDialog : public RatingsDialog, public ScriptedFake {
public:
    ScriptedRatingsDialog(Transcript& transcript, RunLoop* loop) : RatingsDialog("0"), ScriptedFake(transcript, loop) {}
    bool showDialog() override;
    bool shows = false;
};

}  // namespace fw::testing
