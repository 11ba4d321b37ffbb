#pragma once

#include "app/RepositoryServices.h"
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
#include <optional>

class FileEventMonitor;
class OneShotTimer;
class RepositoryDelegate;

// One registered working tree: where it is, what state its git tree is in, how long its changes have
// been left alone and until when reminders about it are snoozed.
//
// Threads: every field belongs to the main thread, and every report (delegate and "didUpdateRepos")
// is made there. The git work of a check runs on a worker (examine), and its findings are applied on
// the main thread (finishCheck) in the order of the check's steps, so no field needs a lock. Only
// name(), bookmark() and url(), fixed at construction, may be read from other threads.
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
    // do not resolve.
    static std::optional<QString> retrieveBookmark(const QByteArray& data);

    // True when the directory opens as a git repository (blocks on git: not for the main thread).
    bool isValid() const;

    // Starts a check: git work on a worker, then the findings applied and reported on the main thread.
    Q_INVOKABLE void check();
    // The same, running `then` on the main thread once the findings are applied.
    void checkThen(std::function<void()> then);

    // What a check learns from git and the file system. Safe on any thread.
    struct CheckFindings {
        std::optional<QString> branch;
        bool probedWatch = false; // exists/opens were looked at
        bool exists = false;
        bool opens = false;
        bool evaluated = false; // committed/pushed were asked
        bool committed = false;
        bool pushed = false;
    };
    static CheckFindings examine(GitAccess& git, const std::optional<QString>& url, bool probeWatch);
    // Writes "Checking <name>..." (the first step of every check).
    void logCheckStart() const;
    // Applies findings on the main thread, with every report of a check.
    void finishCheck(const CheckFindings& findings);
    // Safe on any thread.
    bool needsWatchProbe() const { return !m_watching; }

    // Single git queries on the calling thread (they block: not for the main thread).
    bool isCommitted() const;
    bool isPushed() const;
    std::optional<QString> getBranch() const;
    // Scans the tracked files for the newest modification (blocks on the tree).
    void updateLastModified();

    // Starts watching (blocks on a git open; checks use the findings of examine instead).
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
    QByteArray bookmark() const { return m_bookmark; }
    // The working tree's absolute path; nothing when the bookmark did not resolve.
    std::optional<QString> url() const { return m_url; }
    QDateTime sleep() const { return m_sleep; }
    void setSleep(const QDateTime& sleep) { m_sleep = sleep; }
    QDateTime lastModified() const { return m_lastModified; }
    void setLastModified(const QDateTime& date) { m_lastModified = date; }
    RepositoryStatus status() const { return m_status; }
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

private:
    void applyWatch(bool exists, bool opens);
    void onFileEvents(const QStringList& paths);
    std::unique_ptr<OneShotTimer> armTimer(std::chrono::milliseconds delay, void (Repository::*action)());

    const RepositoryServices m_services;
    QByteArray m_bookmark;
    std::optional<QString> m_url;
    QDateTime m_sleep;
    QDateTime m_lastModified;
    const QString m_name;
    std::unique_ptr<FileEventMonitor> m_s1;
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
