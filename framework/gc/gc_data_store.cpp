/*
 * Keeps players' scores and achievements in maps and mirrors them in a property list. Loading
 * decodes the file's records one by one into shared objects, which the accessors hand out and the
 * submit methods later mark as sent. Changes stay in memory until a flush, which first merges what
 * another process saved, judging both sides against the contents last seen, and then rewrites both
 * sections from the maps. That order matters, since the rewrite deletes entries the maps lack.
 * Overloads of encodeInto, merge and combineSaved let the same section templates serve both record
 * types.
 */
#include "framework/gc/gc_data_store.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string_view>
#include <utility>

#include "framework/gc/gc_client.h"
#include "framework/runtime/shell_clock.h"
#include "platform/os/directories.h"
#include "platform/os/system_log.h"

namespace fw::gc {
namespace {

using engine::plist::Kind;
using engine::plist::Value;
using Dictionary = Value::Dictionary;

// Stored under "$class" and compared on load. With a changed text here the records already on disk
// would fail to decode, and the next flush would drop them.
constexpr const char* kScoreClass = "QVLeaderboardScore";
constexpr const char* kAchievementClass = "QVAchievement";

void logSkipped(const std::string& path, const char* section, const std::string& player, const std::string& key,
                const char* reason) {
    platform::systemLog(("GCDataStore: '" + path + "': skipped the record \"" + key + "\" of player \"" + player +
                         "\" in \"" + section + "\": " + reason)
                            .c_str());
}

// The value of `key` when it is there with `kind`; null when it is missing; sets
// `bad` when it is there with another kind.
const Value* field(const Dictionary& record, const char* key, Kind kind, bool& bad) {
    const auto found = record.find(key);
    if (found == record.end()) return nullptr;
    if (!found->second.is(kind)) {
        // `bad` is set but not cleared, so a decoder can read its fields in a row and test it
        // once. A missing key leaves it alone, which lets optional keys be absent.
        bad = true;
        return nullptr;
    }
    return &found->second;
}

// "last_reported": a real, 0 meaning never.
std::optional<double> lastReportedOf(const Value* value) {
    // Missing, 0 and not finite all become none, so secondsSince treats such a record as never
    // sent.
    if (!value || !std::isfinite(value->asReal()) || value->asReal() == 0) return std::nullopt;
    return value->asReal();
}

// Returns null with `reason` set when the record is unusable. The fields after the class are read
// before the checks, so a wrong kind is told apart from a missing key: a string under
// "last_reported" rejects the record, while its absence is accepted.
std::shared_ptr<LeaderboardScore> decodeScore(const Value& value, const char*& reason) {
    if (!value.is(Kind::Dictionary)) return reason = "not a dictionary", nullptr;
    const Dictionary& d = value.asDictionary();
    bool bad = false;
    const Value* cls = field(d, "$class", Kind::String, bad);
    if (!cls || cls->asString() != kScoreClass) return reason = "not a score record", nullptr;
    const Value* board = field(d, "leaderboard_id", Kind::String, bad);
    const Value* player = field(d, "player_id", Kind::String, bad);
    const Value* type = field(d, "type", Kind::Integer, bad);
    const Value* score = field(d, "score", Kind::Integer, bad);
    const Value* dirty = field(d, "is_dirty", Kind::Boolean, bad);
    const Value* reported = field(d, "last_reported", Kind::Real, bad);
    const Value* hasScore = field(d, "has_score", Kind::Boolean, bad);
    if (bad) return reason = "a key of the wrong kind", nullptr;
    if (!board || !player || !type || !score || !dirty) return reason = "a key is missing", nullptr;
    // The cast below would narrow a larger integer: 4294967296 would become 0 and pass for
    // ascending.
    if (type->asInteger() < std::numeric_limits<int32_t>::min() ||
        type->asInteger() > std::numeric_limits<int32_t>::max())
        return reason = "\"type\" is out of range", nullptr;
    auto record = std::make_shared<LeaderboardScore>();
    record->leaderboardId = board->asString();
    record->playerId = player->asString();
    record->type = static_cast<int32_t>(type->asInteger());
    record->score = score->asInteger();
    record->dirty = dirty->asBool();
    record->lastReported = lastReportedOf(reported);
    record->hasScore = !hasScore || hasScore->asBool();
    return record;
}

std::shared_ptr<Achievement> decodeAchievement(const Value& value, const char*& reason) {
    if (!value.is(Kind::Dictionary)) return reason = "not a dictionary", nullptr;
    const Dictionary& d = value.asDictionary();
    bool bad = false;
    const Value* cls = field(d, "$class", Kind::String, bad);
    if (!cls || cls->asString() != kAchievementClass) return reason = "not an achievement record", nullptr;
    const Value* identifier = field(d, "achievement_id", Kind::String, bad);
    const Value* player = field(d, "player_id", Kind::String, bad);
    const Value* percentage = field(d, "percentage_complete", Kind::Real, bad);
    const Value* dirty = field(d, "is_dirty", Kind::Boolean, bad);
    const Value* banner = field(d, "shows_completion_banner", Kind::Boolean, bad);
    const Value* reported = field(d, "last_reported", Kind::Real, bad);
    if (bad) return reason = "a key of the wrong kind", nullptr;
    if (!identifier || !player || !percentage || !dirty || !banner) return reason = "a key is missing", nullptr;
    // Checked before the clamp, since NaN passes through std::clamp unchanged. The clamp then
    // turns 120 into 100 and -5 into 0.
    if (!std::isfinite(percentage->asReal())) return reason = "the percentage is not finite", nullptr;
    auto record = std::make_shared<Achievement>();
    record->identifier = identifier->asString();
    record->playerId = player->asString();
    record->percentage = std::clamp(percentage->asReal(), 0.0, 100.0);
    record->dirty = dirty->asBool();
    record->banner = banner->asBool();
    record->lastReported = lastReportedOf(reported);
    return record;
}

// The entry `key` of `d`, made when missing; looked up without building a key string.
Value& slot(Dictionary& d, std::string_view key) {
    if (auto found = d.find(key); found != d.end()) return found->second;
    return d.emplace(std::string(key), Value()).first->second;
}

void setString(Dictionary& d, std::string_view key, const std::string& text) {
    Value& value = slot(d, key);
    if (!value.is(Kind::String) || value.asString() != text) value = Value::string(text);
}

void setOptionalReal(Dictionary& d, std::string_view key, const std::optional<double>& real) {
    // None removes the key, and a missing key loads as none, so "never reported" survives a round
    // trip.
    if (real)
        slot(d, key) = Value::real(*real);
    else if (auto found = d.find(key); found != d.end())
        d.erase(found);
}

Dictionary& dictionaryIn(Value& value) {
    // An entry slot() has just made, or a value of another kind, becomes an empty dictionary here;
    // what the other kind held is lost.
    if (!value.is(Kind::Dictionary)) value = Value::dictionary();
    return value.asDictionary();
}

// Writing updates the file's dictionaries in place: a flush after one changed
// record allocates next to nothing.
void encodeInto(Value& value, const LeaderboardScore& record) {
    Dictionary& d = dictionaryIn(value);
    setString(d, "$class", kScoreClass);
    setString(d, "leaderboard_id", record.leaderboardId);
    setString(d, "player_id", record.playerId);
    slot(d, "type") = Value::integer(record.type);
    slot(d, "score") = Value::integer(record.score);
    slot(d, "is_dirty") = Value::boolean(record.dirty);
    setOptionalReal(d, "last_reported", record.lastReported);
    // Written for false and removed for true, to match files without the key. changedSince
    // compares encodings, so writing true would make an untouched record from such a file look
    // changed.
    if (!record.hasScore)
        slot(d, "has_score") = Value::boolean(false);
    else if (auto found = d.find("has_score"); found != d.end())
        d.erase(found);
}

void encodeInto(Value& value, const Achievement& record) {
    Dictionary& d = dictionaryIn(value);
    setString(d, "$class", kAchievementClass);
    setString(d, "achievement_id", record.identifier);
    setString(d, "player_id", record.playerId);
    slot(d, "percentage_complete") = Value::real(record.percentage);
    slot(d, "is_dirty") = Value::boolean(record.dirty);
    slot(d, "shows_completion_banner") = Value::boolean(record.banner);
    setOptionalReal(d, "last_reported", record.lastReported);
}

// Serves both maps. An unusable record is logged and the rest of the section still loads; a
// missing section leaves `out` as it is.
template <class Map, class Decode>
void loadSection(const Dictionary& properties, const char* section, const std::string& path, Map& out, Decode decode) {
    const auto found = properties.find(section);
    if (found == properties.end()) return;
    if (!found->second.is(Kind::Dictionary)) {
        platform::systemLog(("GCDataStore: '" + path + "': \"" + section + "\" is not a dictionary; skipped").c_str());
        return;
    }
    for (const auto& [player, records] : found->second.asDictionary()) {
        auto& mine = out[player];
        // Only this player's records are given up, logged under the key "*"; the other players
        // still load.
        if (!records.is(Kind::Dictionary)) {
            logSkipped(path, section, player, "*", "the player's records are not a dictionary");
            continue;
        }
        for (const auto& [key, value] : records.asDictionary()) {
            const char* reason = "";
            if (auto record = decode(value, reason))
                mine[key] = std::move(record);
            else
                logSkipped(path, section, player, key, reason);
        }
    }
}

// Makes `section` hold exactly the records of `map`: entries of players or
// records that are gone (or never decoded) are dropped.
template <class Map>
void syncSection(Value& section, const Map& map) {
    // Prunes first, then writes. With players A and B in the file and B and C in the map, A is
    // erased, B is updated in place and C is added.
    Dictionary& players = dictionaryIn(section);
    for (auto it = players.begin(); it != players.end();) it = map.count(it->first) ? std::next(it) : players.erase(it);
    for (const auto& [player, records] : map) {
        Dictionary& entries = dictionaryIn(slot(players, player));
        for (auto it = entries.begin(); it != entries.end();)
            it = records.count(it->first) ? std::next(it) : entries.erase(it);
        for (const auto& [key, record] : records) encodeInto(slot(entries, key), *record);
    }
}

// The lower bound covers a clock set back since the report: reported at 1000 and now 990 gives 0,
// not -10.
double secondsSince(const std::optional<double>& reported, const ShellClock& clock) {
    return std::max(0.0, clock.wall() - reported.value_or(0.0));
}

// Which of two records survives a move; `into` keeps the result.
void merge(LeaderboardScore& into, const LeaderboardScore& from) {
    // `into`'s type decides the order for both. A tie keeps `into`, and a `from` without a score
    // cannot win.
    const bool fromBetter =
        from.hasScore && (!into.hasScore || (into.type == LeaderboardScore::kDescending ? from.score < into.score
                                                                                        : from.score > into.score));
    // An unsent mark on either side survives: 50 unsent merged with 80 already sent, on an
    // ascending board, gives 80 marked unsent. It may go out twice, but it is not forgotten.
    const bool dirty = into.dirty || from.dirty;
    if (fromBetter) {
        into.score = from.score;
        into.hasScore = true;
        into.lastReported = from.lastReported;
    }
    into.dirty = dirty;
}

// A higher percentage is better, so no order is needed; on a tie `into` keeps its own report time.
void merge(Achievement& into, const Achievement& from) {
    if (from.percentage > into.percentage) {
        into.percentage = from.percentage;
        into.lastReported = from.lastReported;
    }
    into.dirty = into.dirty || from.dirty;
}

// Two versions of one record that both processes changed: the better score wins,
// and it is clean when the side that holds it sent it.
void combineSaved(LeaderboardScore& mine, const LeaderboardScore& theirs) {
    // A record still waiting for its first score holds a default 0, which would otherwise beat a
    // positive score on a descending board.
    if (!theirs.hasScore) return;
    const bool theirsBetter =
        !mine.hasScore ||
        (mine.type == LeaderboardScore::kDescending ? theirs.score < mine.score : theirs.score > mine.score);
    // The dirty mark follows the winning score, unlike in merge. When mine is better nothing
    // changes, its own mark included.
    if (theirsBetter) {
        mine.score = theirs.score;
        mine.hasScore = true;
        mine.dirty = theirs.dirty;
        mine.lastReported = theirs.lastReported;
    } else if (theirs.score == mine.score) {
        // For equal scores one successful submission is enough: 120 unsent here and 120 sent there
        // becomes clean, with the later report time.
        mine.dirty = mine.dirty && theirs.dirty;
        if (theirs.lastReported && (!mine.lastReported || *theirs.lastReported > *mine.lastReported))
            mine.lastReported = theirs.lastReported;
    }
}

// The same rules with the percentage as the measure: 60 sent there replaces 40 unsent here and is
// clean.
void combineSaved(Achievement& mine, const Achievement& theirs) {
    if (theirs.percentage > mine.percentage) {
        mine.percentage = theirs.percentage;
        mine.dirty = theirs.dirty;
        mine.lastReported = theirs.lastReported;
    } else if (theirs.percentage == mine.percentage) {
        mine.dirty = mine.dirty && theirs.dirty;
        if (theirs.lastReported && (!mine.lastReported || *theirs.lastReported > *mine.lastReported))
            mine.lastReported = theirs.lastReported;
    }
}

// Walks section, player and key, and gives null as soon as one is missing or a level above the
// entry is not a dictionary. The pointer leads into `properties`, so it must not outlive the
// entry.
const Value* entryOf(const Dictionary& properties, const char* section, const std::string& player,
                     const std::string& key) {
    const auto records = properties.find(section);
    if (records == properties.end() || !records->second.is(Kind::Dictionary)) return nullptr;
    const auto mine = records->second.asDictionary().find(player);
    if (mine == records->second.asDictionary().end() || !mine->second.is(Kind::Dictionary)) return nullptr;
    const auto entry = mine->second.asDictionary().find(key);
    return entry == mine->second.asDictionary().end() ? nullptr : &entry->second;
}

// Whether `record` differs from `base`, its entry as last read or written.
template <class Record>
bool changedSince(const Record& record, const Value* base) {
    // Without a base the file did not hold the record when last seen, so it is new on this side.
    if (!base) return true;
    // Comparing whole encodings makes a new report time or dirty mark count as a change, not just
    // a new score.
    Value encoded;
    encodeInto(encoded, record);
    return !(encoded == *base);
}

// One section's three-way merge: `mine` in memory, `before` the file as this store
// last read or wrote it, `latest` as another process left it.
template <class Map, class Decode>
void mergeSection(Map& mine, const Dictionary& latest, const Dictionary& before, const char* section,
                  const std::string& path, Decode decode) {
    // `empty` stands in for a missing or unusable section. The other process then counts as
    // holding nothing, and the last loop drops the records unchanged here.
    const Dictionary empty;
    const auto found = latest.find(section);
    const Dictionary& theirs =
        found != latest.end() && found->second.is(Kind::Dictionary) ? found->second.asDictionary() : empty;
    for (const auto& [player, records] : theirs) {
        if (!records.is(Kind::Dictionary)) continue;
        for (const auto& [key, value] : records.asDictionary()) {
            const Value* base = entryOf(before, section, player, key);
            const bool theirsChanged = !base || !(value == *base);
            auto players = mine.find(player);
            const bool held = players != mine.end() && players->second.count(key);
            // Neither a record they left alone nor one this store removed and they left alone.
            if (!theirsChanged) continue;
            const char* reason = "";
            auto record = decode(value, reason);
            // A version of theirs that cannot be decoded leaves the record held here alone, and
            // syncSection then writes ours over it.
            if (!record) {
                logSkipped(path, section, player, key, reason);
                continue;
            }
            // This also takes in a record this store removed: their change outweighs the removal.
            if (!held) {
                mine[player][key] = std::move(record);
                continue;
            }
            auto& kept = *players->second[key];
            // Take a percentage with base 60. Here 60 and there 40 gives 40, because only they
            // changed it; here 80 and there 70 gives 80, because both did and the higher one wins.
            if (changedSince(kept, base))
                combineSaved(kept, *record);
            else
                kept = *record;  // the object stays: a submission under way still finds it
        }
    }
    // Records the other process removed and this store left alone go too.
    for (auto players = mine.begin(); players != mine.end();) {
        auto& records = players->second;
        for (auto it = records.begin(); it != records.end();) {
            const auto theirsPlayer = theirs.find(players->first);
            const bool theyHold = theirsPlayer != theirs.end() && theirsPlayer->second.is(Kind::Dictionary) &&
                                  theirsPlayer->second.asDictionary().count(it->first);
            const Value* base = entryOf(before, section, players->first, it->first);
            // Erased when they no longer hold it, it was in the file last seen and it is unchanged
            // here. Without the base test a record first made here would be taken for one they
            // deleted.
            it = !theyHold && base && !changedSince(*it->second, base) ? records.erase(it) : std::next(it);
        }
        players = records.empty() ? mine.erase(players) : std::next(players);
    }
}

template <class Map>
void moveRecords(Map& map, const std::string& from, const std::string& to) {
    auto source = map.find(from);
    if (source == map.end() || from == to) return;
    // The inner map is moved out first, because erasing its entry would destroy it.
    auto moved = std::move(source->second);
    map.erase(source);
    auto& target = map[to];
    for (auto& [key, record] : moved) {
        record->playerId = to;
        // Where the key is free the record object itself moves over; where it is taken, `to`'s
        // object stays and absorbs the better result.
        auto existing = target.find(key);
        if (existing == target.end())
            target.emplace(key, std::move(record));
        else
            merge(*existing->second, *record);
    }
}

template <class Map>
std::vector<std::string> keysOf(const Map& map, const std::string& player) {
    // The keys are copies in map order, so a caller may add or remove records while walking them.
    // An unknown player gives an empty list.
    std::vector<std::string> keys;
    if (auto found = map.find(player); found != map.end())
        for (const auto& entry : found->second) keys.push_back(entry.first);
    return keys;
}

template <class Map>
auto recordOf(const Map& map, const std::string& player, const std::string& key) ->
    typename Map::mapped_type::mapped_type {
    // Uses find because operator[] would add an empty player on a mere lookup.
    auto found = map.find(player);
    if (found == map.end()) return nullptr;
    auto record = found->second.find(key);
    return record == found->second.end() ? nullptr : record->second;
}

}  // namespace

double LeaderboardScore::secondsSinceLastReport(const ShellClock& clock) const {
    return secondsSince(lastReported, clock);
}

void LeaderboardScore::submit(GameKitClient& client, const ShellClock& clock, std::function<void(bool)> completion) {
    // The callback owns the record through `self`, so the store may replace or remove it before
    // the answer comes. The record must already be held by a shared_ptr, and `clock`, captured by
    // reference, must outlive the answer.
    client.reportScore(leaderboardId, score,
                       [self = shared_from_this(), sent = score, &clock,
                        completion = std::move(completion)](const OptionalError& error) {
                           // After an error neither field moves, so a dirty record stays due for a
                           // later attempt.
                           if (!error) {
                               // A score posted while this one was on its way is still to be sent.
                               if (self->score == sent) self->dirty = false;
                               // Stamped even when a newer score is waiting: with 100 sent and 130
                               // posted meanwhile, the record stays dirty but has a fresh report
                               // time.
                               self->lastReported = clock.wall();
                           }
                           if (completion) completion(!error);
                       });
}

double Achievement::secondsSinceLastReport(const ShellClock& clock) const { return secondsSince(lastReported, clock); }

void Achievement::submit(GameKitClient& client, const ShellClock& clock, std::function<void(bool)> completion) {
    client.reportAchievement(identifier, percentage, banner,
                             [self = shared_from_this(), sent = percentage, &clock,
                              completion = std::move(completion)](const OptionalError& error) {
                                 if (!error) {
                                     // Exact comparison of doubles works because `sent` is a copy
                                     // of this very field; they differ once the percentage has
                                     // been changed.
                                     if (self->percentage == sent) self->dirty = false;
                                     self->lastReported = clock.wall();
                                 }
                                 if (completion) completion(!error);
                             });
}

std::string DataStore::defaultPath() { return platform::documentsDirectory() + "/QVGameKit/qvgamekit.plist"; }

// m_path is declared before m_file in the class and so is initialised first, which opening the
// file relies on.
DataStore::DataStore(std::string path, const ShellClock& clock)
    : m_path(std::move(path)), m_file(SecurePropertyList::open(m_path, &clock)) {
    load();
}

// The result is dropped here; a caller that must know whether the write worked has to flush
// beforehand.
DataStore::~DataStore() { flush(); }

void DataStore::load() {
    Dictionary& properties = m_file.properties();
    const auto version = properties.find("version");
    // A missing version, or one that is not an integer, counts as old too. The scores are erased
    // before the sections are read, so loadSection finds none.
    if (version == properties.end() || !version->second.is(Kind::Integer) || version->second.asInteger() < kVersion) {
        if (properties.erase("scores"))
            platform::systemLog(
                ("GCDataStore: '" + m_path + "' is older than version 1; its scores are dropped").c_str());
    }
    loadSection(properties, "scores", m_path, m_scores, decodeScore);
    loadSection(properties, "achievements", m_path, m_achievements, decodeAchievement);
    // The set flags stay false for loaded values, so a flush leaves the file's player and date
    // alone until this process sets them.
    if (const auto found = properties.find("playerid"); found != properties.end() && found->second.is(Kind::String))
        m_playerId = found->second.asString();
    if (const auto found = properties.find("lastrefresh"); found != properties.end() && found->second.is(Kind::Date))
        m_lastRefresh = static_cast<double>(found->second.asDate().seconds);
}

void DataStore::mergeSaved(const Dictionary& latest, const Dictionary& before) {
    mergeSection(m_scores, latest, before, "scores", m_path, decodeScore);
    mergeSection(m_achievements, latest, before, "achievements", m_path, decodeAchievement);
}

bool DataStore::flush() {
    const bool saved = m_file.update([this](Dictionary& properties, const Dictionary* before) {
        // Must come before syncSection, which makes the file match the maps and would erase what
        // the other process added.
        if (before) mergeSaved(properties, *before);
        properties["version"] = Value::integer(kVersion);
        if (m_playerIdSet) properties["playerid"] = Value::string(m_playerId);
        if (m_lastRefreshSet && m_lastRefresh)
            properties["lastrefresh"] = Value::date({static_cast<int64_t>(*m_lastRefresh)});
        syncSection(slot(properties, "scores"), m_scores);
        syncSection(slot(properties, "achievements"), m_achievements);
        return true;
    });
    // Cleared on success only, so after a failed write the player and the refresh date are still
    // due at the next flush.
    if (saved) m_playerIdSet = m_lastRefreshSet = false;
    return saved;
}

std::string DataStore::playerId() const { return m_playerId.empty() ? kDefaultPlayer : m_playerId; }

// Switches which records the methods without a player argument reach, and moves none. An empty id
// brings the placeholder back.
void DataStore::setPlayerId(const std::string& playerId) {
    m_playerId = playerId;
    m_playerIdSet = true;
}

std::optional<double> DataStore::lastRefresh() const { return m_lastRefresh; }

void DataStore::setLastRefresh(double secondsSince1970) {
    // Floored and bounded so that flush can cast it to int64_t without overflow: 1234.9 becomes
    // 1234 and infinity 1e15. NaN passes through both steps and becomes 0 below.
    const double clamped = std::clamp(std::floor(secondsSince1970), -1e15, 1e15);
    m_lastRefresh = std::isfinite(clamped) ? clamped : 0;
    m_lastRefreshSet = true;
}

std::shared_ptr<LeaderboardScore> DataStore::leaderboardScoreWithId(const std::string& leaderboardId) const {
    return leaderboardScoreOf(playerId(), leaderboardId);
}

void DataStore::addLeaderboardScore(std::shared_ptr<LeaderboardScore> score) {
    addLeaderboardScoreOf(playerId(), std::move(score));
}

std::vector<std::string> DataStore::leaderboardIds() const { return leaderboardIdsOf(playerId()); }

std::shared_ptr<Achievement> DataStore::achievementWithId(const std::string& identifier) const {
    return achievementOf(playerId(), identifier);
}

void DataStore::addAchievement(std::shared_ptr<Achievement> achievement) {
    addAchievementOf(playerId(), std::move(achievement));
}

std::vector<std::string> DataStore::achievementIds() const { return achievementIdsOf(playerId()); }

std::shared_ptr<LeaderboardScore> DataStore::leaderboardScoreOf(const std::string& player,
                                                                const std::string& leaderboardId) const {
    return recordOf(m_scores, player, leaderboardId);
}

// `score` must not be null. The object itself is kept, not a copy, so its other holders see the
// new playerId as well.
void DataStore::addLeaderboardScoreOf(const std::string& player, std::shared_ptr<LeaderboardScore> score) {
    score->playerId = player;
    const std::string key = score->leaderboardId;
    m_scores[player][key] = std::move(score);
}

std::vector<std::string> DataStore::leaderboardIdsOf(const std::string& player) const {
    return keysOf(m_scores, player);
}

std::shared_ptr<Achievement> DataStore::achievementOf(const std::string& player, const std::string& identifier) const {
    return recordOf(m_achievements, player, identifier);
}

void DataStore::addAchievementOf(const std::string& player, std::shared_ptr<Achievement> achievement) {
    achievement->playerId = player;
    const std::string key = achievement->identifier;
    m_achievements[player][key] = std::move(achievement);
}

std::vector<std::string> DataStore::achievementIdsOf(const std::string& player) const {
    return keysOf(m_achievements, player);
}

// A record another process has changed since the last flush comes back with the next merge;
// unchanged ones stay gone.
void DataStore::removeRecordsOf(const std::string& player) {
    m_scores.erase(player);
    m_achievements.erase(player);
}

// Leaves the current player as it is; switching takes a separate setPlayerId. Nothing happens when
// `from` has no records or equals `to`.
void DataStore::copyDataFromPlayer(const std::string& from, const std::string& to) {
    moveRecords(m_achievements, from, to);
    moveRecords(m_scores, from, to);
}

// Changes memory only and keeps the scores. A submission under way still finishes on its own
// record, which the store no longer holds.
void DataStore::clearAchievements() { m_achievements.clear(); }

}  // namespace fw::gc
