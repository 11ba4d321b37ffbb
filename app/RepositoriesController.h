#pragma once

#include "app/Repository.h"
#include "app/RepositoryServices.h"
#include "shared/RepositoryStatus.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <functional>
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
// check thread takes its snapshots under the same lock. addDirectory's workers only look at the
// directory and build the repository; names and paths are decided on the main thread. The store is
// main-thread only.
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
    // `atUrl` is the bookmark of the directory. Builds the repository on the calling thread (it scans
    // the tree and asks git): for tests and tools; directories the user adds go through addDirectory.
    void addRepositoryWithName(const QString& name, const QByteArray& atUrl);

    // What registering a directory came to.
    struct Registration {
        enum class Outcome {
            added,
            // Registered already, under `name`.
            already,
            // Not a directory that can be watched (missing, not a directory, no bookmark for it).
            notADirectory,
            // Looking at the directory did not finish in time (a hung mount).
            notAnswering,
        };
        Outcome outcome = Outcome::notADirectory;
        QString name;
        bool added() const { return outcome == Outcome::added; }
    };
    // Registers a directory under a name no other repository has: its folder's name, or when another
    // directory has that name already, the name with its parent folder's name in parentheses, then
    // with a number. A directory registered already is left as it is, with "Already watching NAME"
    // on standard output. Returns at once: the directory is looked at and the repository built on a
    // worker (a tree that does not answer holds up only that worker), then registered, stored and
    // checked on the main thread, where `done` runs with the outcome.
    void addDirectory(const QString& directory, std::function<void(Registration)> done);
    // The name a new directory would get.
    QString uniqueName(const QString& directory) const;
    // One spelling of a directory, to tell whether two paths are the same directory. Touches the file
    // system: never on the main thread.
    static QString canonical(const QString& path);
    // Whether a registered repository's directory has this canonical path, as kept when it was
    // registered (no file-system work).
    bool watchesCanonical(const QString& canonicalPath) const;
    Q_INVOKABLE void deleteWithName(const QString& name);
    Q_INVOKABLE void openRepository(const QString& name);
    // The worst status among the repositories that are ok, toPush or toCommit; ok when none is.
    // Kept as the repositories report, like count(), so neither looks at every repository (main thread).
    RepositoryStatus overallStatus() const;
    // How many registered repositories are in the status, as they last reported (main thread).
    int count(RepositoryStatus status) const;
    // Move on whenever the menu's sections (the set of repositories, or a repository's status) or
    // what the widget lists (a listed repository's status, age or place) may have changed. A report
    // that leaves both as they were leaves them, so such reports need no rebuild (main thread).
    quint64 sectionsGeneration() const { return m_sectionsGeneration; }
    quint64 widgetGeneration() const { return m_widgetGeneration; }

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
    // Puts an adopted repository into the map with the canonical path of its directory (main
    // thread), replacing one of the same name.
    void insert(const RepositoryPtr& repository, const QString& canonicalPath);
    // The bookkeeping of what each registered repository last reported (main thread).
    struct Reported {
        RepositoryStatus status;
        RepositoryAge age;
        std::optional<QString> url;
    };
    void track(const Repository* repository);
    void untrack(const Repository* repository);
    void didReport(const Repository* repository);
    // Puts a built repository in the map under its name, with the canonical path of its directory,
    // stores its record and checks it.
    void enter(const RepositoryPtr& repository, const QString& canonicalPath);
    // uniqueName with the lock held.
    QString uniqueNameLocked(const QString& directory) const;
    // The repository whose directory has this canonical path, if any (lock held).
    RepositoryPtr watchingLocked(const QString& canonicalPath) const;

    // A directory on its way from addDirectory's worker to the map: its name is taken meanwhile, and
    // adds of the same directory that come in the meantime wait for it.
    struct Pending {
        QString name;
        std::vector<std::function<void(Registration)>> followers;
    };
    struct Probe;
    // The second step of addDirectory, on the main thread: already watched, joins an add of the same
    // directory in progress, or takes a name and has the repository built.
    void afterProbe(const std::shared_ptr<Probe>& probe, const QString& path,
                    std::function<void(Registration)> done);
    // Writes the last-modified dates of `repositories` that moved since they were stored: by a
    // minute or more, or (`exact`) at all.
    void storeLastModified(const std::vector<const Repository*>& repositories, bool exact);
    // Every date that differs from the stored one, as the program ends.
    void storeEveryLastModified();

    const RepositoryServices m_services;
    const std::chrono::milliseconds m_cyclePause;
    mutable std::mutex m_reposMutex;
    RepositoryMap m_repos;
    // By key: the canonical path of each repository's directory, found once, off the main thread,
    // when it was registered or loaded (followed along when the directory is found moved).
    QHash<QString, QString> m_canonicalPaths;
    // By canonical path: directories being built for addDirectory.
    QHash<QString, Pending> m_pending;
    // The last-modified dates in the store, by key (main thread).
    QHash<QString, qint64> m_storedDates;
    std::unique_ptr<DataController> m_dataCtrl;
    std::unique_ptr<SerialOperationQueue> m_checkQueue;
    QHash<const Repository*, Reported> m_reported;
    std::array<int, 7> m_counts{};
    quint64 m_sectionsGeneration = 0;
    quint64 m_widgetGeneration = 0;
};
