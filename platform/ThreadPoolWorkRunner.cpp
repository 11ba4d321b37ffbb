/*
 * Runs work on a fixed set of std::threads fed from one mutex-guarded deque, and sends each
 * completion back to the main thread through MainThread::post. m_running counts tasks that have
 * been taken but not finished. waitForDone() can then wait on the queue and the running count
 * under the same lock.
 */
#include "platform/ThreadPoolWorkRunner.h"

#include "platform/MainThread.h"

#include <QPointer>

ThreadPoolWorkRunner::ThreadPoolWorkRunner(int threads) {
    for (int i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { workerLoop(); });
}

ThreadPoolWorkRunner::~ThreadPoolWorkRunner() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Queued tasks are discarded without running, so their done callbacks are never posted;
        // workers finish only the task they are in.
        m_queue.clear();
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

void ThreadPoolWorkRunner::run(QObject* context, std::function<void()> work, std::function<void()> done) {
    // Repeated calls do nothing, and they make sure the queue exists before any worker calls
    // MainThread::post.
    MainThread::initialize();
    // The guard is made on the main thread and carried through the worker untouched, so done runs
    // only if the context is still alive when the posted task runs.
    QPointer<QObject> guard(context);
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(
            [guard = std::move(guard), work = std::move(work), done = std::move(done)]() mutable {
                work();
                // The guard is only read on the main thread, where its object lives and dies.
                MainThread::post([guard = std::move(guard), done = std::move(done)] {
                    if (guard)
                        done();
                });
            });
    }
    m_wake.notify_one();
}

void ThreadPoolWorkRunner::waitForDone() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_queue.empty() && m_running == 0; });
}

void ThreadPoolWorkRunner::workerLoop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                return;
            task = std::move(m_queue.front());
            m_queue.pop_front();
            ++m_running;
        }
        task();
        // Captures are released before m_running drops, so waitForDone() cannot return while a
        // task's captures are still being destroyed.
        task = nullptr;
        {
            std::lock_guard lock(m_mutex);
            --m_running;
        }
        // Every finished task wakes the waiters, which recheck the queue and count themselves.
        m_idle.notify_all();
    }
}
