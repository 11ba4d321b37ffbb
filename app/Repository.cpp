#include "app/Repository.h"

#include "app/RepositoryDelegate.h"
#include "platform/Bookmark.h"
#include "platform/Calendar.h"
#include "platform/Clock.h"
#include "platform/FileEvents.h"
#include "platform/GitAccess.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/OneShotTimer.h"
#include "platform/WorkRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kGitMarker = QStringLiteral("/.git/");

// The dates of the scan's log lines, in the familiar "2026-03-10 09:00:00 +0000" form.
QString logDate(const QDateTime& date) {
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

} // namespace

Repository::Repository(const QString& name, const QByteArray& data, RepositoryServices services,
                       QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_bookmark(data), m_name(name) {
    Q_ASSERT(m_services.clock && m_services.git && m_services.fileEvents && m_services.worker &&
             m_services.center);
    const QDateTime now = m_services.clock->now();
    m_sleep = now;
    m_lastModified = now;
    m_url = retrieveBookmark(m_bookmark, QStringLiteral("repository ") + m_name);
    updateLastModified();
    m_age = computeAge();
    m_branch = getBranch();
}

Repository::~Repository() = default;

std::optional<QByteArray> Repository::storeBookmark(const QString& path) {
    return Bookmark::create(path);
}

std::optional<QString> Repository::retrieveBookmark(const QByteArray& data, const QString& owner) {
    const auto resolution = Bookmark::resolve(data);
    if (!resolution) {
        Log::line(QStringLiteral("invalid data"));
        Log::line(QStringLiteral("  (the bookmark of %1)").arg(owner));
        return std::nullopt;
    }
    return resolution->path;
}

QByteArray Repository::bookmark() const {
    std::lock_guard lock(m_locationMutex);
    return m_bookmark;
}

std::optional<QString> Repository::url() const {
    std::lock_guard lock(m_locationMutex);
    return m_url;
}

bool Repository::isValid() const {
    const auto url = this->url();
    return url && m_services.git->canOpen(*url);
}

void Repository::check() {
    MainThread::assertCurrent();
    checkThen(nullptr);
}

void Repository::checkThen(std::function<void()> then) {
    MainThread::assertCurrent();
    logCheckStart();
    GitAccess* git = m_services.git;
    const auto url = m_url;
    const QByteArray bookmark = m_bookmark;
    auto journal = journalFor(url);
    m_services.worker->run<CheckFindings>(
        this,
        [git, url, bookmark, journal = std::move(journal)] { return examine(*git, url, bookmark, journal); },
        [this, then = std::move(then)](const CheckFindings& findings) {
            QPointer<Repository> self(this);
            // The guard's null test makes the analyzer take `this` for possibly null.
            finishCheck(findings); // NOLINT(clang-analyzer-core.CallAndMessage)
            if (self && then)
                then();
        });
}

std::optional<Repository::DirectoryIdentity> Repository::identityOf(const QString& path) {
    struct stat info;
    const QByteArray encoded = QFile::encodeName(path);
    // A directory that cannot be listed is as good as gone: neither git nor the watch can see in it.
    if (::stat(encoded.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        ::access(encoded.constData(), R_OK | X_OK) != 0)
        return std::nullopt;
    return DirectoryIdentity{quint64(info.st_dev), quint64(info.st_ino)};
}

Repository::Location Repository::locate(const QString& url, const QByteArray& bookmark) {
    Location location{url, identityOf(url), false, {}};
    if (location.identity)
        return location;
    // Gone from its place: the bookmark finds a directory renamed within its folder.
    const auto resolution = Bookmark::resolve(bookmark);
    if (resolution && resolution->stale && resolution->path != url) {
        const auto there = identityOf(resolution->path);
        const auto data = Bookmark::create(resolution->path);
        if (there && data)
            return {resolution->path, there, true, *data};
    }
    return location;
}

std::shared_ptr<FileChangeJournal> Repository::journalFor(const std::optional<QString>& url) const {
    std::lock_guard lock(m_locationMutex);
    return url && m_journal && m_journalRoot == *url ? m_journal : nullptr;
}

Repository::CheckFindings Repository::examine(GitAccess& git, const std::optional<QString>& url,
                                              const QByteArray& bookmark,
                                              const std::shared_ptr<FileChangeJournal>& changes) {
    CheckFindings findings;
    if (!url)
        return findings;
    findings.url = url;
    // Looking at the directory blocks on a hung mount like git does: the whole look runs as one call
    // under the bound of the repository's git calls. What it finds is shared with the call, which may
    // finish after this check has given up on it.
    auto found = std::make_shared<CheckFindings>(findings);
    if (!git.withinBound(*url, [found, at = *url, bookmark, changes](GitAccess& direct) {
            lookAt(direct, *found, at, bookmark, changes);
        })) {
        findings.answering = false;
        return findings;
    }
    findings = *found;
    // Whether git answered at all, asked after its last call: stuck calls give failure answers.
    findings.answering = git.answering(findings.movedTo.value_or(*url));
    return findings;
}

void Repository::lookAt(GitAccess& git, CheckFindings& findings, const QString& url,
                        const QByteArray& bookmark, const std::shared_ptr<FileChangeJournal>& changes) {
    const Location location = locate(url, bookmark);
    const QString path = location.path;
    if (location.moved) {
        findings.movedTo = location.path;
        findings.movedBookmark = location.movedBookmark;
    }
    const auto identity = location.identity;
    if (!identity)
        return;
    findings.exists = true;
    findings.identity = *identity;
    // The journal tells about the watched place only.
    GitCheck check = git.check(path, path == url ? changes : nullptr);
    findings.opening = std::move(check.opening);
    if (!findings.opening.opens())
        return;
    findings.branch = std::move(check.branch);
    findings.evaluated = true;
    if (check.committed.failure) {
        findings.failure = check.committed.failure;
        return;
    }
    findings.committed = check.committed.value;
    if (findings.committed && check.pushed) {
        if (check.pushed->failure) {
            findings.failure = check.pushed->failure;
            return;
        }
        findings.pushed = check.pushed->value;
    }
}

void Repository::logCheckStart() const {
    Log::line(QStringLiteral("Checking ") + m_name + QStringLiteral("..."));
}

void Repository::finishCheck(const CheckFindings& findings) {
    MainThread::assertCurrent();
    QPointer<Repository> self(this);
    // Findings about a place this repository has left since the check began say nothing about it.
    if (findings.url != m_url) {
        emit checkFinished();
        return;
    }
    m_branch = findings.branch;
    const RepositoryStatus previous = m_status;

    if (findings.movedTo) {
        {
            std::lock_guard lock(m_locationMutex);
            m_url = findings.movedTo;
            m_bookmark = findings.movedBookmark;
        }
        Log::line(m_name + QStringLiteral(" moved to ") + *findings.movedTo);
        stopWatching();
        emit moved();
        if (!self)
            return;
    }
    // The failure answers of a repository whose git calls are stuck say nothing about whether it is
    // one, nor whether its directory is still the one watched.
    if (findings.answering) {
        // Deleted, unreadable, or another directory in its place: the watch sees nothing of it any more.
        if (m_watching && (!findings.exists || !(findings.identity == m_watchedIdentity)))
            stopWatching();
        if (!m_watching)
            applyWatch(findings.exists, findings.opening, findings.identity);
        if (!self)
            return;
    }

    if (!findings.answering) {
        // Shown as such until a later check gets answers again; its age and timers stay as they were.
        const QString reason = QStringLiteral("not answering");
        if (m_errorReason != reason)
            Log::line(m_name + QStringLiteral(": git is not answering"));
        m_status = RepositoryStatus::error;
        m_errorReason = reason;
    } else if (m_watching && findings.evaluated && findings.failure) {
        fail(*findings.failure);
        if (!self)
            return;
    } else if (m_watching && findings.evaluated) {
        m_errorReason.reset();
        const RepositoryAge computed = computeAge();
        const bool fresh = computed == RepositoryAge::fresh;
        RepositoryStatus status = RepositoryStatus::ok;
        RepositoryAge age = RepositoryAge::fresh;
        if (!findings.committed) {
            status = fresh ? RepositoryStatus::working : RepositoryStatus::toCommit;
            age = computed;
        } else if (!findings.pushed) {
            status = fresh ? RepositoryStatus::working : RepositoryStatus::toPush;
            age = computed;
        } else {
            // Everything is safe: no reminder until the next change arms the ageing timers again.
            cancelTimers();
        }
        m_status = status;
        notify();
        if (!self)
            return;
        m_age = age;
        notify();
        if (!self)
            return;
    }

    if (m_status != previous) {
        notify();
        if (!self)
            return;
    }
    Log::line(QStringLiteral("> ") + m_name + QStringLiteral(" is ") + toString(m_status) +
              QStringLiteral(" and ") + toString(m_age));
    emit checkFinished();
}

bool Repository::isCommitted() const {
    const auto url = this->url();
    return url && m_services.git->isCommitted(*url);
}

bool Repository::isPushed() const {
    const auto url = this->url();
    return url && m_services.git->isPushed(*url);
}

std::optional<QString> Repository::getBranch() const {
    const auto url = this->url();
    if (!url)
        return std::nullopt;
    return m_services.git->currentBranch(*url);
}

void Repository::updateLastModified() {
    const auto url = this->url();
    if (!url)
        return;
    LastModifiedObserver observer;
    observer.newer = [name = m_name](int state, const QDateTime& date, const QString& path) {
        Log::line(name + QStringLiteral(": ") + QString::number(state) + QLatin1Char(' ') + logDate(date) +
                  QLatin1Char(' ') + path);
    };
    observer.failure = [](const QString& error) {
        Log::line(error);
    };
    const auto latest = m_services.git->lastModified(*url, observer);
    m_scanned = latest.has_value();
    if (latest)
        m_lastModified = *latest;
}

void Repository::restoreLastModified(const QDateTime& stored) {
    if (m_scanned)
        return;
    m_lastModified = stored;
    m_age = computeAge();
}

void Repository::fail(const QString& reason) {
    MainThread::assertCurrent();
    if (m_errorReason != reason)
        Log::line(m_name + QStringLiteral(" cannot be checked: ") + reason);
    m_errorReason = reason;
    // Nothing can be known about its work: no reminder until a check succeeds again.
    cancelTimers();
    m_status = RepositoryStatus::error;
    notify();
}

void Repository::cancelTimers() {
    m_timerOld.reset();
    m_timerAntique.reset();
}

void Repository::wat() {
    // A check starts the watch from its findings, made on a worker: looking at the directory and
    // opening it in git may block, never on the main thread.
    check();
}

void Repository::stopWatching() {
    {
        std::lock_guard lock(m_locationMutex);
        m_journal = nullptr;
        m_journalRoot.clear();
    }
    m_s1.reset();
    m_metadataWatches.clear();
    m_watching = false;
}

void Repository::applyWatch(bool exists, const GitOpening& opening, const DirectoryIdentity& identity) {
    m_watching = false;
    if (!m_url)
        return;
    if (!exists) {
        // Gone: nothing in it can be left to commit, so nothing to remind of.
        m_errorReason.reset();
        cancelTimers();
        m_status = RepositoryStatus::unavailable;
        notify();
        return;
    }
    if (opening.kind == GitOpening::Kind::failed) {
        fail(opening.failure);
        return;
    }
    if (!opening.opens()) {
        m_errorReason.reset();
        m_status = RepositoryStatus::notGit;
        notify();
        return;
    }
    const QString root = *m_url;
    m_s1 = m_services.fileEvents->watch(
        root, kEventLatency, [this, root](const QStringList& paths) { onFileEvents(root, paths); },
        m_services.git->watchFilter(root));
    {
        std::lock_guard lock(m_locationMutex);
        m_journal = m_s1->journal();
        m_journalRoot = root;
    }
    // Whatever changes there is a change below .git.
    for (const QString& directory : opening.metadataOutside)
        m_metadataWatches.push_back(m_services.fileEvents->watch(
            directory, kEventLatency, [this](const QStringList&) { event(true); }, nullptr));
    m_watchedIdentity = identity;
    m_watching = true;
}

void Repository::onFileEvents(const QString& root, const QStringList& paths) {
    const bool flag = std::any_of(paths.begin(), paths.end(), [&root](const QString& path) {
        // The root itself stands for "anything may have changed" (events were lost), .git included.
        return path.contains(kGitMarker, Qt::CaseSensitive) || QDir::cleanPath(path) == QDir::cleanPath(root);
    });
    event(flag);
}

void Repository::event(bool flag) {
    MainThread::assertCurrent();
    QPointer<Repository> self(this);
    Log::line(QStringLiteral("change in ") + m_name);
    m_lastModified = m_services.clock->now();
    m_age = RepositoryAge::fresh;
    notify();
    if (!self)
        return;
    emit lastModifiedChanged();
    if (!self)
        return;
    m_timerOld = armTimer(kOldDelay, &Repository::ageingAction);
    m_timerAntique = armTimer(kAntiqueDelay, &Repository::ageingAction);
    // Editing files of a tree already waiting to be committed needs no re-check: it stays toCommit
    // until the next periodic check. A change below .git (a commit, a fetch) may have changed it.
    if (flag || m_status != RepositoryStatus::toCommit)
        m_timer = armTimer(kRecheckDelay, &Repository::check);
}

std::unique_ptr<OneShotTimer> Repository::armTimer(std::chrono::milliseconds delay,
                                                   void (Repository::*action)()) {
    // The timer belongs to this repository, so it can never fire after the repository is gone.
    return m_services.clock->singleShot(delay, [this, action] { (this->*action)(); });
}

RepositoryAge Repository::computeAge() const {
    const qint64 minutes = Calendar::minutesBetween(m_lastModified, m_services.clock->now()).value_or(0);
    if (minutes > kOldLimitMinutes)
        return RepositoryAge::antique;
    if (minutes > kFreshLimitMinutes)
        return RepositoryAge::old;
    return RepositoryAge::fresh;
}

void Repository::ageingAction() {
    MainThread::assertCurrent();
    checkThen([this] {
        // Taken before the guard: a reminder may end this repository.
        const auto remind = m_services.remind;
        QPointer<Repository> self(this);
        if (remind)
            remind(*this);
        if (self)
            notify();
    });
}

void Repository::sleepOneHour() {
    MainThread::assertCurrent();
    const QDateTime now = m_services.clock->now();
    m_sleep = Calendar::addHours(now, 1).value_or(now);
}

void Repository::sleepTomorrow() {
    MainThread::assertCurrent();
    const QDateTime now = m_services.clock->now();
    const QDateTime tomorrow = Calendar::addDays(now, 1).value_or(now);
    const QDateTime atEight = Calendar::settingTime(tomorrow, 8, 0).value_or(now);
    m_sleep = atEight;
}

void Repository::notify() {
    MainThread::assertCurrent();
    QPointer<Repository> self(this);
    if (m_delegateObject && m_delegate)
        m_delegate->didUpdateRepository(this);
    if (self)
        emit reported();
    m_services.center->post(kUpdateNotification);
}

RepositoryDelegate* Repository::delegate() const {
    return m_delegateObject ? m_delegate : nullptr;
}

void Repository::setDelegate(RepositoryDelegate* delegate) {
    MainThread::assertCurrent();
    QObject* object = delegate ? dynamic_cast<QObject*>(delegate) : nullptr;
    Q_ASSERT_X(!delegate || object, "Repository::setDelegate", "a delegate must be a QObject");
    m_delegate = object ? delegate : nullptr;
    m_delegateObject = object;
}

bool Repository::isTimerPending() const {
    return m_timer && m_timer->isActive();
}
bool Repository::isTimerOldPending() const {
    return m_timerOld && m_timerOld->isActive();
}
bool Repository::isTimerAntiquePending() const {
    return m_timerAntique && m_timerAntique->isActive();
}

TodayItem Repository::todayItem() const {
    TodayItem item;
    item.title = m_name;
    // A directory URL ends in a slash, as file managers and the widget expect.
    if (m_url)
        item.path =
            QUrl::fromLocalFile(m_url->endsWith(QLatin1Char('/')) ? *m_url : *m_url + QLatin1Char('/'))
                .toString(QUrl::FullyEncoded);
    item.status = m_status;
    item.age = m_age;
    return item;
}
