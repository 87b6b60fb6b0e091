// The Game Center add-on's offline store: its file, its records and the move of
// the placeholder's play to the first player.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "engine/plist/plist.h"
#include "framework/gc/gc_data_store.h"
#include "framework/runtime/shell_clock.h"
#include "framework/secure/secure_property_list.h"
#include "game/tests/game_test_support.h"

namespace {

using engine::plist::Value;
using fw::gc::Achievement;
using fw::gc::DataStore;
using fw::gc::LeaderboardScore;

// Checks the offline store against a real file in a temporary home. A test fills the file through
// SecurePropertyList or a first DataStore, then opens a DataStore on the same path and looks at
// what it made of it. Records are held per player, and both adding and looking up go by the player
// set at that moment, so the order of setPlayerId and the other calls matters throughout.
// Destroying a store saves it, which is why several tests close one in an inner block before they
// read the file.
struct StoreFixture : ::testing::Test {
    std::string path() const { return home.file("Documents/QVGameKit/qvgamekit.plist"); }
    // Writes a verified file with `properties`, as an older or edited version would.
    void writeFile(const Value::Dictionary& properties) {
        fw::SecurePropertyList file = fw::SecurePropertyList::open(path(), &clock);
        file.replaceStore(properties);
        // A fatal assertion leaves only this helper: after a failed save the calling test is
        // marked as failed but still runs on.
        ASSERT_TRUE(file.flush());
    }
    // Opens the file afresh on each call, so it sees what was last flushed and not what a live
    // store still holds in memory.
    Value::Dictionary readFile() { return fw::SecurePropertyList::open(path(), &clock).properties(); }

    // Starts from a complete record that loads and lays the overrides on top, so a test names only
    // the field it bends. An override can replace a field or add one, such as last_reported, but
    // it cannot take one away.
    static Value scoreRecord(Value::Dictionary overrides) {
        Value::Dictionary d{{"$class", Value::string("QVLeaderboardScore")},
                            {"leaderboard_id", Value::string("b")},
                            {"player_id", Value::string("p")},
                            {"type", Value::integer(0)},
                            {"score", Value::integer(5)},
                            {"is_dirty", Value::boolean(false)}};
        for (auto& [key, value] : overrides) d[key] = value;
        return Value::dictionary(d);
    }

    // Leaves playerId unset because the store fills in its current player when the record is
    // added. The returned pointer is the very object given to the store.
    static std::shared_ptr<LeaderboardScore> addScore(DataStore& store, const std::string& board, int64_t score,
                                                      int32_t type = 0, bool dirty = false) {
        auto s = std::make_shared<LeaderboardScore>();
        s->leaderboardId = board;
        s->type = type;
        s->score = score;
        s->dirty = dirty;
        store.addLeaderboardScore(s);
        return s;
    }

    game_test::TempHome home;
    fw::TestShellClock clock{1.5e9};
};

TEST_F(StoreFixture, GCDataStorePlaceholderPlayerOwnsRecordsUntilOneIsSet) {
    DataStore store(path(), clock);
    EXPECT_EQ(store.playerId(), "___default_player");
    auto score = std::make_shared<LeaderboardScore>();
    score->leaderboardId = "classic";
    // A foreign id goes in first, so the check after the add shows that the store overwrites it
    // rather than filling in a blank.
    score->playerId = "someone else";
    store.addLeaderboardScore(score);
    EXPECT_EQ(score->playerId, "___default_player");
    EXPECT_EQ(store.leaderboardIds(), std::vector<std::string>{"classic"});

    store.setPlayerId("G:1");
    EXPECT_EQ(store.playerId(), "G:1");
    EXPECT_EQ(store.leaderboardScoreWithId("classic"), nullptr) << "another player's records are out of reach";
    // An empty id selects the placeholder again, which brings its records back within reach.
    store.setPlayerId("");
    EXPECT_EQ(store.playerId(), "___default_player");
    // Compares pointers: the store hands back the object that was added, not a copy.
    EXPECT_EQ(store.leaderboardScoreWithId("classic"), score);
}

TEST_F(StoreFixture, GCDataStoreEveryFieldRoundTripsThroughTheFile) {
    struct Row {
        int32_t type;
        int64_t score;
        bool dirty;
        std::optional<double> reported;
        bool hasScore;
    };
    // The extreme scores would show a detour through double, which cannot hold 9223372036854775807
    // exactly. The quarter second is exact in binary, so plain equality is enough for it. The last
    // row keeps "no score" apart from a score of 0.
    const Row rows[] = {
        {0, std::numeric_limits<int64_t>::min(), true, std::nullopt, true},
        {1, std::numeric_limits<int64_t>::max(), false, 1.4e9 + 0.25, true},
        {1, 0, true, std::nullopt, false},
    };
    {
        DataStore store(path(), clock);
        // Has to come before the adds, since each record is filed under the player set when it is
        // added.
        store.setPlayerId("G:7");
        store.setLastRefresh(1.25e9 + 0.75);
        for (size_t i = 0; i < std::size(rows); ++i) {
            auto s = std::make_shared<LeaderboardScore>();
            s->leaderboardId = "board" + std::to_string(i);
            s->type = rows[i].type;
            s->score = rows[i].score;
            s->dirty = rows[i].dirty;
            s->lastReported = rows[i].reported;
            s->hasScore = rows[i].hasScore;
            store.addLeaderboardScore(s);
        }
        auto a = std::make_shared<Achievement>();
        a->identifier = "ach";
        a->percentage = 42.5;
        a->dirty = true;
        a->banner = true;
        a->lastReported = 1.3e9;
        store.addAchievement(a);
    }  // the destructor flushes
    DataStore store(path(), clock);
    EXPECT_EQ(store.playerId(), "G:7");
    // The refresh time comes back in whole seconds: 1250000000.75 was set and 1250000000 is read,
    // while lastReported in the rows above keeps its fraction.
    EXPECT_EQ(store.lastRefresh(), 1.25e9);
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        auto s = store.leaderboardScoreWithId("board" + std::to_string(i));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->playerId, "G:7");
        EXPECT_EQ(s->type, rows[i].type);
        EXPECT_EQ(s->score, rows[i].score);
        EXPECT_EQ(s->dirty, rows[i].dirty);
        EXPECT_EQ(s->lastReported, rows[i].reported);
        EXPECT_EQ(s->hasScore, rows[i].hasScore);
    }
    auto a = store.achievementWithId("ach");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->percentage, 42.5);
    EXPECT_TRUE(a->dirty);
    EXPECT_TRUE(a->banner);
    EXPECT_EQ(a->lastReported, 1.3e9);
    EXPECT_EQ(readFile().at("version").asInteger(), 1);
}

TEST_F(StoreFixture, GCDataStoreLastReportedZeroReadsAsNever) {
    // The file is written by hand because a zero last_reported has to be on disk before the store
    // loads it; loading turns it into an empty optional.
    writeFile({{"version", Value::integer(1)},
               {"scores",
                Value::dictionary({{"___default_player",
                                    Value::dictionary({{"b", scoreRecord({{"last_reported", Value::real(0)}})}})}})}});
    DataStore store(path(), clock);
    auto s = store.leaderboardScoreWithId("b");
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->lastReported);
    // With no report on record the result is the whole clock reading, as if the last report had
    // been at time 0.
    EXPECT_EQ(s->secondsSinceLastReport(clock), clock.wall());
    s->lastReported = clock.wall() - 30;
    EXPECT_EQ(s->secondsSinceLastReport(clock), 30);
    // A report 30 seconds ahead of the clock would give -30; the result is held at 0.
    s->lastReported = clock.wall() + 30;
    EXPECT_EQ(s->secondsSinceLastReport(clock), 0) << "a clock set back reads as no time";
}

TEST_F(StoreFixture, GCDataStoreClearAchievementsWritesThemEmptyAndKeepsScores) {
    {
        DataStore store(path(), clock);
        addScore(store, "b", 9);
        auto a = std::make_shared<Achievement>();
        a->identifier = "a";
        store.addAchievement(a);
        // Puts the achievement on disk first, so the later flush has to remove it from the file
        // and not merely leave out something never saved.
        ASSERT_TRUE(store.flush());
        store.clearAchievements();
        ASSERT_TRUE(store.flush());
    }
    const Value::Dictionary file = readFile();
    // The key itself must still be there, holding an empty dictionary.
    EXPECT_TRUE(file.at("achievements").asDictionary().empty());
    EXPECT_EQ(DataStore(path(), clock).leaderboardScoreWithId("b")->score, 9);
}

TEST_F(StoreFixture, GCDataStoreFileBelowVersionOneLosesScoresKeepsAchievements) {
    const Value achievement = Value::dictionary({{"$class", Value::string("QVAchievement")},
                                                 {"achievement_id", Value::string("a")},
                                                 {"player_id", Value::string("___default_player")},
                                                 {"percentage_complete", Value::real(50)},
                                                 {"is_dirty", Value::boolean(true)},
                                                 {"shows_completion_banner", Value::boolean(false)}});
    // The second entry is an empty optional and leaves the version key out altogether; a missing
    // version has to be treated like version 0.
    for (const std::optional<int64_t> version : {std::optional<int64_t>(0), std::optional<int64_t>()}) {
        SCOPED_TRACE(version ? "version 0" : "no version");
        Value::Dictionary properties{
            {"scores", Value::dictionary({{"___default_player", Value::dictionary({{"b", scoreRecord({})}})}})},
            {"achievements", Value::dictionary({{"___default_player", Value::dictionary({{"a", achievement}})}})}};
        if (version) properties["version"] = Value::integer(*version);
        // Replaces the whole content, so the second pass does not start from what the first pass's
        // store saved when it was destroyed.
        writeFile(properties);
        DataStore store(path(), clock);
        EXPECT_EQ(store.leaderboardScoreWithId("b"), nullptr);
        ASSERT_NE(store.achievementWithId("a"), nullptr);
        EXPECT_EQ(store.achievementWithId("a")->percentage, 50);
    }
}

TEST_F(StoreFixture, GCDataStoreRecordsThatDoNotDecodeAreSkippedOthersLoad) {
    // Each of the first six breaks one field of a good record, mostly by type: is_dirty as the
    // integer 1 is not taken for a boolean, and a type of 1 << 40 does not fit the 32-bit field.
    // The seventh is no dictionary at all.
    const Value bad[] = {
        scoreRecord({{"score", Value::string("12")}}),
        scoreRecord({{"$class", Value::string("NSSomethingElse")}}),
        scoreRecord({{"leaderboard_id", Value::integer(3)}}),
        scoreRecord({{"is_dirty", Value::integer(1)}}),
        scoreRecord({{"type", Value::integer(int64_t(1) << 40)}}),
        scoreRecord({{"last_reported", Value::string("yesterday")}}),
        Value::string("not a record"),
    };
    // The good record sits beside the bad ones under the same player, so one failure must not cost
    // its neighbours.
    Value::Dictionary records{{"good", scoreRecord({{"score", Value::integer(77)}})}};
    for (size_t i = 0; i < std::size(bad); ++i) records["bad" + std::to_string(i)] = bad[i];
    writeFile({{"version", Value::integer(1)},
               {"scores", Value::dictionary({{"___default_player", Value::dictionary(records)},
                                             {"odd player", Value::string("not records")}})}});
    // In place before the store opens, so that what is logged while the records load is caught.
    game_test::SystemLogCapture log;
    {
        // The block ends the store before the file is read again; its closing flush is what writes
        // the file without the bad records.
        DataStore store(path(), clock);
        EXPECT_EQ(store.leaderboardIds(), std::vector<std::string>{"good"});
        EXPECT_EQ(store.leaderboardScoreWithId("good")->score, 77);
    }
    size_t skipped = 0;
    for (const std::string& line : log.lines()) skipped += line.find("skipped the record") != std::string::npos;
    // Seven bad records and the one player whose value is not a dictionary make eight lines. That
    // player counts once, as a whole.
    EXPECT_EQ(skipped, std::size(bad) + 1);
    // Dropped at the flush.
    EXPECT_EQ(readFile().at("scores").asDictionary().at("___default_player").asDictionary().size(), 1u);
}

TEST_F(StoreFixture, GCDataStoreFileEditedByOneByteOpensEmpty) {
    {
        DataStore store(path(), clock);
        addScore(store, "b", 1234);
    }
    std::string text;
    {
        std::ifstream in(path(), std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The score was chosen to be easy to find in the file's text.
    const size_t at = text.find("1234");
    ASSERT_NE(at, std::string::npos);
    // Turns 1234 into 9234: the length stays the same and the value is still a number, so it is
    // the file's verification that has to reject it and not the parser.
    text[at] = '9';
    // The temporary stream closes at the end of this statement, so the edited bytes are written
    // before the store opens the file.
    std::ofstream(path(), std::ios::binary | std::ios::trunc) << text;
    game_test::SystemLogCapture log;
    DataStore store(path(), clock);
    EXPECT_TRUE(store.leaderboardIds().empty());
    EXPECT_EQ(store.playerId(), "___default_player");
}

// The placeholder's play goes to the first player; records the player had merge
// (the better score by the record's order, the higher percentage, dirty when
// either was) instead of being replaced, so the player's unsent play survives.
TEST_F(StoreFixture, GCDataStoreMovingThePlaceholderMergesWithThePlayersRecords) {
    DataStore store(path(), clock);
    auto add = [&store](const std::string& board, int32_t type, int64_t score, bool dirty) {
        addScore(store, board, score, type, dirty);
    };
    store.setPlayerId("G:1");
    add("asc", 0, 50, true);  // the player's own unsent best
    add("desc", 1, 30, false);
    add("mine", 0, 7, true);
    // Back to the placeholder, so the adds that follow land beside the player's records instead of
    // on top of them.
    store.setPlayerId("");
    add("asc", 0, 40, false);
    add("desc", 1, 20, true);
    add("new", 0, 3, true);
    auto a = std::make_shared<Achievement>();
    a->identifier = "ach";
    a->percentage = 60;
    store.addAchievement(a);

    // Moves rather than copies: the source is left empty. The store is still set to the
    // placeholder here, so the next check lists the placeholder's boards.
    store.copyDataFromPlayer(DataStore::kDefaultPlayer, "G:1");
    EXPECT_TRUE(store.leaderboardIds().empty()) << "the placeholder keeps nothing";
    store.setPlayerId("G:1");
    struct Row {
        const char* board;
        int64_t score;
        bool dirty;
    };
    // For "asc" 50 beats 40 and stays dirty from the player's side. For "desc", of type 1, the
    // lower 20 beats 30 and brings the placeholder's dirty mark. "mine" had no counterpart and
    // stays, and "new" simply moves over.
    for (const Row& row : {Row{"asc", 50, true}, Row{"desc", 20, true}, Row{"mine", 7, true}, Row{"new", 3, true}}) {
        SCOPED_TRACE(row.board);
        auto s = store.leaderboardScoreWithId(row.board);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->score, row.score);
        EXPECT_EQ(s->dirty, row.dirty);
        EXPECT_EQ(s->playerId, "G:1");
    }
    ASSERT_NE(store.achievementWithId("ach"), nullptr);
    EXPECT_EQ(store.achievementWithId("ach")->playerId, "G:1");
}

// Two stores on one file, as two processes on one home have: each flush takes in
// what the other saved since, record by record.
TEST_F(StoreFixture, GCDataStoreTwoStoresOnOneFileMergeRecordByRecord) {
    auto achievement = [](DataStore& store, const std::string& id, double percentage) {
        auto a = std::make_shared<Achievement>();
        a->identifier = id;
        a->percentage = percentage;
        store.addAchievement(a);
    };
    {
        // Saved and closed before the two stores open, so both start from the same records and a
        // later difference can be traced to one of them.
        DataStore seed(path(), clock);
        addScore(seed, "raised by one", 5);
        addScore(seed, "raised by both", 5);
        addScore(seed, "lower first", 50, LeaderboardScore::kDescending);
        achievement(seed, "left alone", 10);
        achievement(seed, "raised by one", 10);
        ASSERT_TRUE(seed.flush());
    }
    DataStore one(path(), clock), other(path(), clock);
    // Held across both flushes, to show at the end that merging changes this object in place.
    const std::shared_ptr<LeaderboardScore> underWay = one.leaderboardScoreWithId("raised by both");
    // Records are changed through the pointers the store hands out, with no call to tell it; the
    // flush has to find the changes itself.
    one.leaderboardScoreWithId("raised by one")->score = 9;
    one.leaderboardScoreWithId("raised by one")->dirty = true;
    underWay->score = 30;
    underWay->dirty = true;
    one.leaderboardScoreWithId("lower first")->score = 40;
    addScore(one, "only one's", 3, 0, true);
    one.achievementWithId("raised by one")->percentage = 20;
    ASSERT_TRUE(one.flush());

    // The other read the file before one saved.
    other.leaderboardScoreWithId("raised by both")->score = 20;
    other.leaderboardScoreWithId("lower first")->score = 45;
    addScore(other, "only the other's", 4);
    other.clearAchievements();
    // Comes after the other's changes to the placeholder's records, since anything added from here
    // on would be filed under G:2.
    other.setPlayerId("G:2");
    // Finds the file already changed by the first store. 20 meets 30 and the higher one stays; 45
    // meets 40 on the descending board and the lower one stays.
    ASSERT_TRUE(other.flush());
    // A second flush brings the other's changes into this store's memory; without it "only the
    // other's" would be missing here.
    ASSERT_TRUE(one.flush());

    struct Row {
        const char* board;
        int64_t score;
        bool dirty;
    };
    const Row expected[] = {
        {"raised by one", 9, true},    // only one changed it
        {"raised by both", 30, true},  // both did: the better score
        {"lower first", 40, false},    // both did, and lower is better there
        {"only one's", 3, true},      {"only the other's", 4, false},
    };
    DataStore reopened(path(), clock);
    EXPECT_EQ(reopened.playerId(), "G:2");
    EXPECT_EQ(one.playerId(), DataStore::kDefaultPlayer) << "each store keeps the player it set or read";
    // The file names G:2 as the player, while the records to compare belong to the placeholder.
    reopened.setPlayerId("");
    for (DataStore* store : {&one, &reopened}) {
        SCOPED_TRACE(store == &one ? "in memory" : "on disk");
        for (const Row& row : expected) {
            SCOPED_TRACE(row.board);
            const auto record = store->leaderboardScoreWithId(row.board);
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->score, row.score);
            EXPECT_EQ(record->dirty, row.dirty);
        }
        // Cleared by the other: gone where one left it alone, kept where one raised it.
        EXPECT_EQ(store->achievementWithId("left alone"), nullptr);
        ASSERT_NE(store->achievementWithId("raised by one"), nullptr);
        EXPECT_EQ(store->achievementWithId("raised by one")->percentage, 20);
    }
    EXPECT_EQ(one.leaderboardScoreWithId("raised by both"), underWay) << "a record being submitted keeps its object";
}

}  // namespace
