// Closing up a list after dropping many of its entries: each kept entry moves at
// most once, whatever is dropped, where erasing each dropped entry moves every entry
// after it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/keep_in_order.h"

namespace engine {
namespace {

// Counts the moves and copies made of it.
struct Counted {
    static inline int moves = 0;
    int value = 0;
    explicit Counted(int v) : value(v) {}
    Counted(const Counted& other) : value(other.value) { ++moves; }
    Counted(Counted&& other) noexcept : value(other.value) { ++moves; }
    Counted& operator=(const Counted& other) {
        value = other.value;
        ++moves;
        return *this;
    }
    Counted& operator=(Counted&& other) noexcept {
        value = other.value;
        ++moves;
        return *this;
    }
};

TEST(PurgeInOnePassKeepInOrder, EachKeptEntryMovesAtMostOnceAndKeepsItsPlaceInOrder) {
    struct Row {
        const char* name;
        int size;
        bool (*drop)(int);
    };
    const Row rows[] = {
        {"nothing dropped", 1000, [](int) { return false; }},
        {"everything dropped", 1000, [](int) { return true; }},
        {"the first only", 1000, [](int i) { return i == 0; }},
        {"every other one", 1000, [](int i) { return i % 2 == 0; }},
        {"two of three, in runs", 1000, [](int i) { return i % 3 != 1; }},
        {"the last half", 1000, [](int i) { return i >= 500; }},
        {"an empty list", 0, [](int) { return true; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Counted> list;
        list.reserve(static_cast<size_t>(row.size));
        for (int i = 0; i < row.size; ++i) list.emplace_back(i);
        std::vector<int> expected, seen;
        for (int i = 0; i < row.size; ++i)
            if (!row.drop(i)) expected.push_back(i);
        Counted::moves = 0;
        const size_t dropped = keepInOrder(list, [&](const Counted& entry) {
            seen.push_back(entry.value);
            return !row.drop(entry.value);
        });
        std::vector<int> kept;
        for (const Counted& entry : list) kept.push_back(entry.value);
        EXPECT_EQ(kept, expected);
        EXPECT_EQ(dropped, static_cast<size_t>(row.size) - expected.size());
        // Only the kept entries behind a dropped one move, once each.
        EXPECT_LE(Counted::moves, static_cast<int>(expected.size()));
        // Each entry was asked about once, in order, before anything moved past it.
        std::vector<int> all;
        for (int i = 0; i < row.size; ++i) all.push_back(i);
        EXPECT_EQ(seen, all);
    }
}

// The question may note what it drops (the purge collects what it deletes), and a
// range form closes up an array that cannot shrink.
TEST(PurgeInOnePassKeepInOrder, TheDroppedAreNotedInOrderAndAnArrayIsClosedUpInPlace) {
    std::string entries[] = {"a", "x1", "b", "x2", "x3", "c"};
    std::vector<std::string> dropped;
    std::string* end = keepInOrder(std::begin(entries), std::end(entries), [&](const std::string& entry) {
        if (entry[0] != 'x') return true;
        dropped.push_back(entry);
        return false;
    });
    EXPECT_THAT(std::vector<std::string>(std::begin(entries), end), ::testing::ElementsAre("a", "b", "c"));
    EXPECT_THAT(dropped, ::testing::ElementsAre("x1", "x2", "x3"));
}

}  // namespace
}  // namespace engine
