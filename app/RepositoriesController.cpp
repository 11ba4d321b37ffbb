#include "app/RepositoriesController.h"

#include "app/OpenCommand.h"
#include "app/db/DataController.h"
#include "app/db/RepositoryMO.h"
#include "platform/Bookmark.h"
#include "platform/GitAccess.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/SerialOperationQueue.h"
#include "platform/UserDefaults.h"
#include "platform/WorkRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <cstdlib>
#include <utility>

namespace {
const QString kLegacyKey = QStringLiteral("dpaths");
} // namespace

RepositoriesController::RepositoriesController(RepositoryServices services,
                                               std::chrono::milliseconds cyclePause, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_cyclePause(cyclePause) {
    MainThread::initialize();
    m_dataCtrl = std::make_unique<DataController>(m_services.storeFailed);
    m_checkQueue = std::make_unique<SerialOperationQueue>();
    convert();
    // Dates moved by less than the minute that spares writes are written before the program ends.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, [this] { storeEveryLastModified(); });

    const ObjectContext::FetchResult fetched = m_dataCtrl->moc()->fetchAll();
    if (!fetched.ok)
        m_dataCtrl->fail(QStringLiteral("Failed to fetch employees: ") + fetched.error +
                         QStringLiteral("\n  (reading the store %1)").arg(m_dataCtrl->location()));
    std::vector<StoredRecord> records;
    for (const RepositoryMO* record : fetched.records) {
        // A record without a name is never written by this program; like one without a bookmark,
        // it stays in the store untouched.
        if (!record->bookmark() || !record->name())
            continue;
        records.push_back({*record->name(), *record->bookmark(), record->lastModified()});
        if (record->lastModified())
            m_storedDates.insert(key(*record->name()), *record->lastModified());
    }
    load(records);
}

RepositoriesController::~RepositoriesController() {
    // Stop the cycle first: a check in flight may still hold repositories, never the registry.
    m_checkQueue->shutdown();
    storeEveryLastModified();
}

QString RepositoriesController::canonical(const QString& path) {
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? QDir::cleanPath(path) : resolved;
}

bool RepositoriesController::watchesCanonical(const QString& canonicalPath) const {
    std::lock_guard lock(m_reposMutex);
    return watchingLocked(canonicalPath) != nullptr;
}

namespace {

// A repository built on a worker on its way to the main thread; deleted there when it is not taken.
struct BuiltRepository {
    Repository* repository = nullptr;
    QString canonicalPath;
    BuiltRepository() = default;
    BuiltRepository(const BuiltRepository&) = delete;
    BuiltRepository& operator=(const BuiltRepository&) = delete;
    ~BuiltRepository() {
        if (!repository)
            return;
        if (MainThread::isMainThread())
            delete repository;
        else
            MainThread::post([r = repository] { delete r; });
    }
    Repository* take() { return std::exchange(repository, nullptr); }
};

// Builds a repository (bookmark, tree scan, branch) on the calling worker and hands it to `mainThread`.
// `storedDate`: the last-modified date kept from an earlier run, if any.
std::shared_ptr<BuiltRepository> build(const QString& name, const QByteArray& bookmark,
                                       const RepositoryServices& services, QThread* mainThread,
                                       std::optional<qint64> storedDate = std::nullopt) {
    auto built = std::make_shared<BuiltRepository>();
    built->repository = new Repository(name, bookmark, services);
    if (storedDate)
        built->repository->restoreLastModified(QDateTime::fromMSecsSinceEpoch(*storedDate, Qt::UTC));
    built->repository->moveToThread(mainThread);
    if (const auto url = built->repository->url())
        built->canonicalPath = RepositoriesController::canonical(*url);
    return built;
}
} // namespace

void RepositoriesController::load(const std::vector<StoredRecord>& records) {
    // Building a repository resolves its bookmark and scans its tree: that is done on the check
    // thread, ahead of the first cycle, and the map is filled on the main thread in fetch order, so the
    // record fetched last wins among records of one name.
    QThread* mainThread = thread();
    QPointer<RepositoriesController> self(this);
    const RepositoryServices services = m_services;
    m_checkQueue->addOperation([records, services, mainThread, self] {
        auto built = std::make_shared<std::vector<std::shared_ptr<BuiltRepository>>>();
        for (const StoredRecord& record : records)
            built->push_back(build(record.name, record.bookmark, services, mainThread, record.lastModified));
        MainThread::post([self, built] {
            if (!self)
                return;
            for (const auto& one : *built)
                self->insert(self->adopt(one->take()), one->canonicalPath);
            // Only what the map kept: a record of a name fetched earlier was replaced and is gone.
            std::vector<const Repository*> loaded;
            for (const RepositoryPtr& repository : self->snapshot())
                loaded.push_back(repository.get());
            self->storeLastModified(loaded, false);
            emit self->repositoriesLoaded();
            self->checkAll();
        });
    });
}

RepositoriesController::RepositoryPtr RepositoriesController::adopt(Repository* repository) {
    // The stored record follows a directory found at a new place, so the next start finds it there.
    connect(repository, &Repository::moved, this, [this, repository] {
        const QString wanted = key(repository->name());
        ObjectContext* moc = m_dataCtrl->moc();
        const ObjectContext::FetchResult fetched = moc->fetchAll();
        if (!fetched.ok)
            m_dataCtrl->fail(QStringLiteral("Failed to fetch employees: ") + fetched.error);
        for (RepositoryMO* record : fetched.records)
            if (record->name() && key(*record->name()) == wanted)
                record->setBookmark(repository->bookmark());
        save();
        // Found renamed within its folder: the folder's canonical path still leads to it.
        std::lock_guard lock(m_reposMutex);
        const auto known = m_canonicalPaths.find(wanted);
        if (known != m_canonicalPaths.end() && repository->url())
            *known = QFileInfo(*known).path() + QLatin1Char('/') + QFileInfo(*repository->url()).fileName();
    });
    connect(repository, &Repository::reported, this, [this, repository] { didReport(repository); });
    connect(repository, &Repository::lastModifiedChanged, this,
            [this, repository] { storeLastModified({repository}, false); });
    // The last owner may be a check operation on the check thread; a repository's timers and watch
    // belong to the main thread, so it always ends there.
    return RepositoryPtr(repository, [](Repository* r) {
        if (MainThread::isMainThread())
            delete r;
        else
            MainThread::post([r] { delete r; });
    });
}

void RepositoriesController::insert(const RepositoryPtr& repository, const QString& canonicalPath) {
    RepositoryPtr replaced;
    {
        std::lock_guard lock(m_reposMutex);
        const QString name = key(repository->name());
        replaced = m_repos.take(name);
        m_repos.insert(name, repository);
        m_canonicalPaths.insert(name, canonicalPath);
    }
    if (replaced)
        untrack(replaced.get());
    track(repository.get());
}

void RepositoriesController::track(const Repository* repository) {
    m_reported.insert(repository, {repository->status(), repository->age(), repository->url()});
    ++m_counts[size_t(repository->status())];
    ++m_sectionsGeneration;
    ++m_widgetGeneration;
}

void RepositoriesController::untrack(const Repository* repository) {
    const auto found = m_reported.constFind(repository);
    if (found == m_reported.cend())
        return;
    --m_counts[size_t(found->status)];
    m_reported.erase(found);
    ++m_sectionsGeneration;
    ++m_widgetGeneration;
}

void RepositoriesController::didReport(const Repository* repository) {
    // A removed repository still finishes the check it was in; it counts no more.
    const auto found = m_reported.find(repository);
    if (found == m_reported.end())
        return;
    Reported& last = *found;
    const RepositoryStatus status = repository->status();
    const RepositoryAge age = repository->age();
    // Only repositories that are not ok are listed in the widget.
    const bool listed = status != RepositoryStatus::ok || last.status != RepositoryStatus::ok;
    if (status != last.status) {
        --m_counts[size_t(last.status)];
        ++m_counts[size_t(status)];
        ++m_sectionsGeneration;
    }
    if (listed) {
        std::optional<QString> url = repository->url();
        if (status != last.status || age != last.age || url != last.url)
            ++m_widgetGeneration;
        last.url = std::move(url);
    }
    last.status = status;
    last.age = age;
}

int RepositoriesController::count(RepositoryStatus status) const {
    return m_counts[size_t(status)];
}

RepositoriesController::RepositoryMap RepositoriesController::repos() const {
    MainThread::assertCurrent();
    std::lock_guard lock(m_reposMutex);
    return m_repos;
}

RepositoriesController::RepositoryPtr RepositoriesController::repository(const QString& name) const {
    std::lock_guard lock(m_reposMutex);
    return m_repos.value(key(name));
}

QString RepositoriesController::key(const QString& name) {
    return name.normalized(QString::NormalizationForm_C);
}

std::vector<RepositoriesController::RepositoryPtr> RepositoriesController::snapshot() const {
    std::lock_guard lock(m_reposMutex);
    std::vector<RepositoryPtr> list;
    list.reserve(size_t(m_repos.size()));
    for (const RepositoryPtr& repository : m_repos)
        list.push_back(repository);
    return list;
}

void RepositoriesController::checkAll() {
    for (const RepositoryPtr& repository : snapshot())
        queueCheck(repository);
    SerialOperationQueue* queue = m_checkQueue.get();
    const auto pause = m_cyclePause;
    m_checkQueue->addOperation([queue, pause] { queue->pause(pause); });
    // The next cycle is queued from the check thread; the registry outlives its queue's operations,
    // since its destructor shuts the queue down first.
    m_checkQueue->addOperation([this] { checkAll(); });
}

void RepositoriesController::queueCheck(const RepositoryPtr& repository) {
    GitAccess* git = m_services.git;
    // A capture of the const reference would be const, and moving it below would copy.
    m_checkQueue->addOperation([repository = RepositoryPtr(repository), git]() mutable {
        repository->logCheckStart();
        const auto url = repository->url();
        const Repository::CheckFindings findings =
            Repository::examine(*git, url, repository->bookmark(), repository->journalFor(url));
        // The operation's reference travels with the findings (none stays on this thread), so a
        // repository removed meanwhile is still checked once and then ends on the main thread.
        MainThread::post(
            [repository = std::move(repository), findings] { repository->finishCheck(findings); });
    });
}

void RepositoriesController::convert() {
    MainThread::assertCurrent();
    UserDefaults& defaults = *m_services.defaults;
    if (const auto legacy = defaults.array(kLegacyKey)) {
        ObjectContext* moc = m_dataCtrl->moc();
        // The list is removed from the defaults below; should that not last (a defaults file that
        // cannot be written), the next start must not import the same records again.
        const ObjectContext::FetchResult stored = moc->fetchAll();
        if (!stored.ok)
            m_dataCtrl->fail(QStringLiteral("Failed to fetch employees: ") + stored.error);
        QSet<QByteArray> known;
        for (const RepositoryMO* record : stored.records)
            if (record->bookmark())
                known.insert(*record->bookmark());
        for (qsizetype i = 0; i < legacy->size(); ++i) {
            const QVariant& element = legacy->at(i);
            if (element.typeId() != QMetaType::QByteArray)
                continue;
            const QByteArray bookmark = element.toByteArray();
            if (known.contains(bookmark))
                continue;
            known.insert(bookmark);
            const auto url = Repository::retrieveBookmark(
                bookmark, QStringLiteral("entry %1 of the older list \"%2\"").arg(i + 1).arg(kLegacyKey));
            if (!url)
                continue;
            RepositoryMO* record = moc->insert();
            record->setName(QFileInfo(*url).fileName());
            record->setBookmark(bookmark);
        }
    }
    save();
    defaults.remove(kLegacyKey);
    defaults.synchronize();
}

void RepositoriesController::sleepOneHourWithName(const QString& name) {
    MainThread::assertCurrent();
    if (const RepositoryPtr repository = this->repository(name))
        repository->sleepOneHour();
}

void RepositoriesController::sleepTomorrowWithName(const QString& name) {
    MainThread::assertCurrent();
    if (const RepositoryPtr repository = this->repository(name))
        repository->sleepTomorrow();
}

void RepositoriesController::save() {
    MainThread::assertCurrent();
    const ObjectContext::SaveResult result = m_dataCtrl->moc()->save();
    if (!result.ok)
        m_dataCtrl->fail(QStringLiteral("Error saving the store: ") + result.error);
}

void RepositoriesController::storeLastModified(const std::vector<const Repository*>& repositories,
                                               bool exact) {
    // Each change seen in a tree moves its date; writing every one would be a synced transaction
    // every few seconds while someone edits, for a date shown to the minute.
    const qint64 tolerance = exact ? 1 : 60 * 1000;
    ObjectContext* moc = m_dataCtrl->moc();
    std::optional<ObjectContext::FetchResult> fetched;
    for (const Repository* repository : repositories) {
        const QString wanted = key(repository->name());
        const qint64 date = repository->lastModified().toMSecsSinceEpoch();
        const auto stored = m_storedDates.constFind(wanted);
        if (stored != m_storedDates.constEnd() && std::abs(*stored - date) < tolerance)
            continue;
        if (!fetched)
            fetched = moc->fetchAll();
        if (!fetched->ok)
            return Log::line(QStringLiteral("Failed to fetch employees: ") + fetched->error);
        for (RepositoryMO* record : fetched->records)
            if (record->name() && key(*record->name()) == wanted)
                record->setLastModified(date);
        m_storedDates.insert(wanted, date);
    }
    // A date not written is no reason to stop: a later save writes it with the rest.
    if (const ObjectContext::SaveResult result = moc->save(); !result.ok)
        Log::line(QStringLiteral("Error saving the store: ") + result.error);
}

void RepositoriesController::storeEveryLastModified() {
    std::vector<const Repository*> all;
    for (const RepositoryPtr& repository : snapshot())
        all.push_back(repository.get());
    storeLastModified(all, true);
}

void RepositoriesController::addRepositoryWithName(const QString& name, const QByteArray& atUrl) {
    MainThread::assertCurrent();
    const RepositoryPtr repository = adopt(new Repository(name, atUrl, m_services));
    const auto url = repository->url();
    enter(repository, url ? canonical(*url) : QString());
}

void RepositoriesController::enter(const RepositoryPtr& repository, const QString& canonicalPath) {
    const QString name = repository->name();
    insert(repository, canonicalPath);
    RepositoryMO* record = m_dataCtrl->moc()->insert();
    record->setName(name);
    record->setBookmark(repository->bookmark());
    record->setLastModified(repository->lastModified().toMSecsSinceEpoch());
    m_storedDates.insert(key(name), repository->lastModified().toMSecsSinceEpoch());
    save();
    // Checked at once rather than by the next cycle, up to five minutes away, during which the new
    // repository would show as up to date whatever its state. The cycle is not disturbed.
    repository->check();
}

void RepositoriesController::deleteWithName(const QString& name) {
    MainThread::assertCurrent();
    const QString wanted = key(name);
    RepositoryPtr removed;
    {
        std::lock_guard lock(m_reposMutex);
        removed = m_repos.take(wanted);
        m_canonicalPaths.remove(wanted);
    }
    if (removed)
        untrack(removed.get());
    ObjectContext* moc = m_dataCtrl->moc();
    const ObjectContext::FetchResult fetched = moc->fetchAll();
    if (!fetched.ok)
        m_dataCtrl->fail(QStringLiteral("Failed to fetch employees: ") + fetched.error);
    for (RepositoryMO* record : fetched.records)
        if (record->name() && key(*record->name()) == wanted)
            moc->deleteObject(record);
    save();
}

QString RepositoriesController::uniqueName(const QString& directory) const {
    MainThread::assertCurrent();
    std::lock_guard lock(m_reposMutex);
    return uniqueNameLocked(directory);
}

QString RepositoriesController::uniqueNameLocked(const QString& directory) const {
    const QString cleaned = QDir::cleanPath(directory);
    QString base = QFileInfo(cleaned).fileName();
    const QString parent = QFileInfo(QFileInfo(cleaned).path()).fileName();
    // A name taken by a directory still being built is taken.
    QSet<QString> pendingNames;
    for (const Pending& pending : m_pending)
        pendingNames.insert(key(pending.name));
    const auto free = [this, &pendingNames](const QString& name) {
        return !name.isEmpty() && !m_repos.contains(key(name)) && !pendingNames.contains(key(name));
    };
    if (free(base))
        return base;
    QString qualified = parent.isEmpty() ? base : QStringLiteral("%1 (%2)").arg(base, parent);
    if (qualified != base && free(qualified))
        return qualified;
    for (int number = 2;; ++number) {
        QString numbered = QStringLiteral("%1 %2").arg(qualified).arg(number);
        if (free(numbered))
            return numbered;
    }
}

RepositoriesController::RepositoryPtr
RepositoriesController::watchingLocked(const QString& canonicalPath) const {
    for (auto it = m_canonicalPaths.cbegin(); it != m_canonicalPaths.cend(); ++it)
        if (!canonicalPath.isEmpty() && *it == canonicalPath)
            return m_repos.value(it.key());
    return nullptr;
}

// What the first step of addDirectory finds out about the directory, on a worker.
struct RepositoriesController::Probe {
    bool answering = true;
    std::optional<QByteArray> bookmark;
    QString canonicalPath;
};

void RepositoriesController::addDirectory(const QString& directory, std::function<void(Registration)> done) {
    MainThread::assertCurrent();
    const QString path = QDir::cleanPath(directory);
    GitAccess* git = m_services.git;
    // First what the directory is, under the bound of its git calls: a dead mount holds up only this.
    m_services.worker->run<std::shared_ptr<Probe>>(
        this,
        [git, path] {
            auto found = std::make_shared<Probe>();
            // Written by the bounded call, which may outlive this step when it does not answer.
            auto probe = std::make_shared<Probe>();
            found->answering = git->withinBound(path, [probe, path](GitAccess&) {
                probe->bookmark = QFileInfo(path).isDir() ? Bookmark::create(path) : std::nullopt;
                if (probe->bookmark)
                    probe->canonicalPath = canonical(path);
            });
            if (found->answering) {
                found->bookmark = probe->bookmark;
                found->canonicalPath = probe->canonicalPath;
            }
            return found;
        },
        [this, path, done = std::move(done)](const std::shared_ptr<Probe>& found) mutable {
            afterProbe(found, path, std::move(done));
        });
}

void RepositoriesController::afterProbe(const std::shared_ptr<Probe>& found, const QString& path,
                                        std::function<void(Registration)> done) {
    using Outcome = Registration::Outcome;
    if (!found->answering) {
        done({Outcome::notAnswering, {}});
        return;
    }
    if (!found->bookmark) {
        done({Outcome::notADirectory, {}});
        return;
    }
    const QString canonicalPath = found->canonicalPath;
    QString name;
    bool already = false;
    {
        std::lock_guard lock(m_reposMutex);
        if (const RepositoryPtr watching = watchingLocked(canonicalPath)) {
            name = watching->name();
            already = true;
        } else if (const auto pending = m_pending.find(canonicalPath); pending != m_pending.end()) {
            // The same directory is being built for an earlier add: this one hears when it is in.
            pending->followers.push_back(std::move(done));
            return;
        } else {
            name = uniqueNameLocked(path);
            m_pending.insert(canonicalPath, Pending{name, {}});
        }
    }
    if (already) {
        Log::line(QStringLiteral("Already watching ") + name);
        done({Outcome::already, name});
        return;
    }
    // Then the repository itself (its tree scan and branch), still on a worker.
    const RepositoryServices services = m_services;
    QThread* mainThread = thread();
    const QByteArray bookmark = *found->bookmark;
    m_services.worker->run<std::shared_ptr<BuiltRepository>>(
        this, [name, bookmark, services, mainThread] { return build(name, bookmark, services, mainThread); },
        [this, canonicalPath, done = std::move(done)](const std::shared_ptr<BuiltRepository>& built) {
            Pending pending;
            {
                std::lock_guard lock(m_reposMutex);
                pending = m_pending.take(canonicalPath);
            }
            const RepositoryPtr repository = adopt(built->take());
            enter(repository, canonicalPath);
            const QString registered = repository->name();
            done({Outcome::added, registered});
            for (const auto& follower : pending.followers) {
                Log::line(QStringLiteral("Already watching ") + registered);
                follower({Outcome::already, registered});
            }
        });
}

void RepositoriesController::openRepository(const QString& name) {
    MainThread::assertCurrent();
    if (const RepositoryPtr repository = this->repository(name))
        OpenCommand(m_services).run(*repository);
}

RepositoryStatus RepositoriesController::overallStatus() const {
    MainThread::assertCurrent();
    if (count(RepositoryStatus::toCommit) > 0)
        return RepositoryStatus::toCommit;
    if (count(RepositoryStatus::toPush) > 0)
        return RepositoryStatus::toPush;
    return RepositoryStatus::ok;
}
