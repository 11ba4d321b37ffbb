/*
 * Runs queued operations one by one on a single worker thread, coordinated by one mutex and two
 * condition variables. m_wake wakes the worker and any pausing operation; m_stateChanged tells
 * test waiters about m_running and m_paused. shutdown() sets m_stopping, which blocks new
 * operations, ends pauses and makes the worker leave before its next operation.
 */
#include "platform/SerialOperationQueue.h"

#include <cassert>

// m_worker is declared last, so the mutex, condition variables and flags that run() uses at once
// are already constructed when the thread starts.
SerialOperationQueue::SerialOperationQueue() : m_worker([this] { run(); }) {}

SerialOperationQueue::~SerialOperationQueue() {
    shutdown();
}

void SerialOperationQueue::addOperation(Operation operation) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_operations.push_back(std::move(operation));
    }
    m_wake.notify_all();
}

bool SerialOperationQueue::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(m_mutex);
    if (m_stopping)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + duration;
    // The pause ends only if m_pauseEnds changes after this snapshot. With 4 here, an endPause()
    // makes it 5 and wakes the wait, while an endPause() made before this pause began is already
    // part of the snapshot and has no effect.
    const std::uint64_t pauseEnds = m_pauseEnds;
    m_paused = true;
    m_stateChanged.notify_all();
    // At the deadline wait_until returns even though the predicate is false; either way, the
    // result depends only on m_stopping.
    m_wake.wait_until(lock, deadline, [&] { return m_stopping || m_pauseEnds != pauseEnds; });
    m_paused = false;
    return !m_stopping;
}

void SerialOperationQueue::endPause() {
    {
        std::lock_guard lock(m_mutex);
        ++m_pauseEnds;
    }
    m_wake.notify_all();
}

void SerialOperationQueue::shutdown() {
    std::deque<Operation> dropped;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        // The worker cannot join itself: a call from inside an operation would block or throw at
        // join().
        assert(std::this_thread::get_id() != m_worker.get_id());
        m_stopping = true;
        // Taking the whole queue under the lock means the worker, once woken, finds m_stopping set
        // and runs nothing more.
        dropped.swap(m_operations);
    }
    m_wake.notify_all();
    m_stateChanged.notify_all();
    m_worker.join();
    // `dropped` goes out of scope here, away from the lock: the captures of an operation (a strong
    // reference to a repository, say) may do real work when they are released.
}

bool SerialOperationQueue::waitUntilIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_stateChanged.wait_for(lock, timeout, [&] { return !m_running && m_operations.empty(); });
}

bool SerialOperationQueue::waitUntilPaused(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_stateChanged.wait_for(lock, timeout, [&] { return m_paused; });
}

void SerialOperationQueue::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // The predicate covers spurious wakeups, and m_stopping is checked first, so shutdown wins
        // over queued work.
        m_wake.wait(lock, [&] { return m_stopping || !m_operations.empty(); });
        if (m_stopping)
            return;
        Operation operation = std::move(m_operations.front());
        m_operations.pop_front();
        // Set before unlocking, so waitUntilIdle() never sees an empty queue with nothing marked
        // running while an operation is about to start.
        m_running = true;
        lock.unlock();
        operation();
        operation = nullptr; // release its captures outside the lock, on this thread
        lock.lock();
        m_running = false;
        m_stateChanged.notify_all();
    }
}
