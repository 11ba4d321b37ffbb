#pragma once

#include "platform/GitAccess.h"

#include <QHash>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

// Git access where one repository that stops answering (a FIFO for a file, a hung network mount)
// holds up only itself. Each call runs on a thread of its own and is waited for up to `bound`; past
// that the caller gets the failure answer at once and the repository counts as not answering, and
// every later call for it gets the failure answer without waiting, until the stuck call returns.
// So at most one thread is ever stuck per repository, and nobody else waits on it.
//
// Threads left stuck are never joined: the process may end while they are still blocked.
class BoundedGitAccess : public GitAccess {
public:
    BoundedGitAccess(GitAccess& inner, std::chrono::milliseconds bound);
    ~BoundedGitAccess() override;

    GitOpening opening(const QString& path) override;
    bool enumerateFileStatus(const QString& path,
                             const std::function<void(const GitStatusEntry&, bool& stop)>& block) override;
    GitAnswer committed(const QString& path) override;
    GitAnswer committedWatched(const QString& path,
                               const std::shared_ptr<FileChangeJournal>& changes) override;
    GitAnswer pushed(const QString& path) override;
    std::optional<QString> currentBranch(const QString& path) override;
    std::optional<QDateTime> lastModified(const QString& path, const LastModifiedObserver& observer) override;
    bool answering(const QString& path) override;
    bool withinBound(const QString& path, const std::function<void()>& work) override;
    // The inner filter, unbounded: it runs on the watcher's own thread.
    std::shared_ptr<FileEventFilter> watchFilter(const QString& path) override;

    // From now on, nobody waits: calls in progress and later ones get the failure answer at once.
    // For quitting, so that it never waits on a stuck call.
    void stopWaiting();
    // How many calls have not returned past their bound.
    int stuckCalls() const;

private:
    struct Shared;
    struct Call;

    // Runs `work` for the repository at `path`; `fallback` when it is stuck or does not answer in time.
    template <typename T>
    T run(const QString& path, T fallback, std::function<T(const std::shared_ptr<Call>&)> work);

    GitAccess& m_inner;
    const std::chrono::milliseconds m_bound;
    // Outlives this object while stuck threads still hold it.
    std::shared_ptr<Shared> m_shared;
};
