/*
 * Operations wait in m_waiting, move to m_running when a worker takes them, and leave it when
 * their work returns. One mutex guards both lists, the threads, the limit and the stopping flag,
 * while the work itself runs unlocked. Workers sleep on m_workArrived until a slot and an
 * operation are free or the queue stops; callers that wait for an idle queue sleep on
 * m_allFinished. Each operation counts in g_inFlight from its adding until it is dropped or
 * finished.
 */
#include "framework/runtime/operation_queue.h"

#include <algorithm>
#include <utility>

namespace fw {
namespace {

class FunctionOperation final : public Operation {
public:
    explicit FunctionOperation(std::function<void(const Operation&)> work) : m_work(std::move(work)) {}
    void main() override {
        // Calling an empty std::function would throw, so an operation without work just ends.
        if (m_work) m_work(*this);
    }

private:
    std::function<void(const Operation&)> m_work;
};

// Operations added and not yet finished or dropped, over all queues.
std::atomic<size_t> g_inFlight{0};

}  // namespace

size_t OperationQueue::operationsInFlight() { return g_inFlight.load(std::memory_order_acquire); }

size_t OperationQueue::defaultMaxConcurrentOperationCount() {
    // hardware_concurrency may answer 0 when the number is unknown.
    return std::max(1u, std::thread::hardware_concurrency());
}

OperationQueue::OperationQueue(size_t maxConcurrentOperationCount)
    : m_max(maxConcurrentOperationCount ? maxConcurrentOperationCount : defaultMaxConcurrentOperationCount()) {}

OperationQueue::~OperationQueue() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock, so that a worker can't test the flag, miss the change and then sleep
        // through the notification below.
        m_stopping = true;
        for (const auto& operation : m_running) operation->cancel();
    }
    cancelAll();
    m_workArrived.notify_all();
    // The lock is free by now, as workers need it to finish their operation and see m_stopping.
    for (std::thread& thread : m_threads) thread.join();
}

void OperationQueue::setMaxConcurrentOperationCount(size_t count) {
    {
        std::lock_guard lock(m_mutex);
        m_max = count ? count : defaultMaxConcurrentOperationCount();
        // Adds only as many threads as there is work for: with a limit of 8, 2 threads, 2 running
        // and 3 waiting operations, it stops at 5.
        while (m_threads.size() < std::min(m_max, m_waiting.size() + m_running.size()))
            m_threads.emplace_back([this] { workerLoop(); });
    }
    m_workArrived.notify_all();
}

size_t OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(m_mutex);
    return m_max;
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    if (!operation) return;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        m_waiting.push_back(std::move(operation));
        g_inFlight.fetch_add(1, std::memory_order_acq_rel);
        // An idle thread is used before a new one is made: with 1 thread, nothing running and 1
        // operation waiting, the target is 1 and no thread is added.
        if (m_threads.size() < std::min(m_max, m_waiting.size() + m_running.size()))
            m_threads.emplace_back([this] { workerLoop(); });
    }
    m_workArrived.notify_one();
}

std::shared_ptr<Operation> OperationQueue::addOperation(std::function<void(const Operation&)> work) {
    auto operation = std::make_shared<FunctionOperation>(std::move(work));
    addOperation(operation);
    return operation;
}

void OperationQueue::cancelAll() {
    std::deque<std::shared_ptr<Operation>> dropped;
    {
        std::lock_guard lock(m_mutex);
        dropped.swap(m_waiting);
        // Dropped operations never reach the worker's own decrement, so they are taken off the
        // count here.
        g_inFlight.fetch_sub(dropped.size(), std::memory_order_acq_rel);
        for (const auto& operation : m_running) operation->cancel();
    }
    for (const auto& operation : dropped) operation->cancel();
    m_allFinished.notify_all();
    // `dropped` is released here, outside the lock: an operation's destructor may
    // take locks of its own.
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(m_mutex);
    m_allFinished.wait(lock, [this] { return m_waiting.empty() && m_running.empty(); });
}

size_t OperationQueue::operationCount() const {
    std::lock_guard lock(m_mutex);
    return m_waiting.size() + m_running.size();
}

void OperationQueue::workerLoop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // The second test keeps surplus threads asleep after the limit was lowered.
        m_workArrived.wait(lock, [this] { return m_stopping || (!m_waiting.empty() && m_running.size() < m_max); });
        if (m_stopping) return;
        std::shared_ptr<Operation> operation = std::move(m_waiting.front());
        m_waiting.pop_front();
        // Done under the same lock as the pop, so the operation is in one of the lists at every
        // moment another thread can look.
        m_running.push_back(operation);
        lock.unlock();
        // Covers a cancel that arrives after the operation left m_waiting but before its work
        // began.
        if (!operation->isCancelled()) operation->main();
        lock.lock();
        m_running.erase(std::find(m_running.begin(), m_running.end(), operation));
        g_inFlight.fetch_sub(1, std::memory_order_acq_rel);
        // Released outside the lock, for the same reason as in cancelAll.
        lock.unlock();
        operation.reset();
        lock.lock();
        // A slot is free: another thread may be waiting for one.
        m_workArrived.notify_one();
        // Tested after the lock is taken again, since operations may have been added while it was
        // free.
        if (m_waiting.empty() && m_running.empty()) m_allFinished.notify_all();
    }
}

}  // namespace fw
