/*
 * Answers the game kit's requests from an in-memory map of profiles that is read from one property
 * list and written back to it. A request first asks requestFailure whether it may run, then reads
 * or changes the map, and hands its result to answer, which delivers it through the run loop.
 * Changes go through save, which may reload the map under the file's lock before the change runs,
 * so changes look up their profile afresh. The two screens share one panel id, one finish
 * operation and one flag that tells the service's own closing of a panel from the player's.
 */
#include "framework/gc/local_gc.h"

#include <openssl/evp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "framework/runtime/notification_center.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "platform/os/directories.h"
#include "platform/os/system_log.h"

namespace fw::gc {
namespace {

using engine::plist::Kind;
using engine::plist::Value;

void log(const std::string& message) { platform::systemLog(("LocalGameCenter: " + message).c_str()); }

Error gameKitError(int code, std::string message) { return Error{kGameKitErrorDomain, code, std::move(message)}; }

// One decimal is kept, so 33.333 gives "33.3%". Stored percentages lie between 0 and 100, which
// the buffer holds with room to spare.
std::string percentText(double percentage) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", percentage);
    return text;
}

}  // namespace

// Nobody is signed in after construction, whatever profile is chosen here: authenticate or
// switchProfile does that. A profile name that is not valid becomes kNoProfile without a log line;
// profileFromOption is where a bad launch option is reported.
LocalGameCenter::LocalGameCenter(RunLoop& loop, const ShellClock& clock, ui::Presenter* presenter, Options options)
    : m_loop(loop),
      m_clock(clock),
      m_presenter(presenter),
      m_installId(std::move(options.installId)),
      m_boards(std::move(options.boards)),
      m_file(SecurePropertyList::open(options.path.empty() ? defaultPath() : options.path, &clock)),
      m_profile(options.profile == kNoProfile || isValidProfileName(options.profile) ? options.profile
                                                                                     : std::string(kNoProfile)),
      m_notifications(options.notifications),
      m_pauseRegistration(options.controller, kLeaderboardOpenedNotification, kLeaderboardClosedNotification) {
    // Runs once the members are set, since it needs both the opened file and m_installId, from
    // which it derives missing player ids.
    load();
}

// The screen is left to the presenter, which may already be gone: its callbacks
// find the service gone and do nothing. The game is not left paused under it.
LocalGameCenter::~LocalGameCenter() { setCoveringGame(false); }

std::string LocalGameCenter::defaultPath() {
    return platform::homeDirectory() + "/Library/LocalGameCenter/service.plist";
}

// The length is counted in bytes and only ASCII passes, whatever the locale. "none" passes too, so
// a true answer does not mean the name stands for a player; callers compare with kNoProfile
// themselves.
bool LocalGameCenter::isValidProfileName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxProfileName && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
               c == '-';
    });
}

std::string LocalGameCenter::loginName() {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested. The
    // name points into the local buffer and is copied into the returned string before the buffer
    // goes.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
        isValidProfileName(found->pw_name))
        return found->pw_name;
    return "player";
}

std::string LocalGameCenter::profileFromOption(const std::optional<std::string>& option) {
    if (!option) return loginName();
    if (*option == kNoProfile || isValidProfileName(*option)) return *option;
    const std::string fallback = loginName();
    log("the profile name given with --gc-profile is not 1 to 32 of A-Z a-z 0-9 _ . -; using '" + fallback + "'");
    return fallback;
}

std::string LocalGameCenter::playerIdFor(const std::string& profile, const std::string& installId) {
    // The separator cannot occur in a profile name, so no two pairs give one input.
    const std::string input = profile + "/" + installId;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* kHex = "0123456789abcdef";
    std::string id = "L:";
    // Eight bytes at two digits each, high half first, give 16 digits: a first byte of 0xa7 starts
    // the id "L:a7". The bound on length keeps the loop within what the digest wrote.
    for (unsigned i = 0; i < 8 && i < length; ++i) {
        id += kHex[digest[i] >> 4];
        id += kHex[digest[i] & 15];
    }
    return id;
}

// Adds to m_profiles without emptying it, so save clears the map before calling this again. A file
// with no "profiles" key, as a new one has, leaves the map as it is.
void LocalGameCenter::load() {
    const auto& properties = m_file.properties();
    const auto found = properties.find("profiles");
    if (found == properties.end()) return;
    if (!found->second.is(Kind::Dictionary)) {
        log("'" + m_file.path() + "': \"profiles\" is not a dictionary; no profiles");
        return;
    }
    for (const auto& [name, value] : found->second.asDictionary()) {
        if (m_profiles.size() >= kMaxProfiles) {
            log("'" + m_file.path() + "': more than " + std::to_string(kMaxProfiles) +
                " profiles; the rest are skipped");
            break;
        }
        if (!isValidProfileName(name) || !value.is(Kind::Dictionary)) {
            log("'" + m_file.path() + "': skipped a profile with a bad name or entry");
            continue;
        }
        const auto& d = value.asDictionary();
        Profile profile;
        // The id and alias start from their defaults and are replaced by saved strings where there
        // are any. A profile saved under another install identifier thus keeps the id it was saved
        // with.
        profile.playerId = playerIdFor(name, m_installId);
        profile.alias = name;
        if (auto alias = d.find("alias"); alias != d.end() && alias->second.is(Kind::String))
            profile.alias = alias->second.asString();
        if (auto id = d.find("player_id"); id != d.end() && id->second.is(Kind::String))
            profile.playerId = id->second.asString();
        if (auto scores = d.find("scores"); scores != d.end() && scores->second.is(Kind::Dictionary))
            for (const auto& [board, score] : scores->second.asDictionary()) {
                if (profile.scores.size() >= kMaxEntries) break;
                if (score.is(Kind::Integer))
                    profile.scores[board] = score.asInteger();
                else
                    log("'" + m_file.path() + "': the score of '" + name + "' on '" + board +
                        "' is not an integer; skipped");
            }
        if (auto achievements = d.find("achievements");
            achievements != d.end() && achievements->second.is(Kind::Dictionary))
            for (const auto& [id, percentage] : achievements->second.asDictionary()) {
                if (profile.achievements.size() >= kMaxEntries) break;
                // The finite test must come before the clamp, because NaN fails every comparison
                // and would pass through it. Finite values out of range are pulled in: 120 becomes
                // 100 and -5 becomes 0.
                if (percentage.is(Kind::Real) && std::isfinite(percentage.asReal()))
                    profile.achievements[id] = std::clamp(percentage.asReal(), 0.0, 100.0);
            }
        m_profiles.emplace(name, std::move(profile));
    }
}

// `change` runs after any reload, so it must judge and edit the profiles as they are then. A
// pointer or reference into m_profiles taken before the call may dangle, because the reload clears
// the map.
bool LocalGameCenter::save(const std::function<bool()>& change) {
    return m_file.update([&](Value::Dictionary&, const Value::Dictionary* before) {
        if (before) {
            // Another process saved: its profiles are the ones to change.
            m_profiles.clear();
            load();
        }
        // With nothing to change, the file's properties are left untouched.
        if (!change()) return false;
        writeProfiles();
        return true;
    });
}

// Replaces the whole "profiles" entry and leaves other keys alone. Scores must be written as
// integers and percentages as reals, since load accepts just those kinds.
void LocalGameCenter::writeProfiles() {
    Value::Dictionary profiles;
    for (const auto& [name, profile] : m_profiles) {
        Value::Dictionary scores, achievements;
        for (const auto& [board, score] : profile.scores) scores.emplace(board, Value::integer(score));
        for (const auto& [id, percentage] : profile.achievements) achievements.emplace(id, Value::real(percentage));
        profiles.emplace(name, Value::dictionary({{"player_id", Value::string(profile.playerId)},
                                                  {"alias", Value::string(profile.alias)},
                                                  {"scores", Value::dictionary(std::move(scores))},
                                                  {"achievements", Value::dictionary(std::move(achievements))}}));
    }
    m_file.properties()["profiles"] = Value::dictionary(std::move(profiles));
}

// The pointer leads into m_profiles and holds until the map is next cleared, which save can do.
// Fetch it again inside each change instead of keeping it across one.
LocalGameCenter::Profile* LocalGameCenter::current() {
    if (!signedIn()) return nullptr;
    auto [entry, made] = m_profiles.try_emplace(m_profile);
    if (made) {
        entry->second.playerId = playerIdFor(m_profile, m_installId);
        entry->second.alias = m_profile;
    }
    return &entry->second;
}

// Being const, this cannot add the entry as current() does, so for a missing one it answers with
// the same id and alias that current() would store. With nobody signed in it gives a default
// LocalPlayer.
LocalPlayer LocalGameCenter::localPlayer() const {
    if (!signedIn()) return {};
    const auto found = m_profiles.find(m_profile);
    if (found == m_profiles.end()) return {true, playerIdFor(m_profile, m_installId), m_profile};
    return {true, found->second.playerId, found->second.alias};
}

// Call this once per request, since each call can use up one of the failures asked for. With
// m_failNext at 2, the next two requests fail and the third runs. While offline the count is not
// touched, because that test comes first.
OptionalError LocalGameCenter::requestFailure(bool needsPlayer) {
    if (m_offline) return gameKitError(3, "the local leaderboard service is offline");
    if (m_failNext > 0) {
        --m_failNext;
        return gameKitError(3, "the local leaderboard service failed the request as it was told to");
    }
    if (needsPlayer && !signedIn()) return gameKitError(6, "nobody is signed in");
    return std::nullopt;
}

// Even with no delay the delivery goes through the loop, so a caller's completion does not run
// inside its own request. The guard on m_lifetime drops the answer if the service is destroyed
// first.
void LocalGameCenter::answer(std::function<void()> deliver) {
    m_loop.after(m_delay, guarded(m_lifetime, std::move(deliver)));
}

void LocalGameCenter::authenticate(Completion completion) {
    OptionalError error = requestFailure(false);
    if (!error && m_profile == kNoProfile) error = gameKitError(6, "no local profile (--gc-profile=none)");
    // Unlike the other requests, which do their work at once, the sign-in itself happens at
    // delivery, so localPlayer stays empty until the answer arrives. If someone is already signed
    // in by then, only the completion runs, with no event.
    answer([this, error, completion] {
        if (!error && !m_signedIn) {
            // Has to be set before the save: current() returns null until signedIn() holds, and
            // the profile's entry would not be made.
            m_signedIn = true;
            save([this] { return current() != nullptr; });
            raiseAuthenticationChanged();
        }
        if (completion) completion(error);
    });
}

void LocalGameCenter::switchProfile(const std::string& name) {
    if (name != kNoProfile && !isValidProfileName(name)) {
        log("switchProfile: '" + name + "' is not 1 to 32 of A-Z a-z 0-9 _ . -; refused");
        return;
    }
    // Naming the profile already chosen does nothing, so no event is raised and a player who has
    // not signed in yet stays signed out.
    if (name == m_profile) return;
    m_profile = name;
    m_signedIn = name != kNoProfile;
    if (signedIn()) save([this] { return current() != nullptr; });
    raiseAuthenticationChanged();
}

void LocalGameCenter::setBoards(std::vector<std::string> boards) { m_boards = std::move(boards); }

// A board in this set counts lower scores as better, both when reportScore compares and when
// leaderboard sorts. The order is held in memory only, so it has to be set again in each run.
void LocalGameCenter::setLeaderboardOrder(const std::string& board, bool descending) {
    if (descending)
        m_descending.insert(board);
    else
        m_descending.erase(board);
}

void LocalGameCenter::reportScore(const std::string& board, int64_t score, Completion completion) {
    OptionalError error = requestFailure(true);
    const bool lowerFirst = m_descending.count(board) > 0;
    // Whether `score` beats the current profile's best on the board.
    auto better = [&] {
        // Looks the profile up on each call, because the second call comes after save may have
        // rebuilt the map. The dereference relies on requestFailure(true) having found a signed-in
        // player.
        const Profile& profile = *current();
        const auto found = profile.scores.find(board);
        return found == profile.scores.end() || (lowerFirst ? score < found->second : score > found->second);
    };
    // Scores only improve, so one no better than the one in memory is no better than the saved one.
    if (!error && better() && !save([&] {
            // Checked again under the lock, as another process may have saved a better score. With
            // 100 in memory, 150 in the file and 120 reported, the first check passes and this one
            // keeps the 150.
            if (!better()) return false;
            current()->scores[board] = score;
            return true;
        }))
        error = gameKitError(3, "the local leaderboard service could not save the score");
    answer([error, completion] {
        if (completion) completion(error);
    });
}

void LocalGameCenter::reportAchievement(const std::string& identifier, double percentage, bool, Completion completion) {
    OptionalError error = requestFailure(true);
    // A NaN or infinite percentage changes nothing and is answered without an error.
    if (!error && std::isfinite(percentage) && !save([&] {
            double& stored = current()->achievements[identifier];
            // Progress never goes down here: with 40 stored, a report of 25 leaves 40 and one of
            // 130 stores 100. A new identifier starts at 0.
            stored = std::max(stored, std::clamp(percentage, 0.0, 100.0));
            return true;
        }))
        error = gameKitError(3, "the local leaderboard service could not save the achievement");
    answer([error, completion] {
        if (completion) completion(error);
    });
}

void LocalGameCenter::loadAchievements(
    std::function<void(std::vector<AchievementProgress>, const OptionalError&)> completion) {
    // The loads read the profiles in memory and not the file, so what another process saved shows
    // up only after this one's next save has reloaded it.
    const OptionalError error = requestFailure(true);
    std::vector<AchievementProgress> progress;
    if (!error)
        for (const auto& [id, percentage] : current()->achievements) progress.push_back({id, percentage});
    // The loads call their completion without testing it, unlike requests that take a Completion,
    // so the caller must pass one that can be called.
    answer([progress = std::move(progress), error, completion] { completion(progress, error); });
}

// The given list wins outright, even over boards that have scores but are not in it. Without one,
// the boards are those with a score in some profile, each once and in sorted order.
std::vector<std::string> LocalGameCenter::boards() const {
    if (!m_boards.empty()) return m_boards;
    std::set<std::string> seen;
    for (const auto& [name, profile] : m_profiles)
        for (const auto& [board, score] : profile.scores) seen.insert(board);
    return {seen.begin(), seen.end()};
}

void LocalGameCenter::loadCategories(std::function<void(std::vector<std::string>, const OptionalError&)> completion) {
    const OptionalError error = requestFailure(false);
    // Inside the capture's initializer, boards() is still the member function; the captured list
    // takes over the name only in the lambda's body.
    answer([boards = error ? std::vector<std::string>{} : boards(), error, completion] { completion(boards, error); });
}

void LocalGameCenter::loadLocalPlayerScore(
    const std::string& board, std::function<void(std::optional<int64_t>, const OptionalError&)> completion) {
    const OptionalError error = requestFailure(true);
    std::optional<int64_t> score;
    if (!error)
        if (auto found = current()->scores.find(board); found != current()->scores.end()) score = found->second;
    answer([score, error, completion] { completion(score, error); });
}

void LocalGameCenter::resetAchievements(Completion completion) {
    OptionalError error = requestFailure(true);
    if (!error && !save([this] {
            current()->achievements.clear();
            return true;
        }))
        error = gameKitError(3, "the local leaderboard service could not save the reset");
    answer([error, completion] {
        if (completion) completion(error);
    });
}

void LocalGameCenter::loadFriends(std::function<void(std::vector<std::string>, const OptionalError&)> completion) {
    const OptionalError error = requestFailure(true);
    std::vector<std::string> ids;
    if (!error)
        for (const auto& [name, profile] : m_profiles)
            if (name != m_profile) ids.push_back(profile.playerId);
    answer([ids = std::move(ids), error, completion] { completion(ids, error); });
}

// Results follow the order of the ids asked for, and an id no profile has adds nothing, so the
// answer can be shorter than the request. Nobody needs to be signed in.
void LocalGameCenter::loadPlayers(const std::vector<std::string>& ids,
                                  std::function<void(std::vector<Player>, const OptionalError&)> completion) {
    const OptionalError error = requestFailure(false);
    std::vector<Player> players;
    if (!error)
        for (const std::string& id : ids)
            for (const auto& [name, profile] : m_profiles)
                if (profile.playerId == id) players.push_back({profile.playerId, profile.alias});
    answer([players = std::move(players), error, completion] { completion(players, error); });
}

void LocalGameCenter::loadPhoto(
    const std::string&, std::function<void(std::shared_ptr<const ui::PanelImage>, const OptionalError&)> completion) {
    OptionalError error = requestFailure(false);
    if (!error) error = gameKitError(16, "the local leaderboard service keeps no photos");
    answer([error, completion] { completion(nullptr, error); });
}

// Ranks can be given only after sorting, so rows start with rank 0. Equal scores do not share a
// rank: two players at 50 are ranked 1 and 2 by alias.
std::vector<LocalGameCenter::Row> LocalGameCenter::leaderboard(const std::string& board) const {
    std::vector<Row> rows;
    for (const auto& [name, profile] : m_profiles)
        if (auto found = profile.scores.find(board); found != profile.scores.end())
            rows.push_back({0, profile.alias, found->second, signedIn() && name == m_profile});
    const bool lowerFirst = m_descending.count(board) > 0;
    std::sort(rows.begin(), rows.end(), [lowerFirst](const Row& a, const Row& b) {
        if (a.score != b.score) return lowerFirst ? a.score < b.score : a.score > b.score;
        return a.alias < b.alias;
    });
    for (size_t i = 0; i < rows.size(); ++i) rows[i].rank = static_cast<int>(i) + 1;
    return rows;
}

void LocalGameCenter::presentLeaderboard(const std::string& board, std::function<void()> finished) {
    // A leaderboard over a leaderboard keeps the game covered.
    closePanel();
    // Set after the old panel is closed; the finish operation of a screen replaced this way is
    // dropped without being called.
    m_finished = std::move(finished);
    const std::vector<std::string> all = boards();
    showLeaderboard(!board.empty() ? board : all.empty() ? std::string() : all.front());
}

void LocalGameCenter::showLeaderboard(const std::string& board) {
    if (!m_presenter) return;
    std::vector<std::string> tabs = boards();
    // A board missing from the list goes in front, so it has a button to come back to once another
    // board is shown.
    if (!board.empty() && std::find(tabs.begin(), tabs.end(), board) == tabs.end()) tabs.insert(tabs.begin(), board);
    ui::Panel panel;
    // The identifier's last part names the board ("com.example.game.classic": "classic").
    const size_t dot = board.rfind('.');
    // An identifier that ends in a dot has no last part and is shown whole.
    const std::string shortName = dot == std::string::npos || dot + 1 == board.size() ? board : board.substr(dot + 1);
    panel.title = board.empty() ? "Leaderboard" : "Leaderboard: " + shortName;
    panel.placement = ui::Panel::Placement::Centered;
    panel.size = {320, 360};
    panel.closeButton = false;
    panel.tableHeader = {"Rank", "Player", "Score"};
    for (const Row& row : leaderboard(board))
        panel.tableRows.push_back({{std::to_string(row.rank), row.alias, std::to_string(row.score)}, row.local});
    if (panel.tableRows.empty()) panel.text = "No scores yet.";
    // A button per board when there are several, then Done.
    if (tabs.size() > 1) panel.buttons = tabs;
    panel.buttons.push_back(kDoneButton);
    // Board buttons come first, so a button's index is also its index in tabs. With three boards
    // Done is 3; with one board or none it is the only button, at 0.
    const size_t done = panel.buttons.size() - 1;
    panel.buttonPressed = guarded(m_lifetime, [this, tabs, done](int index) {
        if (index < 0) return;
        if (static_cast<size_t>(index) == done) return finishScreen();
        closePanel();
        showLeaderboard(tabs[static_cast<size_t>(index)]);
    });
    panel.closed = guarded(m_lifetime, [this] {
        // Cleared before the finish operation runs, so a screen opened by that operation does not
        // try to close this panel, and the test below can tell whether a new one is up.
        m_panel = 0;
        if (m_closingScreen) return;
        finishScreen();
        // Closed by the player: the screen is over whoever hears of it, unless
        // the finish showed another.
        if (!m_panel) setCoveringGame(false);
    });
    m_screenBoard = board;
    m_panel = m_presenter->showPanel(std::move(panel));
    // On a switch of board the cover is already on, so nothing is posted. If the presenter
    // returned 0, no panel is up and the game must not stay paused.
    setCoveringGame(m_panel != 0);
}

void LocalGameCenter::presentAchievements(std::function<void()> finished) {
    // Ends the whole screen and not just its panel, because achievements do not cover the game: a
    // leaderboard that was up posts its closed notification here.
    closeScreen();
    m_finished = std::move(finished);
    if (!m_presenter) return;
    ui::Panel panel;
    panel.title = "Achievements";
    panel.placement = ui::Panel::Placement::Centered;
    panel.size = {320, 360};
    panel.closeButton = false;
    panel.tableHeader = {"Achievement", "Complete"};
    // Looks in the map directly, so that showing the screen does not create a profile entry as
    // current() would.
    if (const auto found = m_profiles.find(m_profile); signedIn() && found != m_profiles.end())
        for (const auto& [id, percentage] : found->second.achievements)
            panel.tableRows.push_back({{id, percentText(percentage)}, false});
    if (panel.tableRows.empty()) panel.text = "No achievements yet.";
    panel.buttons = {kDoneButton};
    panel.buttonPressed = guarded(m_lifetime, [this](int) { finishScreen(); });
    panel.closed = guarded(m_lifetime, [this] {
        m_panel = 0;
        if (!m_closingScreen) finishScreen();
    });
    m_screenBoard.clear();
    m_panel = m_presenter->showPanel(std::move(panel));
}

// With a finish operation set, the panel is left up for that operation to close, normally through
// dismissScreen. If it does not, a second press of Done finds no operation and closes the screen.
void LocalGameCenter::finishScreen() {
    if (!m_finished) return closeScreen();
    // Moved out before the call, since the operation may present another screen and set a new
    // m_finished, or come back here. A moved-from function has no defined content, hence the
    // explicit reset.
    auto finished = std::move(m_finished);
    m_finished = nullptr;
    finished();
}

// Forgets the finish operation first, so a screen taken down by the program does not report itself
// finished.
void LocalGameCenter::dismissScreen() {
    m_finished = nullptr;
    closeScreen();
}

void LocalGameCenter::closePanel() {
    if (!m_panel || !m_presenter) return;
    // The flag stands only during the call, so that a closed callback made from within it does not
    // run the finish operation or uncover the game.
    m_closingScreen = true;
    m_presenter->closePanel(m_panel);
    m_closingScreen = false;
    // Reset here as well, so the id is gone even if the presenter has not run the closed callback
    // by now.
    m_panel = 0;
}

void LocalGameCenter::closeScreen() {
    closePanel();
    setCoveringGame(false);
}

void LocalGameCenter::setCoveringGame(bool covering) {
    // Makes the notifications strictly alternate, so repeated closing posts one closed
    // notification and none is posted for a game that was not covered.
    if (covering == m_coveringGame) return;
    // Recorded before posting, so an observer that calls back into the service meets the new state
    // and does not post the same change twice.
    m_coveringGame = covering;
    if (m_notifications)
        m_notifications->post(covering ? kLeaderboardOpenedNotification : kLeaderboardClosedNotification, this);
}

}  // namespace fw::gc
