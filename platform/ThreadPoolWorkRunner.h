#pragma once

#include "platform/WorkRunner.h"

#include <QThreadPool>

// Work on a private thread pool; results delivered through the main thread's event loop.
class ThreadPoolWorkRunner : public WorkRunner {
public:
    explicit ThreadPoolWorkRunner(int maxThreads = 2);
    ~ThreadPoolWorkRunner() override;

    using WorkRunner::run;
    void run(QObject* context, std::function<void()> work, std::function<void()> done) override;

    // Blocks until every started work item has finished (tests and orderly shutdown).
    void waitForDone();

private:
    QThreadPool m_pool;
};
