#pragma once

#include "app/RepositoryServices.h"
#include "platform/GitAccess.h"
#include "shared/RepositoryAge.h"
#include "shared/RepositoryStatus.h"
#include "shared/TodayItem.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class FileChangeJournal;
class FileEventMonitor;
class OneShotTimer;
class RepositoryDelegate;

// One registered working tree: where it is, what state its git tree is in, how long its changes have
// been left alone and until when reminders about it are snoozed.
//
// Threads: every field belongs to the main thread, and every report (delegate and "didUpdateRepos")
// is made there. The git work of a check runs on a worker (examine), and its findings are applied on
// the main thread (finishCheck) in the order of the check's steps, so no field needs a lock but the
// location. Only name() (fixed at construction), bookmark() and url() may be read from other threads;
// the location changes on the main thread when the directory is found moved.
class Repository : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kEventLatency{5000};
    static constexpr std::chrono::milliseconds kRecheckDelay{5000};
    static constexpr std::chrono::milliseconds kOldDelay{1800 * 1000};
    static constexpr std::chrono::milliseconds kAntiqueDelay{7200 * 1000};
    static constexpr int kFreshLimitMinutes = 30;
    static constexpr int kOldLimitMinutes = 120;
    static inline const QString kUpdateNotification = QStringLiteral("didUpdateRepos");

    // Resolves the bookmark, scans the tree's last modification and reads its branch, on the calling
    // thread. Reports nothing and does not start watching: the first check does.
    Repository(const QString& name, const QByteArray& data, RepositoryServices services,
               QObject* parent = nullptr);
    ~Repository() override;

    // Bookmark bytes for a directory; nothing when it cannot be made.
    static std::optional<QByteArray> storeBookmark(const QString& path);
    // The directory a bookmark names; nothing, with "invalid data" on standard output, when the bytes
    // do not resolve, followed by a line naming whose bookmark it is (`owner`).
    static std::optional<QString> retrieveBookmark(const QByteArray& data, const QString& owner);

    // True when the directory opens as a git repository (blocks on git: not for the main thread).
    bool isValid() const;

    // Starts a check: git work on a worker, then the findings applied and reported on the main thread.
    Q_INVOKABLE void check();
    // The same, running `then` on the main thread once the findings are applied.
    void checkThen(std::function<void()> then);

    // Which directory a path names: a directory deleted and made again, or another one moved into
    // its place, is not the one being watched.
    struct DirectoryIdentity {
        quint64 device = 0;
        quint64 inode = 0;
        bool operator==(const DirectoryIdentity&) const = default;
    };

    // What a check learns from git and the file system. Safe on any thread.
    struct CheckFindings {
        std::optional<QString> url; // the place examined
        std::optional<QString> branch;
        // The directory is there and can be read; what it is then.
        bool exists = false;
        DirectoryIdentity identity;
        GitOpening opening;
        // Where the bookmark found the directory when it is no longer at `url`, with the bookmark of
        // the new place.
        std::optional<QString> movedTo;
        QByteArray movedBookmark;
        bool evaluated = false; // committed/pushed were asked
        bool committed = false;
        bool pushed = false;
        // Why git could not answer, when it could not.
        std::optional<QString> failure;
        // False when git did not answer in time: the answers above are the failure answers.
        bool answering = true;
    };
    // Where a repository's directory is now and which directory it is: at `url`, or where the
    // bookmark finds it renamed (`moved`). Touches the file system (a hung mount blocks it).
    struct Location {
        QString path;
        std::optional<DirectoryIdentity> identity;
        bool moved = false;
        QByteArray movedBookmark;
    };
    static Location locate(const QString& url, const QByteArray& bookmark);
    // Looks at the directory (following the bookmark when it has moved), then asks git, all as one
    // call under the bound of the repository's git calls.
    // `changes`: the change journal of the watch on `url`, when there is one.
    static CheckFindings examine(GitAccess& git, const std::optional<QString>& url,
                                 const QByteArray& bookmark,
                                 const std::shared_ptr<FileChangeJournal>& changes = nullptr);
    // examine's look, on the thread of the bounded call, with `git` answering on that thread.
    static void lookAt(GitAccess& git, CheckFindings& findings, const QString& url,
                       const QByteArray& bookmark, const std::shared_ptr<FileChangeJournal>& changes);
    // The change journal of the running watch when it watches `url`; none otherwise. Any thread.
    std::shared_ptr<FileChangeJournal> journalFor(const std::optional<QString>& url) const;
    // Writes "Checking <name>..." (the first step of every check).
    void logCheckStart() const;
    // Applies findings on the main thread, with every report of a check.
    void finishCheck(const CheckFindings& findings);
    // Puts the repository in error for the reason (one line on standard output when the reason is
    // new), cancelling its reminders.
    void fail(const QString& reason);

    // Single git queries on the calling thread (they block: not for the main thread).
    bool isCommitted() const;
    bool isPushed() const;
    std::optional<QString> getBranch() const;
    // Scans the tracked files for the newest modification (blocks on the tree).
    void updateLastModified();
    // Takes `stored`, the date kept from an earlier run, when the tree could not be scanned (its
    // directory gone, say): the restart is no change in it.
    void restoreLastModified(const QDateTime& stored);

    // Starts watching: through a check, whose findings apply the watch on the main thread.
    Q_INVOKABLE void wat();
    // One batch of changes; `flag` tells whether it touched the git metadata directory.
    void event(bool flag);
    RepositoryAge computeAge() const;
    // The ageing timers' action: check, hand to the reminder, report.
    Q_INVOKABLE void ageingAction();
    Q_INVOKABLE void sleepOneHour();
    Q_INVOKABLE void sleepTomorrow();
    // Reports an update to the delegate and as "didUpdateRepos".
    Q_INVOKABLE void notify();

    QString name() const { return m_name; }
    QByteArray bookmark() const;
    // The working tree's absolute path; nothing when the bookmark did not resolve.
    std::optional<QString> url() const;
    QDateTime sleep() const { return m_sleep; }
    void setSleep(const QDateTime& sleep) { m_sleep = sleep; }
    QDateTime lastModified() const { return m_lastModified; }
    void setLastModified(const QDateTime& date) { m_lastModified = date; }
    RepositoryStatus status() const { return m_status; }
    // Why the status is `error`; nothing in every other status.
    std::optional<QString> errorReason() const { return m_errorReason; }
    RepositoryAge age() const { return m_age; }
    bool watching() const { return m_watching; }
    std::optional<QString> branch() const { return m_branch; }
    void setBranch(const std::optional<QString>& branch) { m_branch = branch; }
    RepositoryDelegate* delegate() const;
    void setDelegate(RepositoryDelegate* delegate);

    bool isTimerPending() const;
    bool isTimerOldPending() const;
    bool isTimerAntiquePending() const;

    // This repository as the widget shows it.
    TodayItem todayItem() const;

    const RepositoryServices& services() const { return m_services; }

signals:
    // Emitted on the main thread after a check's findings were applied (tests and the check cycle).
    void checkFinished();
    // The directory was found at another place: bookmark() now names it there.
    void moved();
    // Every report, before the "didUpdateRepos" notice goes out (the registry's bookkeeping).
    void reported();
    // A change was seen: lastModified() moved.
    void lastModifiedChanged();

private:
    void applyWatch(bool exists, const GitOpening& opening, const DirectoryIdentity& identity);
    void stopWatching();
    void cancelTimers();
    static std::optional<DirectoryIdentity> identityOf(const QString& path);
    void onFileEvents(const QString& root, const QStringList& paths);
    std::unique_ptr<OneShotTimer> armTimer(std::chrono::milliseconds delay, void (Repository::*action)());

    const RepositoryServices m_services;
    mutable std::mutex m_locationMutex;
    QByteArray m_bookmark;
    std::optional<QString> m_url;
    // The journal of the watch on m_url and the place it watches (under the location's lock).
    std::shared_ptr<FileChangeJournal> m_journal;
    QString m_journalRoot;
    DirectoryIdentity m_watchedIdentity;
    std::optional<QString> m_errorReason;
    QDateTime m_sleep;
    QDateTime m_lastModified;
    bool m_scanned = false; // the last scan gave the date
    const QString m_name;
    std::unique_ptr<FileEventMonitor> m_s1;
    // Git metadata outside the working tree (a linked worktree's).
    std::vector<std::unique_ptr<FileEventMonitor>> m_metadataWatches;
    QPointer<QObject> m_delegateObject;
    RepositoryDelegate* m_delegate = nullptr;
    RepositoryStatus m_status = RepositoryStatus::ok;
    RepositoryAge m_age = RepositoryAge::fresh;
    // Read by the check thread to decide whether its check must probe the directory.
    std::atomic<bool> m_watching = false;
    std::unique_ptr<OneShotTimer> m_timer;
    std::unique_ptr<OneShotTimer> m_timerOld;
    std::unique_ptr<OneShotTimer> m_timerAntique;
    std::optional<QString> m_branch;
};
