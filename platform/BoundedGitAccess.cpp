#include "platform/BoundedGitAccess.h"

#include <thread>

// What the threads of the calls share with this object; kept alive by the last of them.
struct BoundedGitAccess::Shared {
    mutable std::mutex mutex;
    std::condition_variable changed;
    // Repositories with a call still running past its bound.
    QHash<QString, int> stuck;
    bool stopWaiting = false;
};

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

BoundedGitAccess::BoundedGitAccess(GitAccess& inner, std::chrono::milliseconds bound)
    : m_inner(inner), m_bound(bound), m_shared(std::make_shared<Shared>()) {}

BoundedGitAccess::~BoundedGitAccess() {
    stopWaiting();
}

template <typename T>
T BoundedGitAccess::run(const QString& path, T fallback,
                        std::function<T(const std::shared_ptr<Call>&)> work) {
    auto call = std::make_shared<Call>();
    auto answer = std::make_shared<std::optional<T>>();
    std::shared_ptr<Shared> shared = m_shared;
    {
        std::lock_guard lock(shared->mutex);
        if (shared->stopWaiting || shared->stuck.value(path) > 0)
            return fallback;
    }
    std::thread([shared, call, answer, path, work = std::move(work)] {
        T result = work(call);
        std::lock_guard lock(shared->mutex);
        *answer = std::move(result);
        call->done = true;
        if (call->abandoned) {
            // The caller gave up on this one: the repository answers again.
            if (--shared->stuck[path] <= 0)
                shared->stuck.remove(path);
        }
        shared->changed.notify_all();
    }).detach();

    std::unique_lock lock(shared->mutex);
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

bool BoundedGitAccess::withinBound(const QString& path, const std::function<void()>& work) {
    return run<bool>(path, false, [work](const auto&) {
        work();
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
}

int BoundedGitAccess::stuckCalls() const {
    std::lock_guard lock(m_shared->mutex);
    int count = 0;
    for (const int n : m_shared->stuck)
        count += n;
    return count;
}
