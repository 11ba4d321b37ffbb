#pragma once

#include "platform/WorkRunner.h"

#include <QPointer>

// Runs work and its completion at once on the calling thread: deterministic tests of logic that
// normally hands its git work to a worker.
class InlineWorkRunner : public WorkRunner {
public:
    using WorkRunner::run;
    void run(QObject* context, std::function<void()> work, std::function<void()> done) override {
        QPointer<QObject> guard(context);
        work();
        if (guard)
            done();
    }
};
