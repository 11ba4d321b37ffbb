#pragma once

#include <QObject>

#include <functional>
#include <memory>

// Runs blocking work (git queries, tree scans) away from the main thread and hands the result back
// to the main thread. The interface never blocks its caller.
class WorkRunner {
public:
    virtual ~WorkRunner() = default;

    // Runs `work` on a worker, then `done` on the main thread, unless `context` is gone by then.
    virtual void run(QObject* context, std::function<void()> work, std::function<void()> done) = 0;

    // Typed convenience: the result of `work` is passed to `done`.
    template <typename Result>
    void run(QObject* context, std::function<Result()> work, std::function<void(Result)> done) {
        auto result = std::make_shared<Result>();
        run(
            context, [result, work = std::move(work)] { *result = work(); },
            [result, done = std::move(done)] { done(std::move(*result)); });
    }
};
