#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// A queue of operations run one at a time, in the order added, on one dedicated worker thread.
// Operations may be added from any thread, also from inside a running operation (they then run after
// everything already queued). An operation may wait with pause(), which shutdown() cuts short so the
// program can quit at once instead of sitting out a long pause.
class SerialOperationQueue {
public:
    using Operation = std::function<void()>;

    SerialOperationQueue();
    // Same as shutdown().
    ~SerialOperationQueue();

    SerialOperationQueue(const SerialOperationQueue&) = delete;
    SerialOperationQueue& operator=(const SerialOperationQueue&) = delete;

    // Queues `operation`. After shutdown() it is dropped without running.
    void addOperation(Operation operation);

    // Blocks the calling operation for `duration`. Returns true when the time has passed (or the
    // pause was cut short with endPause()), false at once when the queue is shutting down; the
    // operation should then return without further work.
    bool pause(std::chrono::milliseconds duration);

    // Ends a pause in progress early, as if its time had passed. Nothing happens when no operation
    // is pausing.
    void endPause();

    // Drops the operations not yet started, cuts a pause short, waits for the running operation to
    // return and stops the worker. Idempotent; must not be called from inside an operation.
    void shutdown();

    // For tests: wait until nothing is queued or running (true), or until the timeout (false).
    bool waitUntilIdle(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // For tests: wait until the running operation is inside pause() (true), or the timeout (false).
    bool waitUntilPaused(std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    void run();

    std::mutex m_mutex;
    // Wakes the worker for new work and a pause for shutdown or endPause().
    std::condition_variable m_wake;
    // Tells waiters in waitUntilIdle()/waitUntilPaused() that the state changed.
    std::condition_variable m_stateChanged;
    std::deque<Operation> m_operations;
    bool m_stopping = false;
    bool m_running = false;
    bool m_paused = false;
    std::uint64_t m_pauseEnds = 0;
    std::thread m_worker;
};
