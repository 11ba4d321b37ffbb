#pragma once

#include "app/Repository.h"
#include "app/RepositoryServices.h"
#include "shared/RepositoryStatus.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class DataController;
class RepositoryMO;
class SerialOperationQueue;

// The one registry of the repositories being watched, keyed by name, with the store behind it and
// the endless background check cycle over all of them.
//
// Threads: the map is changed only on the main thread, under a lock held just for the change; the
// check thread takes its snapshots under the same lock. The store is main-thread only.
class RepositoriesController : public QObject {
    Q_OBJECT

public:
    using RepositoryPtr = std::shared_ptr<Repository>;
    // Keys are names in Unicode normalization form C, so a precomposed and a decomposed spelling of
    // one name are one key.
    using RepositoryMap = QHash<QString, RepositoryPtr>;

    static constexpr std::chrono::milliseconds kCyclePause{300 * 1000};

    // Opens the store (or ends the program), imports the legacy list, loads every stored repository
    // and starts the check cycle. The repositories are built on the check thread, since building one
    // scans its tree; repositoriesLoaded() tells when they are in the map.
    explicit RepositoriesController(RepositoryServices services,
                                    std::chrono::milliseconds cyclePause = kCyclePause,
                                    QObject* parent = nullptr);
    ~RepositoriesController() override;

    // A copy of the map for the main thread (it shares storage with the map, so it must not travel to
    // another thread).
    RepositoryMap repos() const;
    // The repository registered under the name, if any.
    RepositoryPtr repository(const QString& name) const;
    DataController* dataCtrl() const { return m_dataCtrl.get(); }
    SerialOperationQueue& checkQueue() const { return *m_checkQueue; }

    // Queues one check cycle: every repository of a snapshot, the pause, then the next cycle.
    void checkAll();
    void convert();
    Q_INVOKABLE void sleepOneHourWithName(const QString& name);
    Q_INVOKABLE void sleepTomorrowWithName(const QString& name);
    void save();
    // `atUrl` is the bookmark of the directory.
    void addRepositoryWithName(const QString& name, const QByteArray& atUrl);

    // What registering a directory came to.
    struct Registration {
        QString name;
        // False when the directory was registered already, under `name`.
        bool added = false;
    };
    // Registers a directory under a name no other repository has: its folder's name, or when another
    // directory has that name already, the name with its parent folder's name in parentheses, then
    // with a number. A directory registered already is left as it is, with "Already watching NAME"
    // on standard output.
    Registration addDirectory(const QString& directory, const QByteArray& bookmark);
    // The name a new directory would get (main thread).
    QString uniqueName(const QString& directory) const;
    Q_INVOKABLE void deleteWithName(const QString& name);
    Q_INVOKABLE void openRepository(const QString& name);
    // The worst status among the repositories that are ok, toPush or toCommit; ok when none is.
    RepositoryStatus overallStatus() const;

    static QString key(const QString& name);

signals:
    // The stored repositories are in the map (once, after start-up).
    void repositoriesLoaded();

private:
    struct StoredRecord {
        QString name;
        QByteArray bookmark;
        std::optional<qint64> lastModified; // milliseconds since the epoch
    };
    void load(const std::vector<StoredRecord>& records);
    // The repositories as a plain list taken under the lock: the check thread never shares the map's
    // implicitly shared storage with the main thread, which changes it.
    std::vector<RepositoryPtr> snapshot() const;
    void queueCheck(const RepositoryPtr& repository);
    RepositoryPtr adopt(Repository* repository);
    // Writes the last-modified dates of `repositories` that moved since they were stored: by a
    // minute or more, or (`exact`) at all.
    void storeLastModified(const std::vector<const Repository*>& repositories, bool exact);
    // Every date that differs from the stored one, as the program ends.
    void storeEveryLastModified();

    const RepositoryServices m_services;
    const std::chrono::milliseconds m_cyclePause;
    mutable std::mutex m_reposMutex;
    RepositoryMap m_repos;
    // The last-modified dates in the store, by key (main thread).
    QHash<QString, qint64> m_storedDates;
    std::unique_ptr<DataController> m_dataCtrl;
    std::unique_ptr<SerialOperationQueue> m_checkQueue;
};
