/*
 * Follows the local player's sign-in and keeps a player's scores and achievements in step between
 * an offline store and the game service. The client's authentication event updates the auth
 * add-on, whose notifications reach the leaderboard add-on and make it switch the stored player,
 * claim signed-out play and start a refresh. Posts change a shared store record, mark it dirty and
 * then either submit it or leave it for a later resend; a refresh merges the service's values
 * first and resends what is still dirty once all its steps succeed. Callbacks that touch an add-on
 * are tied to its lifetime token, and a generation number rejects answers from superseded
 * refreshes.
 */
#include "framework/gc/game_kit_gc.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "framework/device_information_addon.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/ui/presenter.h"
#include "platform/os/system_log.h"

namespace fw::gc {
namespace {

Error gameKitError(int code, std::string message) { return Error{kGameKitErrorDomain, code, std::move(message)}; }

}  // namespace

// Sign-in.

GameKitAuthAddon::GameKitAuthAddon(std::shared_ptr<GameKitClient> client, NotificationCenter& notifications)
    : m_client(std::move(client)), m_notifications(notifications) {
    // The event carries no player, so the handler reads the client's local player itself. The
    // returned id is what the destructor needs to unregister.
    m_observer = m_client->addAuthenticationObserver(guarded(m_lifetime, [this] { onAuthStateChanged(); }));
}

GameKitAuthAddon::~GameKitAuthAddon() { m_client->removeAuthenticationObserver(m_observer); }

// Passing null also discards a completion still pending from an earlier call.
void GameKitAuthAddon::authenticate() { authenticate(nullptr); }

void GameKitAuthAddon::authenticate(GameKitClient::Completion completion) {
    // Stays set from here on, which is what lets each return to the foreground ask again.
    m_loginRequested = true;
    m_authCompletion = std::move(completion);
    // The expected sign-in is this one (or one that stands in for it).
    m_signInExpected = false;
    // Counted before the call so that isSigningIn() holds until the answer. With two requests open
    // the count is 2: the first answer calls the completion stored last, the second finds none,
    // and the afterSignIn waiters run only after the second.
    ++m_signInsAsked;
    m_client->authenticate(guarded(m_lifetime, [this](const OptionalError& error) {
        // Comes down before the completion runs, so the completion no longer sees its own request
        // as under way.
        --m_signInsAsked;
        if (m_authCompletion) {
            // Taken out of the member before the call because the handler may call authenticate()
            // with a new completion, which clearing the member afterwards would wipe.
            GameKitClient::Completion handler = std::move(m_authCompletion);
            m_authCompletion = nullptr;
            const std::weak_ptr<int> alive = m_lifetime;
            handler(error);
            // The handler may have destroyed the add-on, in which case no member can be touched
            // any more.
            if (alive.expired()) return;
        }
        // Runs for a failed sign-in as well: waiters learn that it ended, not how, and must check
        // isAuthenticated() themselves.
        signInAnswered();
    }));
}

void GameKitAuthAddon::afterSignIn(std::function<void()> then) {
    if (!then) return;
    // With no sign-in under way or expected, the callback runs inside this call, not on a later
    // turn.
    if (!isSigningIn()) return then();
    m_afterSignIn.push_back(std::move(then));
}

void GameKitAuthAddon::signInAnswered() {
    // Another request is still open or expected, so the waiters stay queued for its answer.
    if (isSigningIn()) return;
    // A waiter may ask for another sign-in or wait again: it joins a new list.
    std::vector<std::function<void()>> waiting = std::move(m_afterSignIn);
    m_afterSignIn.clear();
    const std::weak_ptr<int> alive = m_lifetime;
    for (std::function<void()>& then : waiting) {
        then();
        // A waiter may destroy the add-on; the list is a local, but the remaining waiters are then
        // dropped.
        if (alive.expired()) return;
    }
}

void GameKitAuthAddon::applicationWillEnterForeground() {
    if (m_loginRequested && !isAuthenticated()) authenticate();
}

// Compares the client's player with the one remembered here to decide what to announce. If A is
// replaced by B, the log-out and log-in are both posted; a repeated event for A posts nothing.
void GameKitAuthAddon::onAuthStateChanged() {
    const LocalPlayer player = m_client->localPlayer();
    const bool wasLoggedIn = m_loggedIn;
    if (!player.authenticated) {
        m_loggedIn = false;
        // Forgetting the id makes a later return of the same player count as a new log-in.
        m_playerId.clear();
        m_playerAlias.clear();
        if (wasLoggedIn) m_notifications.post(kLogOutNotification, this);
        return;
    }
    // State is updated before anything is posted, because observers query it from inside the
    // notification: the leaderboard add-on reads isAuthenticated() and currentPlayerId() there.
    m_loggedIn = true;
    if (!m_playerId.empty() && m_playerId == player.playerId) {
        if (!wasLoggedIn) m_notifications.post(kLogInNotification, this);
        return;
    }
    // The new identity is in place before both posts, so during a change of player even the
    // log-out observers already read the new player's id.
    m_playerId = player.playerId;
    m_playerAlias = player.alias;
    if (wasLoggedIn) m_notifications.post(kLogOutNotification, this);
    m_notifications.post(kLogInNotification, this);
}

// Leaderboards and achievements.

GameKitLeaderboardAddon::GameKitLeaderboardAddon(Context context)
    : m_context(std::move(context)),
      m_store(std::make_unique<DataStore>(m_context.storePath.empty() ? DataStore::defaultPath() : m_context.storePath,
                                          m_context.clock)) {
    // Both observers are registered under `this`, the key by which the destructor removes them
    // together.
    m_context.notifications.addObserver(AuthAddon::kLogInNotification,
                                        guarded(m_lifetime, [this](const Notification&) { onAuthenticationLogIn(); }),
                                        this);
    m_context.notifications.addObserver(AuthAddon::kLogOutNotification,
                                        guarded(m_lifetime, [this](const Notification&) { onAuthenticationLogOut(); }),
                                        this);
}

GameKitLeaderboardAddon::~GameKitLeaderboardAddon() {
    m_context.notifications.removeObservers(this);
    // The store flushes as it goes.
}

void GameKitLeaderboardAddon::registerAscendingLeaderboard(const std::string& board) {
    if (!m_leaderboardsEnabled) return;
    m_ascending.insert(board);
    m_context.client->setLeaderboardOrder(board, false);
}

// Register a descending board before its first record is made: a record takes its order on
// creation and keeps it, so a later call changes how server scores merge but not how posts
// compare.
void GameKitLeaderboardAddon::registerDescendingLeaderboard(const std::string& board) {
    if (!m_leaderboardsEnabled) return;
    m_descending.insert(board);
    m_context.client->setLeaderboardOrder(board, true);
}

bool GameKitLeaderboardAddon::isAuthenticated() const {
    const AuthAddon* auth = authAddon();
    return auth && auth->isAuthenticated();
}

bool GameKitLeaderboardAddon::submissionDue(double secondsSinceLastReport, double interval) const {
    // An interval of zero or less means no throttling. With an interval of 60, a record reported
    // 45 seconds ago is not due and stays dirty for a later report().
    return automaticSubmissionEnabled && isAuthenticated() && (interval <= 0 || secondsSinceLastReport >= interval);
}

std::function<void(bool)> GameKitLeaderboardAddon::flushOnSuccess() {
    return guarded(m_lifetime, [this](bool success) {
        if (success) m_store->flush();
    });
}

void GameKitLeaderboardAddon::later(std::function<void()> fn) {
    // A zero delay still goes through the run loop, so callers get their answer after their own
    // call has returned, as they do from the client.
    m_context.runLoop.after(0, guarded(m_lifetime, std::move(fn)));
}

std::shared_ptr<LeaderboardScore> GameKitLeaderboardAddon::scoreRecord(const std::string& board,
                                                                       const std::string& player) {
    // An empty player means the one the store holds, not the one the auth add-on reports; the two
    // agree once onAuthenticationLogIn() has run.
    const std::string owner = player.empty() ? m_store->playerId() : player;
    if (auto record = m_store->leaderboardScoreOf(owner, board)) return record;
    auto record = std::make_shared<LeaderboardScore>();
    record->leaderboardId = board;
    // Unregistered boards, and boards registered both ways, count as ascending.
    record->type = m_descending.count(board) && !m_ascending.count(board) ? LeaderboardScore::kDescending
                                                                          : LeaderboardScore::kAscending;
    // Holds no score yet: its first one is taken whatever the board's order.
    record->hasScore = false;
    // Callers change the returned record and flush without adding it again, so it has to be in the
    // store already.
    m_store->addLeaderboardScoreOf(owner, record);
    return record;
}

std::shared_ptr<Achievement> GameKitLeaderboardAddon::achievementRecord(const std::string& identifier,
                                                                        const std::string& player) {
    const std::string owner = player.empty() ? m_store->playerId() : player;
    if (auto record = m_store->achievementOf(owner, identifier)) return record;
    auto record = std::make_shared<Achievement>();
    record->identifier = identifier;
    // Fixed on creation: enabling banners later leaves existing records as they are.
    record->banner = m_bannersEnabled;
    m_store->addAchievementOf(owner, record);
    return record;
}

// The comparison is strict, so a tie is no improvement. On a descending board holding 90, a score
// of 85 betters it while 90 and 95 do not.
bool GameKitLeaderboardAddon::betters(const LeaderboardScore& record, int64_t score) {
    return !record.hasScore || (record.type == LeaderboardScore::kAscending && score > record.score) ||
           (record.type == LeaderboardScore::kDescending && score < record.score);
}

void GameKitLeaderboardAddon::postScore(int64_t score, const std::string& leaderboardId) {
    if (!m_leaderboardsEnabled) return;
    // Nobody signed in: whose play this is, the next sign-in tells.
    const bool signedIn = isAuthenticated();
    const std::shared_ptr<LeaderboardScore> record =
        scoreRecord(leaderboardId, signedIn ? std::string() : std::string(kUnclaimedPlayer));
    // A record just made holds no score and passes this test, so an empty record is not left
    // behind.
    if (!betters(*record, score)) return;
    record->score = score;
    record->hasScore = true;
    record->dirty = true;
    // submissionDue() also requires a signed-in player, so unclaimed play is only stored here and
    // waits to be claimed.
    if (submissionDue(record->secondsSinceLastReport(m_context.clock), leaderboardScoreReportInterval)) {
        record->submit(*m_context.client, m_context.clock, flushOnSuccess());
        return;
    }
    m_store->flush();
}

int64_t GameKitLeaderboardAddon::scoreForLeaderboardWithId(const std::string& leaderboardId) const {
    if (!m_leaderboardsEnabled) return 0;
    const auto record = m_store->leaderboardScoreWithId(leaderboardId);
    // Play nobody has claimed yet counts, as it would were it the stored player's.
    const auto unclaimed = m_store->leaderboardScoreOf(kUnclaimedPlayer, leaderboardId);
    // The stored record's own order decides: with 100 stored on an ascending board and 120
    // unclaimed, the result is 120. A result of 0 can mean no score, disabled leaderboards or a
    // real score of 0.
    if (unclaimed && unclaimed->hasScore && (!record || betters(*record, unclaimed->score))) return unclaimed->score;
    return record ? record->score : 0;
}

void GameKitLeaderboardAddon::reportCompletion(double percentage, const std::string& achievementId) {
    // Must come before the clamp and the integer casts below: a NaN passes through std::clamp
    // unchanged, and casting it to an integer is undefined.
    if (!std::isfinite(percentage)) {
        platform::systemLog(("GameKitLeaderboardAddon: reportCompletion: the percentage of \"" + achievementId +
                             "\" is not a finite number; refused")
                                .c_str());
        return;
    }
    percentage = std::clamp(percentage, 0.0, 100.0);
    if (!m_achievementsEnabled) return;
    const std::shared_ptr<Achievement> record =
        achievementRecord(achievementId, isAuthenticated() ? std::string() : std::string(kUnclaimedPlayer));
    // Progress only goes up; an equal or lower percentage changes nothing.
    if (!(percentage > record->percentage)) return;
    const double old = record->percentage;
    record->percentage = percentage;
    record->dirty = true;
    // Only a new whole percent is worth sending. Going from 40.2 to 40.9 is stored and left dirty,
    // while 40.9 to 41.0 goes on to the submission check.
    if (static_cast<int64_t>(old) == static_cast<int64_t>(percentage)) {
        m_store->flush();
        return;
    }
    if (submissionDue(record->secondsSinceLastReport(m_context.clock), achievementReportInterval)) {
        record->submit(*m_context.client, m_context.clock, flushOnSuccess());
        return;
    }
    m_store->flush();
}

double GameKitLeaderboardAddon::completionForAchievementWithId(const std::string& achievementId) const {
    if (!m_achievementsEnabled) return 0;
    const auto record = m_store->achievementWithId(achievementId);
    const auto unclaimed = m_store->achievementOf(kUnclaimedPlayer, achievementId);
    // Unclaimed progress counts if it is higher, matching what a claim would leave in the player's
    // record.
    return std::max(record ? record->percentage : 0, unclaimed ? unclaimed->percentage : 0);
}

void GameKitLeaderboardAddon::showAfterSignIn(AuthAddon& auth, std::function<void()> show) {
    // Read before the assignment below. A screen already waiting has its callback registered, so a
    // second request merely replaces which screen opens.
    const bool waiting = static_cast<bool>(m_screenAfterSignIn);
    m_screenAfterSignIn = std::move(show);
    if (waiting) return;
    auth.afterSignIn(guarded(m_lifetime, [this] {
        // What was posted while the sign-in was under way waits, dirty, for the
        // refresh the sign-in starts (or, refreshed lately, for none), which
        // would end after the screen opened: sent first, the screen shows it.
        report(guarded(m_lifetime, [this] {
            // Emptied before the call because the screen function re-enters the display method,
            // which may have to wait for yet another sign-in and must then register a new
            // callback.
            std::function<void()> screen = std::move(m_screenAfterSignIn);
            m_screenAfterSignIn = nullptr;
            if (screen) screen();
        }));
    }));
}

void GameKitLeaderboardAddon::displayLeaderboardUI(const std::optional<std::string>& leaderboardId) {
    if (!m_leaderboardsEnabled) return;
    // A player already signed in is not held up by a further sign-in. After waiting, this method
    // runs again from the top, so a failed sign-in ends in the alert below.
    if (AuthAddon* auth = authAddon(); auth && !isAuthenticated() && auth->isSigningIn()) {
        // The id is captured by value, since the caller's argument may be gone by the time the
        // sign-in answers.
        showAfterSignIn(*auth, [this, leaderboardId] { displayLeaderboardUI(leaderboardId); });
        return;
    }
    if (!isAuthenticated()) {
        if (m_context.presenter) m_context.presenter->showAlert({kAlertTitle, kLeaderboardSignInMessage, "OK", {}});
        return;
    }
    m_context.client->presentLeaderboard(leaderboardId.value_or(""),
                                         guarded(m_lifetime, [this] { leaderboardViewControllerDidFinish(); }));
}

void GameKitLeaderboardAddon::displayAchievementsUI() {
    if (!m_achievementsEnabled) return;
    // Shares the single waiting slot with the leaderboard screen, so whichever was asked for last
    // is the one that opens.
    if (AuthAddon* auth = authAddon(); auth && !isAuthenticated() && auth->isSigningIn()) {
        showAfterSignIn(*auth, [this] { displayAchievementsUI(); });
        return;
    }
    if (!isAuthenticated()) {
        if (m_context.presenter) m_context.presenter->showAlert({kAlertTitle, kAchievementsSignInMessage, "OK", {}});
        return;
    }
    m_context.client->presentAchievements(guarded(m_lifetime, [this] { achievementViewControllerDidFinish(); }));
}

void GameKitLeaderboardAddon::leaderboardViewControllerDidFinish() { m_context.client->dismissScreen(); }

void GameKitLeaderboardAddon::achievementViewControllerDidFinish() { m_context.client->dismissScreen(); }

void GameKitLeaderboardAddon::report() { report(nullptr); }

void GameKitLeaderboardAddon::report(std::function<void()> answered) {
    // One count per submission, and one for this call: the last to come down
    // calls `answered`, at once when nothing was sent.
    auto pending = std::make_shared<int>(1);
    // Copies of this closure share one counter. With two dirty records it rises to 3, this call's
    // own decrement makes it 2, and the second answer brings it to 0. It is not tied to the
    // add-on's lifetime, so a caller whose `answered` uses the add-on must guard it, as
    // showAfterSignIn() does.
    const auto oneAnswered = [pending, answered = std::move(answered)] {
        if (--*pending == 0 && answered) answered();
    };
    const std::function<void(bool)> flush = flushOnSuccess();
    const auto submitted = [flush, oneAnswered](bool success) {
        // Flushed before counting down, so the last successful answer is stored by the time
        // `answered` runs.
        flush(success);
        oneAnswered();
    };
    if (isAuthenticated()) {
        if (m_leaderboardsEnabled)
            for (const std::string& board : m_store->leaderboardIds())
                if (auto record = m_store->leaderboardScoreWithId(board); record && record->dirty) {
                    // Raised before submitting, so that an answer cannot bring the count to zero
                    // early.
                    ++*pending;
                    record->submit(*m_context.client, m_context.clock, submitted);
                }
        if (m_achievementsEnabled)
            for (const std::string& identifier : m_store->achievementIds())
                if (auto record = m_store->achievementWithId(identifier); record && record->dirty) {
                    ++*pending;
                    record->submit(*m_context.client, m_context.clock, submitted);
                }
    }
    oneAnswered();
}

void GameKitLeaderboardAddon::reportAllLeaderboards() {
    if (!isAuthenticated() || !m_leaderboardsEnabled) return;
    // Unlike report(), this flushes after each answer, failed ones included.
    for (const std::string& board : m_store->leaderboardIds())
        if (auto record = m_store->leaderboardScoreWithId(board))
            record->submit(*m_context.client, m_context.clock, guarded(m_lifetime, [this](bool) { m_store->flush(); }));
}

void GameKitLeaderboardAddon::reportAllAchievements() {
    if (!isAuthenticated() || !m_achievementsEnabled) return;
    for (const std::string& identifier : m_store->achievementIds())
        if (auto record = m_store->achievementWithId(identifier))
            record->submit(*m_context.client, m_context.clock, guarded(m_lifetime, [this](bool) { m_store->flush(); }));
}

bool GameKitLeaderboardAddon::refreshIsCurrent(uint64_t generation, const std::string& player) const {
    // Callers must return on false without calling loadStepComplete(): the counters belong to the
    // newer refresh by then, and a late decrement would end it too soon.
    if (generation == m_loadGeneration && player == m_store->playerId()) return true;
    platform::systemLog(
        ("GameKitLeaderboardAddon: an answer of a superseded refresh for player '" + player + "' is dropped").c_str());
    return false;
}

void GameKitLeaderboardAddon::load() {
    if (!isAuthenticated()) return;
    m_loadStepCount = 0;
    m_loadStepErrorCount = 0;
    // The player the answers are merged into is the one the refresh was made for.
    const uint64_t generation = ++m_loadGeneration;
    const std::string player = m_store->playerId();
    if (m_achievementsEnabled) {
        m_context.client->loadAchievements(guarded(
            m_lifetime,
            [this, generation, player](std::vector<AchievementProgress> achievements, const OptionalError& error) {
                if (!refreshIsCurrent(generation, player)) return;
                if (!error) {
                    for (const AchievementProgress& server : achievements) {
                        if (!std::isfinite(server.percentComplete)) continue;
                        const double percentage = std::clamp(server.percentComplete, 0.0, 100.0);
                        const std::shared_ptr<Achievement> record = achievementRecord(server.identifier);
                        // Equal values count as received by the service and clear the dirty mark.
                        // With 60 on the server, a local 40 becomes 60 and clean, while a local 75
                        // is kept and marked for resending.
                        if (percentage >= record->percentage) {
                            record->percentage = percentage;
                            record->dirty = false;
                        } else {
                            // This machine is ahead: resend.
                            record->dirty = true;
                        }
                    }
                    m_store->flush();
                }
                loadStepComplete(error);
            }));
        // Raised after the request, which relies on the client answering on a later turn; an
        // answer within the call would take the count below zero.
        ++m_loadStepCount;
    }
    if (m_leaderboardsEnabled) {
        m_context.client->loadCategories(guarded(m_lifetime, [this, generation, player](std::vector<std::string> boards,
                                                                                        const OptionalError& error) {
            if (!refreshIsCurrent(generation, player)) return;
            if (!error) {
                for (const std::string& board : boards) {
                    m_context.client->loadLocalPlayerScore(
                        board, guarded(m_lifetime, [this, board, generation, player](std::optional<int64_t> score,
                                                                                     const OptionalError& scoreError) {
                            if (!refreshIsCurrent(generation, player)) return;
                            // A board without a server score still completes its step but leaves
                            // the local record, and its dirty mark, untouched.
                            if (!scoreError && score) {
                                mergeServerScore(board, *score);
                                m_store->flush();
                            }
                            loadStepComplete(scoreError);
                        }));
                    ++m_loadStepCount;
                }
            }
            // The category step completes only after each board has added its own. With
            // achievements still open and three boards, the count goes from 2 to 5 and then to 4,
            // so the refresh cannot finish before the scores arrive.
            loadStepComplete(error);
        }));
        ++m_loadStepCount;
    }
}

void GameKitLeaderboardAddon::mergeServerScore(const std::string& board, int64_t server) {
    const std::shared_ptr<LeaderboardScore> record = scoreRecord(board);
    const bool ascending = m_ascending.count(board) > 0;
    const bool descending = !ascending && m_descending.count(board) > 0;
    // Without a registered order there is no telling which score is better, so neither side is
    // changed.
    if (!ascending && !descending) return;
    // Ties go to the server and clear the dirty mark. On a descending board with 85 here and 90 on
    // the server, the device is ahead and its score is kept for resending.
    const bool deviceAhead = record->hasScore && (ascending ? server < record->score : server > record->score);
    if (deviceAhead) {
        record->dirty = true;
        return;
    }
    record->score = server;
    record->hasScore = true;
    record->dirty = false;
}

void GameKitLeaderboardAddon::loadStepComplete(const OptionalError& error) {
    if (error) ++m_loadStepErrorCount;
    --m_loadStepCount;
    // One failed step leaves the refresh time unset and sends nothing, so this refresh does not
    // hold back the one at the next sign-in.
    if (m_loadStepCount != 0 || m_loadStepErrorCount != 0) return;
    m_store->setLastRefresh(m_context.clock.wall());
    m_store->flush();
    // Sent after the merge, so records the service already matches or betters are no longer dirty
    // and are left out.
    report();
}

void GameKitLeaderboardAddon::resetAllAchievementProgress() {
    // Refused during a refresh, whose pending answers could write the old percentages back after
    // the reset.
    if (!m_achievementsEnabled || !isAuthenticated() || m_loadStepCount > 0) return;
    m_context.client->resetAchievements(guarded(m_lifetime, [this](const OptionalError& error) {
        if (!error) {
            // Without this, the load() below would find the old local percentages ahead of the
            // reset service and send them again.
            m_store->clearAchievements();
            m_store->flush();
        }
        load();
    }));
}

// Needs the store's player id to be the claiming player already, since the records are fetched for
// the stored player. It only marks records dirty; flushing and sending are left to the caller and
// to later reports.
bool GameKitLeaderboardAddon::claimUnclaimedPlay() {
    const std::vector<std::string> boards = m_store->leaderboardIdsOf(kUnclaimedPlayer);
    const std::vector<std::string> achievements = m_store->achievementIdsOf(kUnclaimedPlayer);
    if (boards.empty() && achievements.empty()) return false;
    for (const std::string& board : boards) {
        const auto unclaimed = m_store->leaderboardScoreOf(kUnclaimedPlayer, board);
        if (!unclaimed->hasScore) continue;
        const std::shared_ptr<LeaderboardScore> record = scoreRecord(board);
        // A weaker unclaimed score is discarded with the rest below: with 100 on record on an
        // ascending board, an unclaimed 80 changes nothing.
        if (!betters(*record, unclaimed->score)) continue;
        record->score = unclaimed->score;
        record->hasScore = true;
        record->dirty = true;
    }
    for (const std::string& identifier : achievements) {
        const double percentage = m_store->achievementOf(kUnclaimedPlayer, identifier)->percentage;
        const std::shared_ptr<Achievement> record = achievementRecord(identifier);
        if (!(percentage > record->percentage)) continue;
        record->percentage = percentage;
        record->dirty = true;
    }
    // Removed whether or not they improved anything, so the next player to sign in cannot claim
    // the same play.
    m_store->removeRecordsOf(kUnclaimedPlayer);
    return true;
}

void GameKitLeaderboardAddon::onAuthenticationLogIn() {
    const AuthAddon* auth = authAddon();
    if (!auth) return;
    const std::string stored = m_store->playerId();
    const std::string current = auth->currentPlayerId();
    if (current.empty()) return;
    if (stored == current) {
        // Claimed before the refresh-age check, so the play is taken over even when no refresh
        // follows; it then stays dirty until a later report or submission.
        if (claimUnclaimedPlay()) m_store->flush();
        const std::optional<double> last = m_store->lastRefresh();
        if (last && m_context.clock.wall() - *last < kRefreshInterval) return;
    } else {
        // Records kept under the store's default player pass to the first real player. Between two
        // real players nothing is copied.
        if (stored == DataStore::kDefaultPlayer) m_store->copyDataFromPlayer(stored, current);
        // Has to precede the claim, which would otherwise credit the play to the previous player.
        m_store->setPlayerId(current);
        claimUnclaimedPlay();
        m_store->flush();
        // A refresh still open was made for the previous player.
        ++m_loadGeneration;
        // Dropped answers never count themselves off, so without this isRefreshing() could stay
        // true and block resetAllAchievementProgress() if load() returns early.
        m_loadStepCount = 0;
        m_loadStepErrorCount = 0;
    }
    load();
}

void GameKitLeaderboardAddon::loadFriends(
    std::function<void(std::map<std::string, GameCenterPerson>, const OptionalError&)> handler) {
    if (!handler) handler = [](std::map<std::string, GameCenterPerson>, const OptionalError&) {};
    if (!isAuthenticated()) {
        later([handler] { handler({}, gameKitError(6, "nobody is signed in")); });
        return;
    }
    auto client = m_context.client;
    // Holds the client and the handler but not the add-on, so the answer can arrive after the
    // add-on is gone; the signed-out error above is dropped in that case.
    client->loadFriends([client, handler](std::vector<std::string> ids, const OptionalError& error) {
        if (error) return handler({}, error);
        client->loadPlayers(ids, [handler](std::vector<Player> players, const OptionalError& playersError) {
            if (playersError) return handler({}, playersError);
            std::map<std::string, GameCenterPerson> friends;
            // Keyed by player id, so a player listed twice appears once, with the later alias.
            for (const Player& player : players) friends[player.playerId] = {player.playerId, player.alias};
            handler(std::move(friends), std::nullopt);
        });
    });
}

void GameKitLeaderboardAddon::loadFriendPhoto(
    const std::string& playerId,
    std::function<void(std::shared_ptr<const ui::PanelImage>, const OptionalError&)> handler) {
    if (!handler) handler = [](std::shared_ptr<const ui::PanelImage>, const OptionalError&) {};
    if (!isAuthenticated()) {
        later([handler] { handler(nullptr, gameKitError(6, "nobody is signed in")); });
        return;
    }
    // Tested after the sign-in, so a signed-out caller on an old system gets error 6 rather than
    // 16.
    if (DeviceInformationAddon::shared().systemMajorVersion() <= 4) {
        later([handler] { handler(nullptr, gameKitError(16, "photos are not supported on this system")); });
        return;
    }
    auto client = m_context.client;
    // The player is looked up first, so an unknown id yields an error of its own instead of a
    // photo request.
    client->loadPlayers({playerId}, [client, handler](std::vector<Player> players, const OptionalError& error) {
        if (error) return handler(nullptr, error);
        if (players.empty()) return handler(nullptr, gameKitError(1, "no such player"));
        client->loadPhoto(players.front().playerId, handler);
    });
}

// Covers records changed but not yet flushed, such as a submitted score whose answer is still
// outstanding.
void GameKitLeaderboardAddon::applicationDidEnterBackground() { m_store->flush(); }

void GameKitLeaderboardAddon::applicationWillTerminate() { m_store->flush(); }

}  // namespace fw::gc
