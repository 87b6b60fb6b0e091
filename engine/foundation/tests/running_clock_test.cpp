// The clock of the time the process ran, driven by hand: readings of a source clock
// and the looker's bounds, in milliseconds.
#include "engine/foundation/running_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

namespace engine {
namespace {

constexpr uint64_t kMs = 1'000'000;

// The source clock, set by hand.
std::atomic<uint64_t> s_raw{0};
uint64_t source() { return s_raw.load(); }
// The clock's time at the source's reading `raw`, read on this thread.
uint64_t at(const RunningClock& clock, uint64_t raw) {
    s_raw.store(raw);
    return clock.now(&source);
}

// Each look: the bound set before its wait, then the source's reading after it.
struct Look {
    uint64_t within;
    uint64_t raw;
    uint64_t expected;
    // What a late look counts (0: the bound).
    uint64_t counted = 0;
};

TEST(RunningClock, ALookLaterThanItsBoundLeavesOutTheTimePastIt) {
    struct Row {
        const char* name;
        std::vector<Look> looks;
    };
    const Row rows[] = {
        {"looks on time count whole",
         {{60 * kMs, 1000 * kMs, 1000 * kMs}, {60 * kMs, 1050 * kMs, 1050 * kMs}, {60 * kMs, 1110 * kMs, 1110 * kMs}}},
        {"a stop of 12 s counts only up to the bound",
         {{60 * kMs, 1000 * kMs, 1000 * kMs},
          {60 * kMs, 13050 * kMs, 1060 * kMs},
          {60 * kMs, 13100 * kMs, 1110 * kMs}}},
        {"each stop is left out, the running between counts",
         {{300 * kMs, 0, 0},
          {300 * kMs, 20000 * kMs, 300 * kMs},
          {300 * kMs, 20200 * kMs, 500 * kMs},
          {300 * kMs, 32200 * kMs, 800 * kMs}}},
        {"a late look that counts its wait alone leaves out the whole stop, the margin too",
         {{1100 * kMs, 1000 * kMs, 1000 * kMs, 100 * kMs},
          {1100 * kMs, 5000 * kMs, 1100 * kMs, 100 * kMs},
          {1100 * kMs, 5900 * kMs, 2000 * kMs, 100 * kMs}}},
        {"no bound: the whole time counts",
         {{0, 1000 * kMs, 1000 * kMs}, {0, 9000 * kMs, 9000 * kMs}, {50 * kMs, 9040 * kMs, 9040 * kMs}}},
        {"a source replaced by one behind it: no time passes, then it goes on from there",
         {{60 * kMs, 5000 * kMs, 5000 * kMs}, {60 * kMs, 2000 * kMs, 5000 * kMs}, {60 * kMs, 2040 * kMs, 5040 * kMs}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunningClock clock;
        for (size_t i = 0; i < row.looks.size(); ++i) {
            const Look& look = row.looks[i];
            clock.lookWithin(look.within, look.counted);
            EXPECT_EQ(clock.look(look.raw), look.expected) << "look " << i;
            EXPECT_EQ(at(clock, look.raw), look.expected) << "look " << i;
        }
    }
}

// Another thread that runs on after a stop before the looker looked again reads no
// more than the bound past the last look: the stop is no time to it either, and it
// never reads later than the next look will answer.
TEST(RunningClock, ReadersBeforeTheNextLookSeeAtMostItsBound) {
    RunningClock clock;
    EXPECT_EQ(at(clock, 7 * kMs), 7 * kMs) << "before any look, the reading itself";
    clock.lookWithin(300 * kMs);
    EXPECT_EQ(at(clock, 5000 * kMs), 5000 * kMs) << "a bound before the first look bounds nothing";
    clock.look(900 * kMs);
    clock.lookWithin(300 * kMs);
    clock.look(1000 * kMs);
    EXPECT_EQ(at(clock, 1100 * kMs), 1100 * kMs);
    EXPECT_EQ(at(clock, 13000 * kMs), 1300 * kMs);
    EXPECT_EQ(clock.look(13000 * kMs), 1300 * kMs);
    EXPECT_EQ(at(clock, 13010 * kMs), 1310 * kMs);
    clock.lookWithin(50 * kMs);
    EXPECT_EQ(at(clock, 20000 * kMs), 1350 * kMs) << "a bound set anew holds at once, from the last look";
    // A late look that counts its wait alone: readers stop where it would answer.
    clock.lookWithin(1100 * kMs, 100 * kMs);
    EXPECT_EQ(at(clock, 13050 * kMs), 1350 * kMs);
    EXPECT_EQ(at(clock, 14050 * kMs), 1400 * kMs) << "no later than a late look answers";
    EXPECT_EQ(clock.look(20000 * kMs), 1400 * kMs);
}

// A reader kept from running between what it loads of the clock and its reading of
// the source: the source runs the looker's looks first, once.
RunningClock* s_kept = nullptr;
void (*s_looksMeanwhile)(RunningClock&) = nullptr;
uint64_t sourceAfterLooks() {
    if (auto looks = std::exchange(s_looksMeanwhile, nullptr)) looks(*s_kept);
    return s_raw.load();
}

// Where nothing bounds the clock, a look that leaves out a stop while a reader is
// kept from running must not make that reader answer the stop's time, which the
// next reading would take back.
TEST(RunningClock, AReaderKeptFromRunningAcrossALookThatLeftOutAStopDoesNotGoBack) {
    struct Row {
        const char* name;
        // The looks before the reader starts.
        void (*before)(RunningClock&);
    };
    const Row rows[] = {
        {"before the first look", [](RunningClock&) {}},
        {"after a look with no bound",
         [](RunningClock& clock) {
             clock.lookWithin(60 * kMs);
             clock.look(s_raw.load());
             clock.lookWithin(0);
             s_raw.fetch_add(100 * kMs);
             clock.look(s_raw.load());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunningClock clock;
        s_raw.store(1000 * kMs);
        row.before(clock);
        s_kept = &clock;
        // Looks on time, then one after a stop of 12 s, of which the bound counts.
        s_looksMeanwhile = [](RunningClock& kept) {
            kept.lookWithin(60 * kMs);
            kept.look(s_raw.load());
            kept.lookWithin(60 * kMs);
            s_raw.fetch_add(12000 * kMs);
            kept.look(s_raw.load());
        };
        const uint64_t kept = clock.now(&sourceAfterLooks);
        EXPECT_EQ(s_looksMeanwhile, nullptr) << "the looks ran";
        const uint64_t next = clock.now(&source);
        EXPECT_LE(kept, next);
        EXPECT_EQ(next, clock.look(s_raw.load()));
    }
}

// Readers on other threads while the looker writes: none goes back, whichever of a
// look's time left out and its bound it sees first, and whether it starts before
// the first look or once the clock runs.
std::atomic<uint64_t> s_sharedRaw{0};
uint64_t sharedSource() { return s_sharedRaw.load(); }

TEST(RunningClock, ReadersOnOtherThreadsNeverGoBack) {
    for (const bool readersFirst : {true, false}) {
        SCOPED_TRACE(readersFirst ? "readers that start before the first look" : "readers that start once it runs");
        RunningClock clock;
        std::atomic<uint64_t>& raw = s_sharedRaw;
        raw.store(0);
        std::atomic<bool> done{false};
        constexpr uint64_t kWithin = 3;
        std::vector<std::thread> readers;
        std::atomic<int> faults{0};
        const auto startReaders = [&] {
            for (int i = 0; i < 2; ++i) {
                readers.emplace_back([&] {
                    uint64_t last = 0;
                    while (!done.load()) {
                        const uint64_t now = clock.now(&sharedSource);
                        if (now < last) faults.fetch_add(1);
                        last = now;
                    }
                });
            }
        };
        if (readersFirst) startReaders();
        // A stop of 1,000 every tenth look: the clock runs at most kWithin a look.
        uint64_t looks = 0;
        for (uint64_t step = 1; step <= 200000; ++step) {
            clock.lookWithin(kWithin);
            raw.fetch_add(step % 10 == 0 ? 1000 : 1);
            const uint64_t now = clock.look(raw.load());
            if (now > looks * kWithin + kWithin) faults.fetch_add(1);
            ++looks;
            if (step == 1 && !readersFirst) startReaders();
        }
        done.store(true);
        for (std::thread& reader : readers) reader.join();
        EXPECT_EQ(faults.load(), 0);
    }
}

}  // namespace
}  // namespace engine
