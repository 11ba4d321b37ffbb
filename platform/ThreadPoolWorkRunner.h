#pragma once

#include "platform/WorkRunner.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// A small pool of std::threads for blocking work; results are handed to the main thread through
// MainThread. Plain std primitives keep every hand-over visible to ThreadSanitizer.
class ThreadPoolWorkRunner : public WorkRunner {
public:
    explicit ThreadPoolWorkRunner(int threads = 2);
    // Finishes the work already started, drops the work not yet started.
    ~ThreadPoolWorkRunner() override;

    using WorkRunner::run;
    // Call on the main thread.
    void run(QObject* context, std::function<void()> work, std::function<void()> done) override;

    // Blocks until no work is queued or running (tests). Completions may still be on their way to
    // the main thread.
    void waitForDone();

private:
    void workerLoop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_queue;
    int m_running = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
