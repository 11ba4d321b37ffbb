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

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <cstdlib>

namespace {
const QString kLegacyKey = QStringLiteral("dpaths");
} // namespace

RepositoriesController::RepositoriesController(RepositoryServices services,
                                               std::chrono::milliseconds cyclePause, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_cyclePause(cyclePause) {
    MainThread::initialize();
    m_dataCtrl = std::make_unique<DataController>();
    m_checkQueue = std::make_unique<SerialOperationQueue>();
    convert();
    // Dates moved by less than the minute that spares writes are written before the program ends.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, [this] { storeEveryLastModified(); });

    const ObjectContext::FetchResult fetched = m_dataCtrl->moc()->fetchAll();
    if (!fetched.ok)
        DataController::fatal(QStringLiteral("Failed to fetch employees: ") + fetched.error +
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

void RepositoriesController::load(const std::vector<StoredRecord>& records) {
    // Building a repository resolves its bookmark and scans its tree: that is done on the check
    // thread, ahead of the first cycle, and the map is filled on the main thread in fetch order, so the
    // record fetched last wins among records of one name.
    QThread* mainThread = thread();
    QPointer<RepositoriesController> self(this);
    const RepositoryServices services = m_services;
    m_checkQueue->addOperation([records, services, mainThread, self] {
        auto built = std::make_shared<std::vector<Repository*>>();
        for (const StoredRecord& record : records) {
            auto* repository = new Repository(record.name, record.bookmark, services);
            if (record.lastModified)
                repository->restoreLastModified(
                    QDateTime::fromMSecsSinceEpoch(*record.lastModified, Qt::UTC));
            repository->moveToThread(mainThread);
            built->push_back(repository);
        }
        MainThread::post([self, built] {
            if (!self) {
                qDeleteAll(*built);
                return;
            }
            {
                std::lock_guard lock(self->m_reposMutex);
                for (Repository* repository : *built)
                    self->m_repos.insert(key(repository->name()), self->adopt(repository));
            }
            self->storeLastModified({built->begin(), built->end()}, false);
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
            DataController::fatal(QStringLiteral("Failed to fetch employees: ") + fetched.error);
        for (RepositoryMO* record : fetched.records)
            if (record->name() && key(*record->name()) == wanted)
                record->setBookmark(repository->bookmark());
        save();
    });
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
            DataController::fatal(QStringLiteral("Failed to fetch employees: ") + stored.error);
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
        DataController::fatal(QStringLiteral("Error saving the store: ") + result.error);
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
    {
        std::lock_guard lock(m_reposMutex);
        m_repos.insert(key(name), repository);
    }
    RepositoryMO* record = m_dataCtrl->moc()->insert();
    record->setName(name);
    record->setBookmark(atUrl);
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
    }
    ObjectContext* moc = m_dataCtrl->moc();
    const ObjectContext::FetchResult fetched = moc->fetchAll();
    if (!fetched.ok)
        DataController::fatal(QStringLiteral("Failed to fetch employees: ") + fetched.error);
    for (RepositoryMO* record : fetched.records)
        if (record->name() && key(*record->name()) == wanted)
            moc->deleteObject(record);
    save();
}

namespace {
// One spelling of a directory, to tell whether two paths are the same directory.
QString canonical(const QString& path) {
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? QDir::cleanPath(path) : resolved;
}
} // namespace

QString RepositoriesController::uniqueName(const QString& directory) const {
    MainThread::assertCurrent();
    const QString cleaned = QDir::cleanPath(directory);
    QString base = QFileInfo(cleaned).fileName();
    const QString parent = QFileInfo(QFileInfo(cleaned).path()).fileName();
    std::lock_guard lock(m_reposMutex);
    const auto free = [this](const QString& name) {
        return !name.isEmpty() && !m_repos.contains(key(name));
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

RepositoriesController::Registration RepositoriesController::addDirectory(const QString& directory,
                                                                          const QByteArray& bookmark) {
    MainThread::assertCurrent();
    const QString wanted = canonical(directory);
    for (const RepositoryPtr& repository : snapshot()) {
        const auto url = repository->url();
        if (url && canonical(*url) == wanted) {
            Log::line(QStringLiteral("Already watching ") + repository->name());
            return {repository->name(), false};
        }
    }
    const QString name = uniqueName(directory);
    addRepositoryWithName(name, bookmark);
    return {name, true};
}

void RepositoriesController::openRepository(const QString& name) {
    MainThread::assertCurrent();
    if (const RepositoryPtr repository = this->repository(name))
        OpenCommand(m_services).run(*repository);
}

RepositoryStatus RepositoriesController::overallStatus() const {
    MainThread::assertCurrent();
    RepositoryStatus overall = RepositoryStatus::ok;
    for (const RepositoryPtr& repository : repos()) {
        const RepositoryStatus status = repository->status();
        if (status == RepositoryStatus::ok || status == RepositoryStatus::toPush ||
            status == RepositoryStatus::toCommit)
            overall = std::max(overall, status);
    }
    return overall;
}
