#include "engine/foundation/strings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/clock.h"
#include "engine/foundation/colors.h"
#include "engine/foundation/id_counter.h"
#include "engine/foundation/murmur_hash.h"
#include "engine/foundation/verification.h"

namespace {

using Pieces = std::vector<std::string>;

// ---- split ----

struct SplitRow {
    std::string text;
    std::string separator;
    int maxsplit;
    Pieces expected;
};

TEST(Strings, Split) {
    const SplitRow rows[] = {
        {"a,,b", ",", -1, {"a", "", "b"}},
        {"a,,b", ",", 1, {"a", ",b"}},
        {"a,", ",", -1, {"a", ""}},
        {",a", ",", -1, {"", "a"}},
        {",", ",", -1, {"", ""}},
        {"a,b,c", ",", 0, {"a,b,c"}},
        {"a,b,c", ",", 2, {"a", "b", "c"}},
        {"a,b,c", ",", 5, {"a", "b", "c"}},
        {"a::b::c", "::", -1, {"a", "b", "c"}},
        {"a:::b", "::", -1, {"a", ":b"}},
        {"ab", ",,,", -1, {"ab"}},
        {"", ",", -1, {""}},
        {"abc", ",", -1, {"abc"}},
        {"  a  b  ", "", -1, {"a", "b"}},
        {"  a  b  ", "", 1, {"a", "b  "}},
        {"  a  b  ", "", 0, {"a  b  "}},
        {"a  ", "", 1, {"a"}},
        {"a\tb\nc\r\vd\fe", "", -1, {"a", "b", "c", "d", "e"}},
        {"   ", "", -1, {}},
        {"", "", -1, {}},
        // Bytes at or above 0x80 are not white space.
        {"\xa0x \xe9\xff", "", -1, {"\xa0x", "\xe9\xff"}},
    };
    for (const SplitRow& row : rows) {
        SCOPED_TRACE("'" + row.text + "' by '" + row.separator + "', maxsplit " + std::to_string(row.maxsplit));
        Pieces out = {"left", "over"};
        engine::split(row.text, out, row.separator, row.maxsplit);
        EXPECT_EQ(out, row.expected);
    }
}

// ---- find, endsWith, count ----

struct WindowRow {
    std::string text;
    std::string sub;
    int start;
    int end;
    int expected;
};

TEST(Strings, Find) {
    const WindowRow rows[] = {
        {"hello", "l", 0, INT_MAX, 2},
        {"hello", "l", 3, INT_MAX, 3},
        {"hello", "o", -1, INT_MAX, 4},  // -1 starts at the last character
        {"hello", "l", -1, INT_MAX, -1},
        {"hello", "h", -100, INT_MAX, 0},
        {"hello", "l", 0, 2, -1},  // the occurrence must begin before end
        {"hello", "ll", 0, 3, 2},  // ... but may run past it
        {"hello", "lo", 0, -1, 3},
        {"hello", "o", 0, -1, -1},
        {"hello", "l", 10, INT_MAX, -1},
        {"hello", "l", 4, 2, -1},
        {"hello", "x", 0, INT_MAX, -1},
        {"hello", "hello!", 0, INT_MAX, -1},
        {"hello", "", 1, INT_MAX, 1},
        {"", "a", 0, INT_MAX, -1},
        {"a\xff", "\xff", INT_MIN, INT_MAX, 1},
    };
    for (const WindowRow& row : rows) {
        SCOPED_TRACE("'" + row.sub + "' in '" + row.text + "' [" + std::to_string(row.start) + ", " +
                     std::to_string(row.end) + ")");
        EXPECT_EQ(engine::find(row.text, row.sub, row.start, row.end), row.expected);
    }
}

TEST(Strings, EndsWith) {
    const WindowRow rows[] = {
        {"file.lua", ".lua", 0, INT_MAX, 1},
        {"file.lua", ".lua", 0, -1, 0},  // the window drops the last character
        {"file.lua", ".lu", 0, -1, 1},
        {"file.lua", "file", 0, 4, 1},
        {"file.lua", "file.lua", 1, INT_MAX, 0},  // the suffix must lie inside the window
        {"file.lua", "a", -1, INT_MAX, 1},
        {"file.lua", "lua", -100, INT_MAX, 1},
        {"file.lua", "", 8, INT_MAX, 1},
        {"file.lua", "", 9, INT_MAX, 0},  // start beyond the length
        {"file.lua", "", 5, 2, 0},
        {"file.lua", "", INT_MIN, INT_MIN, 1},
        {"", "", 0, INT_MAX, 1},
        {"lua", "file.lua", 0, INT_MAX, 0},
    };
    for (const WindowRow& row : rows) {
        SCOPED_TRACE("'" + row.text + "' [" + std::to_string(row.start) + ", " + std::to_string(row.end) +
                     ") ends with '" + row.sub + "'");
        EXPECT_EQ(engine::endsWith(row.text, row.sub, row.start, row.end), row.expected != 0);
    }
}

TEST(Strings, Count) {
    const WindowRow rows[] = {
        {"a.b.c", ".", 0, INT_MAX, 2},
        {"aaaa", "aa", 0, INT_MAX, 2},  // non-overlapping
        {"aaaaa", "aa", 0, INT_MAX, 2},
        {"a.b.c", ".", 2, INT_MAX, 1},
        {"a.b.c", ".", -2, INT_MAX, 1},
        {"a.b.c", ".", 0, 2, 1},
        {"aaaa", "aa", 0, 3, 2},  // the second occurrence begins before end
        {"abc", "x", 0, INT_MAX, 0},
        {"", "a", 0, INT_MAX, 0},
        // An empty substring would be found forever at the same place.
        {"abc", "", 0, INT_MAX, 0},
        {"", "", 0, INT_MAX, 0},
    };
    for (const WindowRow& row : rows) {
        SCOPED_TRACE("'" + row.sub + "' in '" + row.text + "' [" + std::to_string(row.start) + ", " +
                     std::to_string(row.end) + ")");
        EXPECT_EQ(engine::count(row.text, row.sub, row.start, row.end), row.expected);
    }
}

// ---- replace ----

TEST(Strings, Replace) {
    struct Row {
        std::string text, oldText, newText;
        int count;
        std::string expected;
    };
    const Row rows[] = {
        {"a.b.c", ".", "/", -1, "a/b/c"},
        {"a.b.c", ".", "/", 1, "a/b.c"},
        {"a.b.c", ".", "/", 0, "a.b.c"},
        {"a.b.c", ".", "/", 9, "a/b/c"},
        {"a.b.c", ".", "", -1, "abc"},
        {"a.b.c", ".", "::", -1, "a::b::c"},
        // The search resumes after the inserted text, so a replacement containing the old
        // text is not replaced again.
        {"aaa", "a", "aa", -1, "aaaaaa"},
        {"aaaa", "aa", "b", -1, "bb"},
        {"aaa", "aa", "b", -1, "ba"},
        {"", "a", "b", -1, ""},
        // An empty old text matches nowhere.
        {"abc", "", "x", -1, "abc"},
        {"abc", "", "x", 2, "abc"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("'" + row.text + "': '" + row.oldText + "' -> '" + row.newText + "', count " +
                     std::to_string(row.count));
        EXPECT_EQ(engine::replace(row.text, row.oldText, row.newText, row.count), row.expected);
    }
}

// ---- format ----

TEST(Format, CallsShareOneBuffer) {
    const std::string& first = engine::format("%d-%s", 7, "seven");
    EXPECT_EQ(first, "7-seven");
    const std::string& second = engine::format("%.2f", 0.5);
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first, "0.50");
    EXPECT_EQ(engine::format("es%d.%d", 2, 0), "es2.0");
    EXPECT_EQ(engine::format("%s", ""), "");
}

TEST(Format, PrintsLongArguments) {
    std::string text(200000, 'x');
    text += "end";
    const std::string& result = engine::format("[%s]", text.c_str());
    EXPECT_EQ(result.size(), text.size() + 2);
    EXPECT_EQ(result, "[" + text + "]");
    // A shorter result shrinks the buffer again.
    EXPECT_EQ(engine::format("%s", "short"), "short");
}

TEST(Format, FailureKeepsThePreviousText) {
    engine::format("kept %d", 1);
    // A null format and a wide character that the C locale cannot encode both fail.
    const char* volatile none = nullptr;
    EXPECT_EQ(engine::format(none), "kept 1");
    const wchar_t unencodable[] = {static_cast<wchar_t>(0x20AC), 0};
    EXPECT_EQ(engine::format("%ls", unencodable), "kept 1");
}

// ---- clock ----

TEST(Clock, CountsSecondsSinceInit) {
    engine::initClock();
    const double start = engine::now();
    EXPECT_GE(start, 0.0);
    EXPECT_LT(start, 1.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double later = engine::now();
    EXPECT_GE(later - start, 0.049);
    EXPECT_LT(later - start, 30.0);
    EXPECT_GE(engine::now(), later);

    // A restart counts from zero again.
    engine::initClock();
    EXPECT_LT(engine::now(), later);
}

// Runs in a fresh process, where nothing has started the clock yet.
TEST(ClockDeathTest, StartsAtFirstUseWithoutInit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const double t = engine::now();
            std::exit(t >= 0.0 && t < 1.0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- colours ----

TEST(Colors, FromBytesScalesBy1Over255) {
    const engine::Color<float> color = engine::colorFromBytes({0, 51, 255, 128});
    EXPECT_FLOAT_EQ(color.r, 0.0f);
    EXPECT_FLOAT_EQ(color.g, 0.2f);
    EXPECT_FLOAT_EQ(color.b, 1.0f);
    EXPECT_FLOAT_EQ(color.a, 128.0f / 255.0f);
}

// Truncation would turn any product landing just under an integer into the byte below.
TEST(Colors, EveryByteSurvivesARoundTrip) {
    for (int v = 0; v < 256; ++v) {
        const uint8_t b = static_cast<uint8_t>(v);
        const engine::ColorBytes bytes = engine::colorToBytes(engine::colorFromBytes({b, b, b, b}));
        EXPECT_EQ(bytes, (engine::ColorBytes{b, b, b, b})) << v;
    }
}

TEST(Colors, ToBytesTruncatesAndKeepsTheLow8Bits) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::pair<float, int> rows[] = {
        {1.0f, 255},
        {0.5f, 127},
        {0.0f, 0},
        {0.999f, 254},
        {-0.0f, 0},
        // Outside [0, 1] the channel is not clamped: the integer's low byte is kept.
        {2.0f, 254},    // 510
        {-0.5f, 129},   // -127
        {-1.0f, 1},     // -255
        {100.0f, 156},  // 25500
        // Beyond int's range (undefined to convert directly) and non-finite values give 0.
        {1e10f, 0},
        {-1e10f, 0},
        {inf, 0},
        {-inf, 0},
        {nan, 0},
    };
    for (const auto& [channel, expected] : rows) {
        SCOPED_TRACE(channel);
        engine::Color<float> color;
        color.r = channel;
        color.g = 1.0f;
        color.b = 0.0f;
        color.a = channel;
        const engine::ColorBytes bytes = engine::colorToBytes(color);
        EXPECT_EQ(bytes.r, expected);
        EXPECT_EQ(bytes.g, 255);
        EXPECT_EQ(bytes.b, 0);
        EXPECT_EQ(bytes.a, expected);
    }
}

// ---- id counters ----

TEST(IdCounter, StartsAtOneAndCountsPerFamily) {
    engine::IdCounter actors;
    engine::IdCounter events;
    EXPECT_EQ(actors.next(), 1);
    EXPECT_EQ(actors.next(), 2);
    EXPECT_EQ(events.next(), 1);
    EXPECT_EQ(actors.next(), 3);
}

// ---- verification parameters ----

TEST(Verification, ModeOneGivesTheFixedTable) {
    VerificationTable table;
    verificationTableForMode(&table, 1);
    ASSERT_NE(table.table, nullptr);
    EXPECT_EQ(table.size, 16384u);
    EXPECT_GT(table.windowLength, 0u);
    EXPECT_GT(table.modulus, 0u);
    // Every offset (save time modulo the modulus) keeps the window inside the table.
    EXPECT_LE(table.modulus - 1 + table.windowLength, table.size);
    // Saves made by another build must still verify: the bytes never change.
    EXPECT_EQ(engine::murmurHash3(table.table, table.size, 0), 0x77092207u);

    VerificationTable again;
    verificationTableForMode(&again, 1);
    EXPECT_EQ(again.table, table.table);
}

TEST(Verification, OtherModesGiveZeros) {
    for (int mode : {0, 2, -1, INT_MAX}) {
        SCOPED_TRACE(mode);
        VerificationTable table;
        verificationTableForMode(&table, 1);
        verificationTableForMode(&table, mode);
        EXPECT_EQ(table.table, nullptr);
        EXPECT_EQ(table.size, 0u);
        EXPECT_EQ(table.windowLength, 0u);
        EXPECT_EQ(table.modulus, 0u);
    }
    verificationTableForMode(nullptr, 1);  // nothing to fill, nothing happens
}

}  // namespace
