#pragma once

#include "platform/GitAccess.h"

#include <QHash>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

// Git access where one repository that stops answering (a FIFO for a file, a hung network mount)
// holds up only itself. Each call runs on another thread and is waited for up to `bound`; past that
// the caller gets the failure answer at once and the repository counts as not answering, and every
// later call for it gets the failure answer without waiting, until the stuck call returns. So at most
// one thread is ever stuck per repository, and nobody else waits on it.
//
// The threads are kept for the next calls while they are idle (starting one costs about as much as a
// check of an unchanged repository), and end after a while without work. Threads left stuck are
// never joined: the process may end while they are still blocked.
class BoundedGitAccess : public GitAccess {
public:
    // A thread idle for `idleEnd` ends.
    BoundedGitAccess(GitAccess& inner, std::chrono::milliseconds bound,
                     std::chrono::milliseconds idleEnd = std::chrono::seconds(30));
    ~BoundedGitAccess() override;

    GitOpening opening(const QString& path) override;
    bool enumerateFileStatus(const QString& path,
                             const std::function<void(const GitStatusEntry&, bool& stop)>& block) override;
    GitAnswer committed(const QString& path) override;
    GitAnswer committedWatched(const QString& path,
                               const std::shared_ptr<FileChangeJournal>& changes) override;
    GitAnswer pushed(const QString& path) override;
    GitCheck check(const QString& path, const std::shared_ptr<FileChangeJournal>& changes) override;
    std::optional<QString> currentBranch(const QString& path) override;
    std::optional<QDateTime> lastModified(const QString& path, const LastModifiedObserver& observer) override;
    bool answering(const QString& path) override;
    bool withinBound(const QString& path, const std::function<void(GitAccess& direct)>& work) override;
    // The inner filter, unbounded: it runs on the watcher's own thread.
    std::shared_ptr<FileEventFilter> watchFilter(const QString& path) override;

    // From now on, nobody waits: calls in progress and later ones get the failure answer at once.
    // For quitting, so that it never waits on a stuck call.
    void stopWaiting();
    // How many calls have not returned past their bound.
    int stuckCalls() const;
    // How many threads there are, idle or running a call.
    int threads() const;

private:
    struct Shared;
    struct Call;
    struct Runner;

    // Runs `work` for the repository at `path`; `fallback` when it is stuck or does not answer in time.
    template <typename T>
    T run(const QString& path, T fallback, std::function<T(const std::shared_ptr<Call>&)> work);

    GitAccess& m_inner;
    const std::chrono::milliseconds m_bound;
    const std::chrono::milliseconds m_idleEnd;
    // Outlives this object while stuck threads still hold it.
    std::shared_ptr<Shared> m_shared;
};
