#pragma once
// Work off the main thread. Operations run on the queue's own worker threads, at
// most a given number at once, taken in the order they were added; the threads
// are made as work needs them, up to that number, and live as long as the queue.
// cancelAll drops the operations that have not started (they never run) and tells
// the running ones, which see isCancelled() and end on their own terms.
//
// An operation hands its result to the main thread with RunLoop::runOnMainAndWait.
// The queue's destructor cancels everything and waits for the running operations:
// when one of them may be waiting on the main thread, shut the run loop down
// before the queue goes, or the two threads wait for each other. For the same
// reason the main thread never calls waitUntilAllOperationsAreFinished while an
// operation may be handing over to it.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace fw {

class Operation {
public:
    Operation() = default;
    virtual ~Operation() = default;
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // The work, on one of the queue's threads. Not called for an operation that was
    // cancelled before it started.
    virtual void main() = 0;

    // Any thread.
    void cancel() { m_cancelled.store(true, std::memory_order_release); }
    bool isCancelled() const { return m_cancelled.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_cancelled{false};
};

class OperationQueue {
public:
    // The machine's hardware threads (at least 1).
    static size_t defaultMaxConcurrentOperationCount();

    // 0: the default count. 1 makes a serial queue.
    explicit OperationQueue(size_t maxConcurrentOperationCount = 0);
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    // 0: the default count. A lower count lets the running operations end; a
    // higher one starts waiting operations at once.
    void setMaxConcurrentOperationCount(size_t count);
    size_t maxConcurrentOperationCount() const;

    // Any thread. A null operation is ignored.
    void addOperation(std::shared_ptr<Operation> operation);
    // `work` as an operation; it receives its operation, to ask whether it was
    // cancelled.
    std::shared_ptr<Operation> addOperation(std::function<void(const Operation&)> work);

    // Any thread: the waiting operations are dropped unrun, the running ones told.
    void cancelAll();
    // Blocks until no operation waits or runs (see above for the main thread).
    void waitUntilAllOperationsAreFinished();
    // Waiting and running.
    size_t operationCount() const;
    // Any thread: the waiting and running operations of every queue of the process.
    static size_t operationsInFlight();

private:
    void workerLoop();

    mutable std::mutex m_mutex;
    std::condition_variable m_workArrived;
    std::condition_variable m_allFinished;
    std::deque<std::shared_ptr<Operation>> m_waiting;
    std::vector<std::shared_ptr<Operation>> m_running;
    std::vector<std::thread> m_threads;
    size_t m_max;
    bool m_stopping = false;
};

}  // namespace fw
