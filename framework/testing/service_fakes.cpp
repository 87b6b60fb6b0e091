/*
 * Stands in for the app's services with fakes that share one pattern: a call is written to the
 * transcript first, then the test's `answer` decides whether the reply comes at once, after a
 * delay or never. Replies go through ScriptedFake::schedule(), except where a fake queues a
 * request itself so that the test can end it by hand. Such a queued request is taken out of its
 * place before its callback runs, because the callback may start the next one. Purchases alone
 * reach the disk: finishPurchase() appends to a file that boughtInHome() reads back for a restore.
 */
#include "framework/testing/service_fakes.h"

#include <filesystem>
#include <fstream>

#include "engine/files/whole_file.h"
#include "platform/os/directories.h"

namespace fw::testing {
namespace {

std::string yesNo(bool value) { return value ? "YES" : "NO"; }

// The separator goes between items and not after the last: a and b with "|" give "a|b", and an
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? separator : "") + items[i];
    return out;
}

std::string joinedList(const std::vector<std::string>& items) { return "[" + joined(items, ",") + "]"; }

std::string rectText(const ui::Rect& r) {
    char text[96];
    // %g drops trailing zeros, so a rectangle at the origin of 320 by 480 reads "0,0 320x480" and
    // 0.5 stays "0.5".
    std::snprintf(text, sizeof text, "%g,%g %gx%g", r.x, r.y, r.width, r.height);
    return text;
}

std::string sizeText(const ui::Size& s) {
    char text[64];
    std::snprintf(text, sizeof text, "%gx%g", s.width, s.height);
    return text;
}

// Shared by the legal, web and library fakes, so their popover lines have the same layout.
std::string popover(const ui::Rect& rect, unsigned arrows, const ui::Size& size, bool animated) {
    return "popover " + rectText(rect) + " arrows=" + std::to_string(arrows) + " size=" + sizeText(size) +
           " animated=" + yesNo(animated);
}

std::string purchasesFile() { return platform::homeDirectory() + "/Library/FakeStore/purchases.txt"; }

}  // namespace

// Counts lines equal to the whole text; use startingWith() to match just the beginning.
size_t Transcript::count(const std::string& line) const {
    size_t n = 0;
    for (const std::string& l : m_lines) n += l == line;
    return n;
}

std::vector<std::string> Transcript::startingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& l : m_lines)
        if (l.rfind(prefix, 0) == 0) found.push_back(l);
    return found;
}

// Each line ends with a newline, the last one too, and an empty transcript gives an empty string.
std::string Transcript::joined() const {
    std::string out;
    for (const std::string& l : m_lines) out += l + "\n";
    return out;
}

ScriptedFake::~ScriptedFake() {
    *m_alive = false;
    // A fake may have no run loop. If it has one, the loop must still exist here.
    if (m_loop)
        for (RunLoop::TimerId timer : m_timers) m_loop->cancel(timer);
}

// Returns false when the answer is Never: `deliver` is then dropped, and a fake that wants to
// answer later must have kept what it needs.
bool ScriptedFake::schedule(const Answer& answer, std::function<void()> deliver) {
    if (answer.kind == Answer::Never) return false;
    // Without a run loop a delayed answer is given inside the call as well, so callers must have
    // their state ready before they schedule.
    if (answer.kind == Answer::Immediately || !m_loop) {
        deliver();
        return true;
    }
    // The timer holds a weak pointer, so it neither keeps the flag alive nor touches a fake that
    // is gone.
    std::weak_ptr<bool> alive = m_alive;
    m_timers.push_back(m_loop->after(answer.delay, [alive, deliver = std::move(deliver)] {
        if (auto a = alive.lock(); a && *a) deliver();
    }));
    return true;
}

void RecordingAnalyticsProvider::logEvent(const std::string& name, const AnalyticsParameters& parameters) {
    std::string line = "analytics " + name + " {";
    bool first = true;
    // Two parameters a=1 and b=2 give "{a=1,b=2}", and none give "{}".
    for (const auto& [key, value] : parameters) {
        line += (first ? "" : ",") + key + "=" + value;
        first = false;
    }
    transcript.add(line + "}");
}

// The exception's own text is not written; this line looks the same as the one from the Error
// overload below.
void RecordingAnalyticsProvider::logError(const std::string& name, const std::string& message, const std::exception&) {
    transcript.add("analytics error " + name + " " + message);
}

void RecordingAnalyticsProvider::logError(const std::string& name, const std::string& message, const Error&) {
    transcript.add("analytics error " + name + " " + message);
}

void ScriptedPresenter::showAlert(const ui::Alert& alert, ui::AlertCompletion completion) {
    // The cancel title comes first: Cancel with the other titles Yes and No gives
    // "[Cancel|Yes|No]".
    std::string line = "alert '" + alert.title + "' '" + alert.message + "' [" + alert.cancelButtonTitle;
    for (const std::string& other : alert.otherButtonTitles) line += "|" + other;
    record(line + "]");
    alerts.push_back(alert);
    enqueue("alert", std::move(completion));
}

void ScriptedPresenter::showSheet(const ui::Sheet& sheet, ui::AlertCompletion completion) {
    std::string line = "sheet '" + sheet.title + "' {" + joined(sheet.rows, "|") + "} [" + joined(sheet.buttons, "|");
    record(line + "]");
    sheets.push_back(sheet);
    enqueue("sheet", std::move(completion));
}

void ScriptedPresenter::enqueue(const char* kind, ui::AlertCompletion completion) {
    if (answer.kind == Answer::Never) {
        // pending and pendingKinds run in parallel, one entry each per waiting dialog; press()
        // removes from both to keep them in step.
        pending.push_back(std::move(completion));
        pendingKinds.emplace_back(kind);
        return;
    }
    // Copied now, so a later change of answerIndex affects the next dialog and not this one.
    const int index = answerIndex;
    schedule(answer, [this, index, kind = std::string(kind), completion = std::move(completion)] {
        record(kind + " answered " + std::to_string(index));
        if (completion) completion(index);
    });
}

// Answers the oldest waiting dialog, alert or sheet; false when none waits. The index is passed on
// without a check against the buttons.
bool ScriptedPresenter::press(int index) {
    if (pending.empty()) return false;
    ui::AlertCompletion completion = std::move(pending.front());
    const std::string kind = pendingKinds.front();
    pending.erase(pending.begin());
    pendingKinds.erase(pendingKinds.begin());
    record(kind + " answered " + std::to_string(index));
    if (completion) completion(index);
    return true;
}

ui::PanelId ScriptedPresenter::showPanel(ui::Panel panel) {
    // Panels and activities draw from the same counter, so an id is not used for both: a panel #1
    // is followed by an activity #2.
    const ui::PanelId id = ++m_lastId;
    record("panel show #" + std::to_string(id) + " '" + panel.title + "' [" + joined(panel.buttons, "|") + "]");
    // Copied before the panel is moved into the map. The panel is registered by the time `opened`
    // runs, so that callback already finds it in `panels`.
    std::function<void()> opened = panel.opened;
    panels.emplace(id, std::move(panel));
    if (opened) opened();
    return id;
}

bool ScriptedPresenter::closePanel(ui::PanelId id) {
    auto found = panels.find(id);
    if (found == panels.end()) return false;
    // Taken out before the erase destroys it. As the panel is gone when `closed` runs, closing it
    // again from there returns false and does not recurse.
    std::function<void()> closed = std::move(found->second.closed);
    panels.erase(found);
    record("panel close #" + std::to_string(id));
    if (closed) closed();
    return true;
}

bool ScriptedPresenter::pressPanelButton(ui::PanelId id, int index) {
    auto found = panels.find(id);
    if (found == panels.end()) return false;
    record("panel button #" + std::to_string(id) + " " + std::to_string(index));
    // Calls a copy, because the handler may close the panel and so destroy the stored function
    // while it runs.
    if (std::function<void(int)> pressed = found->second.buttonPressed) pressed(index);
    return true;
}

ui::ActivityId ScriptedPresenter::showActivity(const std::string& text, bool fadeIn) {
    const ui::ActivityId id = ++m_lastId;
    record("activity show #" + std::to_string(id) + " '" + text + "' fade=" + yesNo(fadeIn));
    // A new activity starts out spinning.
    activities[id] = {text, true};
    return id;
}

void ScriptedPresenter::setActivityText(ui::ActivityId id, const std::string& text) {
    record("activity text #" + std::to_string(id) + " '" + text + "'");
    // An unknown id is still recorded but changes nothing, and no entry is created for it.
    if (auto found = activities.find(id); found != activities.end()) found->second.text = text;
}

void ScriptedPresenter::setActivitySpinning(ui::ActivityId id, bool spinning) {
    record("activity spinning #" + std::to_string(id) + " " + yesNo(spinning));
    if (auto found = activities.find(id); found != activities.end()) found->second.spinning = spinning;
}

void ScriptedPresenter::removeActivity(ui::ActivityId id) {
    record("activity remove #" + std::to_string(id));
    activities.erase(id);
}

void ScriptedPresenter::removeAllActivities() {
    record("activity removeAll");
    activities.clear();
}

bool FakeUrlOpener::canOpenURL(const std::string& url) {
    record("url canOpen " + url);
    return canOpen;
}

bool FakeUrlOpener::openURL(const std::string& url) {
    record("url open " + url);
    // The same flag answers both questions, so a URL that cannot be opened also fails to open.
    return canOpen;
}

bool FakeMailComposer::canSendMail() const {
    record("mail canSendMail -> " + yesNo(canSend));
    return canSend;
}

void FakeMailComposer::compose(const MailMessage& message, MailComposeCompletion finished) {
    // Recipients are listed only when there are some, whereas a missing attachment is spelled out.
    // Attachments show their size, not their content.
    std::string line = "mail compose subject='" + message.subject + "' body='" + message.body + "'" +
                       (message.bodyIsHtml ? " html" : "");
    if (!message.toRecipients.empty()) line += " to=" + joinedList(message.toRecipients);
    if (!message.ccRecipients.empty()) line += " cc=" + joinedList(message.ccRecipients);
    if (!message.bccRecipients.empty()) line += " bcc=" + joinedList(message.bccRecipients);
    for (const MailAttachment& attachment : message.attachments)
        line += " attachment=" + attachment.fileName + " " + attachment.mimeType + " " +
                std::to_string(attachment.data.size()) + " bytes";
    if (message.attachments.empty()) line += " no attachment";
    record(line);
    messages.push_back(message);
    // Stored before scheduling, since an immediate answer runs finish() inside this call. With
    // Never it stays here until the test calls finish().
    pending = std::move(finished);
    const MailComposeResult scripted = result;
    schedule(answer, [this, scripted] { finish(scripted); });
}

bool FakeMailComposer::finish(MailComposeResult value) {
    // False when no mail is open. A mail composed with an empty completion counts as none, so
    // nothing is recorded for its end.
    if (!pending) return false;
    MailComposeCompletion finished = std::move(pending);
    pending = nullptr;
    record("mail finished " + std::to_string(static_cast<int>(value)));
    std::optional<Error> error;
    // Only a failed mail carries an error; the other results pass an empty one.
    if (value == MailComposeResult::Failed) error = Error{"MFMailComposeErrorDomain", 1, "The mail could not be sent."};
    finished(value, error);
    return true;
}

// The page fakes only record how they were presented; nothing is answered.
void FakeLegalPages::presentModally(int orientation, const std::vector<std::string>& products, bool animated) {
    record("legal modal orientation=" + std::to_string(orientation) + " products=" + joinedList(products) +
           " animated=" + yesNo(animated));
}

void FakeLegalPages::presentInPopover(const ui::Rect& rect, unsigned arrows, const ui::Size& size,
                                      const std::vector<std::string>& products, bool animated) {
    record("legal " + popover(rect, arrows, size, animated) + " products=" + joinedList(products));
}

void FakeWebPage::presentModally(int orientation, const std::string& url, bool animated) {
    record("web modal orientation=" + std::to_string(orientation) + " url=" + url + " animated=" + yesNo(animated));
}

void FakeWebPage::presentInPopover(const ui::Rect& rect, unsigned arrows, const ui::Size& size, const std::string& url,
                                   bool animated) {
    record("web " + popover(rect, arrows, size, animated) + " url=" + url);
}

void FakeLibrary::presentModally(int type, bool animated) {
    record("library modal type=" + std::to_string(type) + " animated=" + yesNo(animated));
}

void FakeLibrary::presentInPopover(const ui::Rect& rect, unsigned arrows, const ui::Size& size, bool animated) {
    record("library " + popover(rect, arrows, size, animated));
}

void FakeAdNetworkAddon::showAdForTag(const std::string& tag, bool resume) {
    record("ads show " + tag + " resume=" + yesNo(resume));
}

void FakeAdNetworkAddon::showIntersitialForTag(const std::string& tag, ads::InterstitialCallback callback,
                                               float timeout) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", timeout);
    record("ads interstitial " + tag + " timeout=" + text);
    // Kept even when no steps are scripted, so a test can drive the states itself with
    // deliverInterstitialState().
    latestCallback = callback;
    if (answer.kind == Answer::Never || interstitialSteps.empty()) return;
    // The steps share a single callback object, so anything the callback keeps inside itself
    // carries over from one state to the next.
    deliverStep(std::make_shared<ads::InterstitialCallback>(std::move(callback)), tag, 0);
}

void FakeAdNetworkAddon::deliverStep(std::shared_ptr<ads::InterstitialCallback> callback, const std::string& tag,
                                     size_t step) {
    if (step >= interstitialSteps.size()) return;
    const Step s = interstitialSteps[step];
    // A step is scheduled only after the one before it was delivered, so delays add up: steps of 1
    // and 2 seconds arrive 1 and 3 seconds after the request. A delay of zero delivers inside the
    // current call.
    const Answer when = s.delay > 0 ? Answer::after(s.delay) : Answer::now();
    schedule(when, [this, callback, tag, step, s] {
        record("ads interstitial " + tag + " state " + std::to_string(s.state));
        if (*callback) (*callback)(s.state, s.state == ads::kInterstitialFailed ? "No ad" : "Success");
        // Ends at the check above once the steps run out. That check reads interstitialSteps
        // afresh each time, so a test can shorten or extend the list midway.
        deliverStep(callback, tag, step + 1);
    });
}

// The callback is not used up, so a test may deliver several states in a row; false if no
// interstitial was ever requested.
bool FakeAdNetworkAddon::deliverInterstitialState(int state) {
    if (!latestCallback) return false;
    record("ads interstitial state " + std::to_string(state));
    // A copy: the callback may ask for another interstitial.
    ads::InterstitialCallback callback = latestCallback;
    callback(state, "");
    return true;
}

void FakeGameCenterAddon::displayLeaderboardUI(const std::optional<std::string>& leaderboardId) {
    // An id is quoted and a missing one is not, so a board called none still reads differently
    // from no board.
    record("gc leaderboard " + (leaderboardId ? "'" + *leaderboardId + "'" : std::string("none")));
}

void FakeGameCenterAddon::postScore(int64_t score, const std::string& leaderboardId) {
    record("gc postScore " + std::to_string(score) + " " + leaderboardId);
    scores.emplace_back(score, leaderboardId);
}

void FakeSocialAddon::publishFeedStory(const std::string& name, const std::string& link,
                                       const std::optional<std::string>& caption, const std::string& description,
                                       const std::string& pictureUrl) {
    record("social feed name='" + name + "' link='" + link + "' caption=" + (caption ? "'" + *caption + "'" : "none") +
           " description='" + description + "' picture='" + pictureUrl + "'");
    record("social willShow");
    // Observers hear of the opening before the answer is scheduled, which keeps willShow ahead of
    // didDismiss even when the answer is immediate. With Never the dialog stays open until the
    // test calls dismissDialog().
    observers().fire([this](social::SocialAddonObserver& o) { o.socialAddonWillShowDialog(*this); });
    schedule(answer, [this] { dismissDialog(); });
}

void FakeSocialAddon::dismissDialog() {
    record("social didDismiss");
    observers().fire([this](social::SocialAddonObserver& o) { o.socialAddonDidDismissDialog(*this); });
}

void FakeTweetAddon::publishTweet(const std::optional<std::string>& text) {
    record("tweet publish " + (text ? "'" + *text + "'" : std::string("none")));
    record("tweet willShow");
    observers().fire([this](social::TweetAddonObserver& o) { o.tweetAddonWillShowDialog(*this); });
    schedule(answer, [this] { dismissDialog(); });
}

void FakeTweetAddon::dismissDialog() {
    record("tweet didDismiss");
    observers().fire([this](social::TweetAddonObserver& o) { o.tweetAddonDidDismissDialog(*this); });
}

std::string FakePurchaseAddon::priceForProductWithId(const std::string& productId) {
    auto found = products.find(productId);
    // An unknown product gives an empty price rather than an error.
    return found == products.end() ? std::string() : found->second;
}

bool FakePurchaseAddon::haveProducts() {
    record("store haveProducts -> " + yesNo(productsAvailable));
    return productsAvailable;
}

bool FakePurchaseAddon::canPurchase() {
    record("store canPurchase -> " + yesNo(purchasesAllowed));
    return purchasesAllowed;
}

void FakePurchaseAddon::purchaseProductWithProductId(const std::string& productId) {
    record("store purchase " + productId);
    if (answer.kind == Answer::Never) {
        // Held in order of purchase until completePending() or failPending() takes the oldest.
        pendingPurchases.push_back(productId);
        return;
    }
    schedule(answer, [this, productId] { finishPurchase(productId); });
}

void FakePurchaseAddon::finishPurchase(const std::string& productId) {
    // An unknown product fails first, then a failure scripted for the product applies; only what
    // passes both is written to disk.
    if (!products.count(productId)) {
        failPurchase(productId,
                     {kErrorDomain, -1, "Attempting to make a purchase for an unknown product id: " + productId});
        return;
    }
    if (auto failure = failures.find(productId); failure != failures.end()) {
        failPurchase(productId, failure->second);
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(purchasesFile()).parent_path(), ec);
    // Appending keeps purchases from earlier runs in the same home. The temporary stream closes at
    // the end of this statement, so the size read below includes the new line.
    std::ofstream(purchasesFile(), std::ios::app) << productId << "\n";
    record("store completed " + productId);
    // Named by where its line ends in the home's purchases: distinct across launches,
    // and found without reading the file again at each purchase.
    const auto end = std::filesystem::file_size(purchasesFile(), ec);
    // Buying "coins" in an empty home writes 6 bytes with the newline and gives "fake-6"; buying
    // it again gives "fake-12". If the size cannot be read, the name is "fake-0".
    const std::string transaction = "fake-" + std::to_string(ec ? 0 : end);
    observers().fire([&](store::PurchaseAddonObserver& o) {
        o.completedTransactionForProductWithId(*this, productId, transaction);
    });
}

void FakePurchaseAddon::failPurchase(const std::string& productId, const Error& error) {
    record("store failed " + productId + " " + error.domain + " " + std::to_string(error.code));
    observers().fire([&](store::PurchaseAddonObserver& o) {
        o.failedToCompleteTransactionForProductWithId(*this, productId, error);
    });
}

bool FakePurchaseAddon::completePending() {
    if (pendingPurchases.empty()) return false;
    const std::string productId = pendingPurchases.front();
    pendingPurchases.erase(pendingPurchases.begin());
    // Goes through the same checks as a direct purchase, so completing can still end in a failure.
    finishPurchase(productId);
    return true;
}

bool FakePurchaseAddon::failPending(const Error& error) {
    if (pendingPurchases.empty()) return false;
    const std::string productId = pendingPurchases.front();
    pendingPurchases.erase(pendingPurchases.begin());
    failPurchase(productId, error);
    return true;
}

std::vector<std::string> FakePurchaseAddon::boughtInHome() {
    std::vector<std::string> ids;
    std::string text, error;
    // A failed read counts as nothing bought.
    if (!engine::readWholeFile(purchasesFile(), 1 << 20, text, error)) return ids;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        if (end > start) ids.push_back(text.substr(start, end - start));
    return ids;
}

void FakePurchaseAddon::restoreProducts() {
    record("store restore");
    schedule(answer, [this] {
        if (restoreFailure) {
            record("store restoreFailed " + restoreFailure->domain + " " + std::to_string(restoreFailure->code));
            // Copied, so an observer that changes restoreFailure does not alter the error being
            // reported.
            const Error error = *restoreFailure;
            observers().fire(
                [&](store::PurchaseAddonObserver& o) { o.failedToRestorePurchasedProducts(*this, error); });
            return;
        }
        // Read when the answer runs, so purchases made while the restore was waiting are included.
        const std::vector<std::string> ids = boughtInHome();
        record("store restored " + joinedList(ids));
        observers().fire([&](store::PurchaseAddonObserver& o) { o.restoredPurchasedProducts(*this, ids); });
    });
}

void FakePurchaseAddon::showPurchaseErrorDialogForError(const Error& error) {
    record("store showPurchaseErrorDialog " + error.domain + " " + std::to_string(error.code));
}

bool FakeAdBuyoutAddon::areAdsDisabled() {
    record("buyout areAdsDisabled -> " + yesNo(adsDisabled));
    return adsDisabled;
}

void FakeAdBuyoutAddon::purchaseAdBuyoutWithDelegate(store::AdBuyoutDelegate* delegate) {
    record("buyout purchase");
    if (answer.kind == Answer::Never) {
        m_pending = delegate;
        // A separate flag is needed because the delegate may be null, which alone could not tell a
        // waiting purchase from none.
        m_waiting = true;
        return;
    }
    schedule(answer, [this, delegate] { end(delegate); });
}

bool FakeAdBuyoutAddon::finish() {
    if (!m_waiting) return false;
    // Cleared before end(), so a delegate that starts another purchase from its callback is not
    // undone.
    m_waiting = false;
    end(m_pending);
    return true;
}

void FakeAdBuyoutAddon::end(store::AdBuyoutDelegate* delegate) {
    if (succeeds) {
        // Set before the delegate is told, so areAdsDisabled() already answers true inside the
        // callback.
        adsDisabled = true;
        record("buyout succeeded");
        if (delegate) delegate->adBuyoutSucceeded(*this, "fake-buyout");
        return;
    }
    // The domain and code are written only if `failure` is set; without one the line is just
    // "buyout failed" and the delegate gets the empty error.
    record("buyout failed" + (failure ? " " + failure->domain + " " + std::to_string(failure->code) : std::string()));
    if (delegate) delegate->adBuyoutFailed(*this, failure);
}

void FakeAdBuyoutAddon::restoreAdBuyout() {
    record("buyout restore");
    // Takes effect at once, whatever `answer` and `succeeds` say, and no delegate is told.
    adsDisabled = true;
}

bool ScriptedRatingsDialog::showDialog() {
    record("ratings showDialog -> " + yesNo(shows));
    return shows;
}

}  // namespace fw::testing
