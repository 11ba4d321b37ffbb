#include "platform/ThreadPoolWorkRunner.h"

#include <QCoreApplication>
#include <QPointer>

ThreadPoolWorkRunner::ThreadPoolWorkRunner(int maxThreads) {
    m_pool.setMaxThreadCount(maxThreads);
}

ThreadPoolWorkRunner::~ThreadPoolWorkRunner() {
    m_pool.waitForDone();
}

void ThreadPoolWorkRunner::run(QObject* context, std::function<void()> work, std::function<void()> done) {
    QPointer<QObject> guard(context);
    m_pool.start([guard = std::move(guard), work = std::move(work), done = std::move(done)]() mutable {
        work();
        // The application object outlives every context; the guard is only read on the main thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard = std::move(guard), done = std::move(done)] {
                if (guard)
                    done();
            },
            Qt::QueuedConnection);
    });
}

void ThreadPoolWorkRunner::waitForDone() {
    m_pool.waitForDone();
}

WorkRunner& WorkRunner::system() {
    static ThreadPoolWorkRunner runner(2);
    return runner;
}
