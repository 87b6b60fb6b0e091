// What the process waits for, as the thread that takes interrupts reads it: the main
// thread's innermost wait, else the latest of another thread's, and a name made at
// run time (a save's file) that outlives its wait.
#include "engine/foundation/waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

using engine::Waiting;

const char* named() {
    Waiting::Clock::time_point since;
    return Waiting::now(since);
}

// A wait on a thread of its own, begun and ended when the test says.
class WaitOnAnotherThread {
public:
    explicit WaitOnAnotherThread(const char* what)
        : m_thread([this, what] {
              std::unique_lock lock(m_mutex);
              {
                  const Waiting waiting(what);
                  m_begun = true;
                  m_changed.notify_all();
                  m_changed.wait(lock, [this] { return m_end; });
              }
              m_ended = true;
              m_changed.notify_all();
          }) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_begun; });
    }
    ~WaitOnAnotherThread() {
        end();
        m_thread.join();
    }
    void end() {
        std::unique_lock lock(m_mutex);
        m_end = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_ended; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_begun = false, m_end = false, m_ended = false;
    std::thread m_thread;
};

TEST(WaitingNamed, TheMainThreadsInnermostWaitIsNamedWhateverTheOtherThreadsDo) {
    EXPECT_EQ(named(), nullptr);
    {
        const Waiting outer("the game's scripts");
        EXPECT_STREQ(named(), "the game's scripts");
        {
            const Waiting inner("a save");
            EXPECT_STREQ(named(), "a save");
            // Another thread's wait that comes and goes meanwhile: it named nothing
            // once it went, while the main thread still waited on its save.
            WaitOnAnotherThread other("a store's lock");
            EXPECT_STREQ(named(), "a save");
            other.end();
            EXPECT_STREQ(named(), "a save");
        }
        EXPECT_STREQ(named(), "the game's scripts");
    }
    EXPECT_EQ(named(), nullptr);
}

TEST(WaitingNamed, WithoutAWaitOnTheMainThreadTheLatestOfTheOthersIsNamed) {
    std::optional<WaitOnAnotherThread> first, second;
    first.emplace("a store's lock");
    EXPECT_STREQ(named(), "a store's lock");
    second.emplace("network work");
    EXPECT_STREQ(named(), "network work");
    second.reset();
    EXPECT_STREQ(named(), "a store's lock");
    first.reset();
    EXPECT_EQ(named(), nullptr);
}

TEST(WaitingNamed, ANameMadeAtRunTimeOutlivesWhatItWasMadeFrom) {
    std::string made = "a save to '/home/player/store.plist'";
    const char* kept = Waiting::kept(made, "a save");
    made.assign(made.size(), 'x');
    EXPECT_STREQ(kept, "a save to '/home/player/store.plist'");
    // One copy for each different name, whichever thread asks.
    const char* again = nullptr;
    std::thread([&] { again = Waiting::kept("a save to '/home/player/store.plist'", "a save"); }).join();
    EXPECT_EQ(again, kept);
    const char* other = Waiting::kept("a save to '/home/player/other.plist'", "a save");
    EXPECT_NE(other, kept);
    EXPECT_STREQ(other, "a save to '/home/player/other.plist'");
}

}  // namespace
