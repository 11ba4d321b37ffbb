#include "app/Repository.h"

#include "app/RepositoryDelegate.h"
#include "platform/Bookmark.h"
#include "platform/Calendar.h"
#include "platform/Clock.h"
#include "platform/FileEvents.h"
#include "platform/GitAccess.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/OneShotTimer.h"
#include "platform/WorkRunner.h"

#include <QFileInfo>
#include <QTimeZone>
#include <QUrl>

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
    m_url = retrieveBookmark(m_bookmark);
    updateLastModified();
    m_age = computeAge();
    m_branch = getBranch();
}

Repository::~Repository() = default;

std::optional<QByteArray> Repository::storeBookmark(const QString& path) {
    return Bookmark::create(path);
}

std::optional<QString> Repository::retrieveBookmark(const QByteArray& data) {
    const auto resolution = Bookmark::resolve(data);
    if (!resolution) {
        Log::line(QStringLiteral("invalid data"));
        return std::nullopt;
    }
    return resolution->path;
}

bool Repository::isValid() const {
    return m_url && m_services.git->canOpen(*m_url);
}

void Repository::check() {
    checkThen(nullptr);
}

void Repository::checkThen(std::function<void()> then) {
    logCheckStart();
    GitAccess* git = m_services.git;
    const auto url = m_url;
    const bool probeWatch = needsWatchProbe();
    m_services.worker->run<CheckFindings>(
        this, [git, url, probeWatch] { return examine(*git, url, probeWatch); },
        [this, then = std::move(then)](CheckFindings findings) {
            QPointer<Repository> self(this);
            finishCheck(findings);
            if (self && then)
                then();
        });
}

Repository::CheckFindings Repository::examine(GitAccess& git, const std::optional<QString>& url,
                                              bool probeWatch) {
    CheckFindings findings;
    if (!url)
        return findings;
    findings.branch = git.currentBranch(*url);
    if (probeWatch) {
        findings.probedWatch = true;
        findings.exists = QFileInfo::exists(*url);
        findings.opens = findings.exists && git.canOpen(*url);
    }
    if (!probeWatch || findings.opens) {
        findings.evaluated = true;
        findings.committed = git.isCommitted(*url);
        findings.pushed = findings.committed && git.isPushed(*url);
    }
    return findings;
}

void Repository::logCheckStart() const {
    Log::line(QStringLiteral("Checking ") + m_name + QStringLiteral("..."));
}

void Repository::finishCheck(const CheckFindings& findings) {
    QPointer<Repository> self(this);
    m_branch = findings.branch;
    const RepositoryStatus previous = m_status;

    // A check that started before another one began watching has no probe; the other check
    // evaluates then.
    if (!m_watching && findings.probedWatch)
        applyWatch(findings.exists, findings.opens);
    if (!self)
        return;

    if (m_watching && findings.evaluated) {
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
            m_timerOld.reset();
            m_timerAntique.reset();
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
    return m_url && m_services.git->isCommitted(*m_url);
}

bool Repository::isPushed() const {
    return m_url && m_services.git->isPushed(*m_url);
}

std::optional<QString> Repository::getBranch() const {
    if (!m_url)
        return std::nullopt;
    return m_services.git->currentBranch(*m_url);
}

void Repository::updateLastModified() {
    if (!m_url)
        return;
    LastModifiedObserver observer;
    observer.newer = [name = m_name](int state, const QDateTime& date, const QString& path) {
        Log::line(name + QStringLiteral(": ") + QString::number(state) + QLatin1Char(' ') + logDate(date) +
                  QLatin1Char(' ') + path);
    };
    observer.failure = [](const QString& error) {
        Log::line(error);
    };
    const auto latest = m_services.git->lastModified(*m_url, observer);
    if (latest)
        m_lastModified = *latest;
}

void Repository::wat() {
    const bool exists = m_url && QFileInfo::exists(*m_url);
    applyWatch(exists, exists && m_services.git->canOpen(*m_url));
}

void Repository::applyWatch(bool exists, bool opens) {
    m_watching = false;
    if (!m_url)
        return;
    if (!exists) {
        m_status = RepositoryStatus::unavailable;
        notify();
        return;
    }
    if (!opens) {
        m_status = RepositoryStatus::notGit;
        notify();
        return;
    }
    m_s1 = m_services.fileEvents->watch(
        *m_url, kEventLatency, [this](const QStringList& paths) { onFileEvents(paths); },
        m_services.git->watchFilter(*m_url));
    m_watching = true;
}

void Repository::onFileEvents(const QStringList& paths) {
    const bool flag = std::any_of(paths.begin(), paths.end(), [](const QString& path) {
        return path.contains(kGitMarker, Qt::CaseSensitive);
    });
    event(flag);
}

void Repository::event(bool flag) {
    QPointer<Repository> self(this);
    Log::line(QStringLiteral("change in ") + m_name);
    m_lastModified = m_services.clock->now();
    m_age = RepositoryAge::fresh;
    notify();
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
    checkThen([this] {
        QPointer<Repository> self(this);
        if (m_services.remind)
            m_services.remind(*this);
        if (self)
            notify();
    });
}

void Repository::sleepOneHour() {
    const QDateTime now = m_services.clock->now();
    m_sleep = Calendar::addHours(now, 1).value_or(now);
}

void Repository::sleepTomorrow() {
    const QDateTime now = m_services.clock->now();
    const QDateTime tomorrow = Calendar::addDays(now, 1).value_or(now);
    const QDateTime atEight = Calendar::settingTime(tomorrow, 8, 0).value_or(now);
    m_sleep = atEight;
}

void Repository::notify() {
    if (m_delegateObject && m_delegate)
        m_delegate->didUpdateRepository(this);
    m_services.center->post(kUpdateNotification);
}

RepositoryDelegate* Repository::delegate() const {
    return m_delegateObject ? m_delegate : nullptr;
}

void Repository::setDelegate(RepositoryDelegate* delegate) {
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
