/*
 * Lets any thread queue work for the main thread's event loop. A task goes into a mutex-guarded
 * deque, and a write to an eventfd makes it readable. A QSocketNotifier on the main thread turns
 * that into a drain of the deque. initialize() must run first on the main thread, because the
 * notifier is created there and parented to the application object; post() only looks up the
 * single queue and hands the task on.
 */
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <deque>
#include <mutex>

#include <sys/eventfd.h>
#include <unistd.h>

namespace {

class MainThreadQueue {
public:
    // The counter starts at zero. Non-blocking mode means drain()'s read cannot hang when the
    // counter is already zero, and close-on-exec keeps the descriptor out of child processes.
    MainThreadQueue() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, QCoreApplication::instance());
        // With the notifier as context, the connection ends when the notifier is destroyed, and
        // the lambda runs in the notifier's thread.
        QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { drain(); });
    }

    void post(std::function<void()> task) {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        const uint64_t one = 1;
        // A full counter (never in practice) still leaves the descriptor readable.
        [[maybe_unused]] const ssize_t written = ::write(m_fd, &one, sizeof one);
    }

private:
    void drain() {
        uint64_t count = 0;
        // Reading resets the counter, so the descriptor stops being readable. Three posts between
        // wakes add up to 3, which one read clears, and the loop below then runs all three tasks.
        [[maybe_unused]] const ssize_t read = ::read(m_fd, &count, sizeof count);
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(m_mutex);
                if (m_tasks.empty())
                    return;
                // Each task is taken out under the lock but run without it, so a task may post
                // further tasks, which this same loop then runs.
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
    }

    int m_fd;
    QPointer<QSocketNotifier> m_notifier;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
};

std::mutex g_instanceMutex;
MainThreadQueue* g_instance = nullptr; // lives until the process ends

} // namespace

void MainThread::initialize() {
    Q_ASSERT(isMainThread());
    std::lock_guard lock(g_instanceMutex);
    if (!g_instance)
        g_instance = new MainThreadQueue();
}

void MainThread::post(std::function<void()> task) {
    MainThreadQueue* queue = nullptr;
    {
        std::lock_guard lock(g_instanceMutex);
        queue = g_instance;
    }
    Q_ASSERT_X(queue, "MainThread::post", "MainThread::initialize() was not called");
    if (queue)
        queue->post(std::move(task));
}

// Before an application object exists this is false on every thread.
bool MainThread::isMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
