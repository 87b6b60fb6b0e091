// Work off the main thread: the operation queue's concurrency and cancellation,
// and the hand-over of results to the main thread, shut-down included. No test
// waits on the wall clock: each waits for what must happen.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/runtime/operation_queue.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"

namespace {

// A counter that threads wait on until it reaches a value.
class Counter {
public:
    void add(int n = 1) {
        {
            std::lock_guard lock(m_mutex);
            m_value += n;
        }
        m_changed.notify_all();
    }
    void waitFor(int value) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_value >= value; });
    }
    int value() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_value = 0;
};

TEST(OperationQueue, NoMoreThanTheMaximumRunAtOnce) {
    constexpr int kOperations = 6;
    fw::OperationQueue queue(2);
    std::atomic<int> running{0}, most{0};
    Counter started, released, finished;
    for (int i = 0; i < kOperations; ++i)
        queue.addOperation([&, i](const fw::Operation&) {
            const int now = ++running;
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            started.add();
            // Held until the test lets this one go (in start order, one at a time).
            released.waitFor(i + 1);
            --running;
            finished.add();
        });
    EXPECT_EQ(queue.maxConcurrentOperationCount(), 2u);
    for (int i = 0; i < kOperations; ++i) {
        // Two run (fewer at the end), none of the others has started.
        started.waitFor(std::min(i + 2, kOperations));
        EXPECT_LE(started.value(), i + 2);
        released.add();
        finished.waitFor(i + 1);
    }
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(most, 2);
    EXPECT_EQ(queue.operationCount(), 0u);
}

TEST(OperationQueue, CancelAllDropsWaitingOperationsAndTellsRunningOnes) {
    fw::OperationQueue queue(1);
    Counter started;
    std::atomic<bool> sawCancel{false}, laterRan{false};
    auto running = queue.addOperation([&](const fw::Operation& self) {
        started.add();
        while (!self.isCancelled()) std::this_thread::yield();
        sawCancel = true;
    });
    struct Later : fw::Operation {
        explicit Later(std::atomic<bool>& ran) : ran(ran) {}
        void main() override { ran = true; }
        std::atomic<bool>& ran;
    };
    auto later = std::make_shared<Later>(laterRan);
    queue.addOperation(later);
    queue.addOperation([&](const fw::Operation&) { laterRan = true; });
    started.waitFor(1);
    EXPECT_EQ(queue.operationCount(), 3u);
    queue.cancelAll();
    EXPECT_TRUE(later->isCancelled());
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(sawCancel);
    EXPECT_FALSE(laterRan);
    EXPECT_EQ(queue.operationCount(), 0u);

    // The queue takes work again after a cancellation.
    std::atomic<bool> next{false};
    queue.addOperation([&](const fw::Operation&) { next = true; });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(next);
}

TEST(OperationQueue, DestroyingTheQueueCancelsAndWaitsForTheRunningOperation) {
    Counter started;
    std::atomic<bool> ended{false}, pendingRan{false};
    {
        fw::OperationQueue queue(1);
        queue.addOperation([&](const fw::Operation& self) {
            started.add();
            while (!self.isCancelled()) std::this_thread::yield();
            ended = true;
        });
        queue.addOperation([&](const fw::Operation&) { pendingRan = true; });
        started.waitFor(1);
    }
    EXPECT_TRUE(ended);
    EXPECT_FALSE(pendingRan);
}

TEST(MainThreadHandoff, ResultsRunOnTheMainThreadInTheOrderTheyCame) {
    fw::TestShellClock clock;
    fw::RunLoop loop(clock);
    std::atomic<int> wakes{0};
    loop.setWakeHandler([&] { ++wakes; });
    const std::thread::id main = std::this_thread::get_id();
    std::vector<std::string> ran;
    // On the main thread the function runs at once.
    EXPECT_TRUE(loop.runOnMainAndWait([&] { ran.push_back("main itself"); }));
    EXPECT_EQ(wakes, 0);

    Counter handedOver;
    std::atomic<int> answeredTrue{0};
    fw::OperationQueue queue(1);
    for (const char* name : {"first", "second"})
        queue.addOperation([&, name](const fw::Operation&) {
            const bool done = loop.runOnMainAndWait([&, name] {
                EXPECT_EQ(std::this_thread::get_id(), main);
                ran.push_back(name);
            });
            if (done) ++answeredTrue;
            handedOver.add();
        });
    for (int i = 1; i <= 2; ++i) {
        // Sleeps until the worker hands over, however long that takes.
        while (!loop.waitForHandoffs(10.0)) {
        }
        EXPECT_EQ(loop.performHandoffs(), 1u);
        handedOver.waitFor(i);
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"main itself", "first", "second"}));
    EXPECT_EQ(answeredTrue, 2);
    EXPECT_EQ(wakes, 2);
    EXPECT_FALSE(loop.hasHandoffs());
}

// A worker blocked in a hand-over when the loop shuts down is answered false and
// ends, so that the queue it runs on can be destroyed.
TEST(MainThreadHandoff, ShuttingTheLoopDownAnswersWaitingWorkersFalse) {
    fw::TestShellClock clock;
    auto loop = std::make_unique<fw::RunLoop>(clock);
    std::atomic<bool> ran{false};
    std::atomic<int> answeredFalse{0};
    Counter waiting;
    {
        fw::OperationQueue queue(3);
        for (int i = 0; i < 3; ++i)
            queue.addOperation([&](const fw::Operation&) {
                if (!loop->runOnMainAndWait([&] { ran = true; })) ++answeredFalse;
            });
        // At least one is waiting for the main thread; any that comes later is
        // answered at once.
        while (!loop->waitForHandoffs(10.0)) {
        }
        loop->shutdown();
        queue.waitUntilAllOperationsAreFinished();
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(answeredFalse, 3);
    EXPECT_TRUE(loop->isShutDown());
    EXPECT_FALSE(loop->runOnMainAndWait([&] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(loop->performHandoffs(), 0u);
}

TEST(MainThreadHandoff, DestroyingTheLoopReleasesAWaitingWorker) {
    fw::TestShellClock clock;
    auto loop = std::make_unique<fw::RunLoop>(clock);
    std::atomic<bool> answered{false}, result{true};
    std::thread worker([&] {
        result = loop->runOnMainAndWait([] {});
        answered = true;
    });
    while (!loop->waitForHandoffs(10.0)) {
    }
    loop.reset();
    worker.join();
    EXPECT_TRUE(answered);
    EXPECT_FALSE(result);
}

}  // namespace
