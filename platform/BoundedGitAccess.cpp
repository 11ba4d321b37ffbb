#include "platform/BoundedGitAccess.h"

#include <thread>

// What the threads of the calls share with this object; kept alive by the last of them.
struct BoundedGitAccess::Shared {
    mutable std::mutex mutex;
    std::condition_variable changed;
    // Repositories with a call still running past its bound.
    QHash<QString, int> stuck;
    bool stopWaiting = false;
    // Threads waiting for a call, the most recently used last.
    std::vector<std::shared_ptr<Runner>> idle;
    int threads = 0;
};

// A kept thread: it runs one call at a time and waits for the next while it is idle.
struct BoundedGitAccess::Runner {
    // Does the call's work and gives what records its answer, which runs under Shared::mutex once the
    // thread is idle again, so that the caller's next call finds it so. Set under Shared::mutex.
    std::function<std::function<void()>()> job;
    std::condition_variable wake;
};

namespace {

// The loop of a kept thread, until it has been idle for `idleEnd` or the access ends.
template <typename Shared, typename Runner>
void serve(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Runner>& runner,
           std::chrono::milliseconds idleEnd) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        if (runner->job) {
            auto job = std::move(runner->job);
            runner->job = nullptr;
            lock.unlock();
            std::function<void()> record = job();
            job = nullptr;
            lock.lock();
            const bool ending = shared->stopWaiting;
            if (!ending)
                shared->idle.push_back(runner);
            record();
            if (ending)
                break;
        }
        // Against the system clock, for the same reason as the wait for a call below.
        const bool woken = runner->wake.wait_until(lock, std::chrono::system_clock::now() + idleEnd, [&] {
            return runner->job != nullptr || shared->stopWaiting;
        });
        if (!woken || !runner->job) {
            std::erase(shared->idle, runner);
            break;
        }
    }
    --shared->threads;
}

} // namespace

// One call: its answer, and whether the caller still wants the reports it sends along the way.
struct BoundedGitAccess::Call {
    bool done = false;
    // Set once the caller has given up: callbacks into the caller's objects must not run any more.
    bool abandoned = false;
    // Held while a callback runs, so giving up waits for a callback in progress, never for git.
    std::mutex callbackMutex;

    // Runs `callback` only while the caller still waits for this call.
    template <typename F> bool report(F&& callback) {
        std::lock_guard lock(callbackMutex);
        if (abandoned)
            return false;
        callback();
        return true;
    }
};

BoundedGitAccess::BoundedGitAccess(GitAccess& inner, std::chrono::milliseconds bound,
                                   std::chrono::milliseconds idleEnd)
    : m_inner(inner), m_bound(bound), m_idleEnd(idleEnd), m_shared(std::make_shared<Shared>()) {}

BoundedGitAccess::~BoundedGitAccess() {
    stopWaiting();
}

template <typename T>
T BoundedGitAccess::run(const QString& path, T fallback,
                        std::function<T(const std::shared_ptr<Call>&)> work) {
    auto call = std::make_shared<Call>();
    auto answer = std::make_shared<std::optional<T>>();
    std::shared_ptr<Shared> shared = m_shared;
    std::unique_lock lock(shared->mutex);
    if (shared->stopWaiting || shared->stuck.value(path) > 0)
        return fallback;
    auto job = [shared, call, answer, path, work = std::move(work)]() -> std::function<void()> {
        auto result = std::make_shared<T>(work(call));
        return [shared, call, answer, path, result] {
            *answer = std::move(*result);
            call->done = true;
            if (call->abandoned) {
                // The caller gave up on this one: the repository answers again.
                if (--shared->stuck[path] <= 0)
                    shared->stuck.remove(path);
            }
            shared->changed.notify_all();
        };
    };
    if (!shared->idle.empty()) {
        const std::shared_ptr<Runner> runner = std::move(shared->idle.back());
        shared->idle.pop_back();
        runner->job = std::move(job);
        runner->wake.notify_one();
    } else {
        auto runner = std::make_shared<Runner>();
        runner->job = std::move(job);
        ++shared->threads;
        std::thread([shared, runner, idleEnd = m_idleEnd] { serve(shared, runner, idleEnd); }).detach();
    }

    // Against the system clock: that wait is the one ThreadSanitizer follows (GCC 12's does not see
    // the steady-clock one take the mutex back). A clock step only moves a 10 s bound.
    shared->changed.wait_until(lock, std::chrono::system_clock::now() + m_bound,
                               [&] { return call->done || shared->stopWaiting; });
    if (call->done)
        return std::move(**answer);
    ++shared->stuck[path];
    lock.unlock();
    {
        std::lock_guard callbackLock(call->callbackMutex);
        lock.lock();
        // It may have finished meanwhile; then it has already been counted out below.
        if (call->done) {
            if (--shared->stuck[path] <= 0)
                shared->stuck.remove(path);
            return std::move(**answer);
        }
        call->abandoned = true;
    }
    return fallback;
}

namespace {
// What a call that did not answer in time gives; the caller tells it apart through `answering`.
GitOpening notAnsweringOpening() {
    GitOpening opening;
    opening.kind = GitOpening::Kind::failed;
    opening.failure = QStringLiteral("not answering");
    return opening;
}
} // namespace

GitOpening BoundedGitAccess::opening(const QString& path) {
    return run<GitOpening>(path, notAnsweringOpening(),
                           [inner = &m_inner, path](const auto&) { return inner->opening(path); });
}

bool BoundedGitAccess::enumerateFileStatus(
    const QString& path, const std::function<void(const GitStatusEntry&, bool& stop)>& block) {
    return run<bool>(path, false, [inner = &m_inner, path, block](const std::shared_ptr<Call>& call) {
        return inner->enumerateFileStatus(path, [&](const GitStatusEntry& entry, bool& stop) {
            if (!call->report([&] { block(entry, stop); }))
                stop = true;
        });
    });
}

GitAnswer BoundedGitAccess::committed(const QString& path) {
    return run<GitAnswer>(path, GitAnswer::failed(QStringLiteral("not answering")),
                          [inner = &m_inner, path](const auto&) { return inner->committed(path); });
}

GitAnswer BoundedGitAccess::committedWatched(const QString& path,
                                             const std::shared_ptr<FileChangeJournal>& changes) {
    return run<GitAnswer>(
        path, GitAnswer::failed(QStringLiteral("not answering")),
        [inner = &m_inner, path, changes](const auto&) { return inner->committedWatched(path, changes); });
}

GitCheck BoundedGitAccess::check(const QString& path, const std::shared_ptr<FileChangeJournal>& changes) {
    GitCheck fallback;
    fallback.opening = notAnsweringOpening();
    return run<GitCheck>(path, fallback, [inner = &m_inner, path, changes](const auto&) {
        return inner->check(path, changes);
    });
}

GitAnswer BoundedGitAccess::pushed(const QString& path) {
    return run<GitAnswer>(path, GitAnswer::failed(QStringLiteral("not answering")),
                          [inner = &m_inner, path](const auto&) { return inner->pushed(path); });
}

std::optional<QString> BoundedGitAccess::currentBranch(const QString& path) {
    return run<std::optional<QString>>(
        path, std::nullopt, [inner = &m_inner, path](const auto&) { return inner->currentBranch(path); });
}

std::optional<QDateTime> BoundedGitAccess::lastModified(const QString& path,
                                                        const LastModifiedObserver& observer) {
    return run<std::optional<QDateTime>>(
        path, std::nullopt, [inner = &m_inner, path, observer](const std::shared_ptr<Call>& call) {
            LastModifiedObserver guarded;
            if (observer.newer)
                guarded.newer = [&](int state, const QDateTime& date, const QString& workdirPath) {
                    call->report([&] { observer.newer(state, date, workdirPath); });
                };
            if (observer.failure)
                guarded.failure = [&](const QString& error) {
                    call->report([&] { observer.failure(error); });
                };
            return inner->lastModified(path, guarded);
        });
}

bool BoundedGitAccess::answering(const QString& path) {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->stuck.value(path) == 0 && m_inner.answering(path);
}

bool BoundedGitAccess::withinBound(const QString& path, const std::function<void(GitAccess& direct)>& work) {
    return run<bool>(path, false, [inner = &m_inner, work](const auto&) {
        work(*inner);
        return true;
    });
}

std::shared_ptr<FileEventFilter> BoundedGitAccess::watchFilter(const QString& path) {
    return m_inner.watchFilter(path);
}

void BoundedGitAccess::stopWaiting() {
    std::lock_guard lock(m_shared->mutex);
    m_shared->stopWaiting = true;
    m_shared->changed.notify_all();
    for (const auto& runner : m_shared->idle)
        runner->wake.notify_one();
}

int BoundedGitAccess::threads() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->threads;
}

int BoundedGitAccess::stuckCalls() const {
    std::lock_guard lock(m_shared->mutex);
    int count = 0;
    for (const int n : m_shared->stuck)
        count += n;
    return count;
}
