#include "app/AppDelegate.h"

#include "app/AddCommand.h"
#include "app/MenuBuilder.h"
#include "app/NotifyCommand.h"
#include "app/OpenCommand.h"
#include "app/RepositoriesController.h"
#include "app/UI/RepositoryMenuItem.h"
#include "platform/Log.h"
#include "platform/SleepNotice.h"
#include "platform/StatusItem.h"
#include "platform/UserNotification.h"
#include "platform/Workspace.h"
#include "platform/desktop/CrashReporter.h"
#include "platform/desktop/MoveOffer.h"
#include "shared/Deployment.h"
#include "shared/StatusImages.h"
#include "shared/TodayData.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace {

// The repositories' ageing timers hand their work to the reminder command.
RepositoryServices withReminders(RepositoryServices services) {
    if (!services.remind)
        services.remind = [commands = Services(services)](Repository& repository) {
            NotifyCommand(commands).notify(repository);
        };
    return services;
}

} // namespace

AppDelegate::AppDelegate(StatusItem& statusItem, RepositoryServices services, QObject* parent)
    : QObject(parent), m_statusItem(statusItem), m_services(withReminders(std::move(services))) {
    buildFixedEntries();
}

AppDelegate::~AppDelegate() {
    if (m_updateObserver)
        m_services.center->removeObserver(m_updateObserver);
}

QMenu* AppDelegate::theMenu() const {
    return m_statusItem.menu();
}

void AppDelegate::buildFixedEntries() {
    // The fixed entries keep the default tag; the builder only ever removes entries of its own tag.
    QMenu* menu = theMenu();
    connect(menu->addAction(QStringLiteral("Add Repositories...")), &QAction::triggered, this,
            &AppDelegate::didPressAddMore);
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Send Feedback...")), &QAction::triggered, this,
            &AppDelegate::didPressFeedback);
    connect(menu->addAction(QStringLiteral("Quit Trelling")), &QAction::triggered, this,
            &AppDelegate::didPressQuit);
}

void AppDelegate::applicationDidFinishLaunching() {
    MoveOffer::moveToApplicationsFolderIfNecessary(*m_services.alerts, *m_services.defaults);
    CrashReporter::start(Deployment::crashReportingIdentifier);
    m_repos = std::make_unique<RepositoriesController>(m_services);
    // The stored repositories are built off the main thread; the menu is refreshed once they are in.
    connect(m_repos.get(), &RepositoriesController::repositoriesLoaded, this, &AppDelegate::update);
    update();

    connect(m_services.userNotifications, &UserNotificationCenter::activated, this,
            &AppDelegate::didActivateNotification);
    // The reminder pass runs when the machine is about to sleep, not when it wakes.
    connect(m_services.sleep, &SleepNotice::willSleep, this,
            [this] { receiveWakeNote(QStringLiteral("willSleep")); });
    connect(m_services.sleep, &SleepNotice::didWake, this,
            [this] { receiveSleepNote(QStringLiteral("didWake")); });
    m_updateObserver =
        m_services.center->addObserver(QStringLiteral("didUpdateRepos"), this, [this] { didUpdateRepos(); });
}

void AppDelegate::update() {
    if (!m_repos)
        return;
    m_rebuildPending = false;
    publishTodayItems();
    MenuBuilder(theMenu(), m_repos.get(), this).build();
    updateStatus();
}

void AppDelegate::publishTodayItems() {
    QList<TodayItem> items;
    for (const auto& repository : m_repos->repos())
        if (repository->status() != RepositoryStatus::ok)
            items.append(repository->todayItem());
    TodayData::setItems(items);
}

void AppDelegate::updateStatus() {
    if (!m_repos)
        return;
    const RepositoryStatus status = m_repos->overallStatus();
    int pending = 0;
    bool working = false;
    for (const auto& repository : m_repos->repos()) {
        const RepositoryStatus s = repository->status();
        pending += s == RepositoryStatus::toCommit || s == RepositoryStatus::toPush;
        working = working || s == RepositoryStatus::working;
    }
    const QString title = pending > 0 ? QString::number(pending) : QString();
    // Reports come by the hundred during a check cycle; the tray is only redrawn when what it shows
    // changes.
    const std::pair<RepositoryStatus, QString> shown{status, title};
    if (m_shown != shown || m_statusItem.image().isNull()) {
        m_statusItem.setImage(StatusImages::forStatus(status, m_services));
        m_statusItem.setTitle(title);
        m_shown = shown;
    }
    if (status != m_lastStatus) {
        if (status == RepositoryStatus::ok && !working)
            NotifyCommand(m_services).congratulate();
        m_lastStatus = status;
    }
}

void AppDelegate::didUpdateRepos() {
    // The aggregate is followed report by report, since the all-safe notice depends on seeing every
    // change of it. Rebuilding the menu and the widget data is coalesced to once per turn of the event
    // loop: a check cycle over hundreds of repositories makes several reports each.
    updateStatus();
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        if (m_rebuildPending)
            update();
    });
}

void AppDelegate::handleEvent(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        return;
    // Logged as received: QUrl would lower-case the host.
    Log::line(QStringLiteral("req: ") + text);
    const QString name = url.fileName(QUrl::FullyDecoded);
    if (!m_repos)
        return;
    if (const auto repository = m_repos->repository(name))
        OpenCommand(m_services).run(*repository);
}

std::optional<QString> AppDelegate::representedName(QObject* sender) {
    return RepositoryMenuItem::representedObject(sender);
}

void AppDelegate::didPressRepo() {
    const auto name = representedName(sender());
    if (m_repos && name)
        m_repos->openRepository(*name);
}

void AppDelegate::didPressEliminaRepo() {
    const auto name = representedName(sender());
    if (!m_repos || !name)
        return;
    m_repos->deleteWithName(*name);
    update();
}

void AppDelegate::didPressAddMore() {
    if (!m_repos)
        return;
    QPointer<AppDelegate> self(this);
    AddCommand(m_services).run(m_repos.get(), [self] {
        if (self)
            self->update();
    });
}

void AppDelegate::didPressFeedback() {
    QUrl mail(QStringLiteral("mailto:") + Deployment::supportAddress);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), QStringLiteral("Trelling Feedback"));
    mail.setQuery(query);
    m_services.workspace->openUrl(mail);
}

void AppDelegate::didPressQuit() {
    QCoreApplication::quit();
}

void AppDelegate::receiveWakeNote(const QString& name) {
    Log::line(QStringLiteral("receiveWakeNote: ") + name);
    if (!m_repos)
        return;
    for (const auto& repository : m_repos->repos())
        NotifyCommand(m_services).notify(*repository);
}

void AppDelegate::receiveSleepNote(const QString& name) {
    Log::line(QStringLiteral("receiveSleepNote: ") + name);
}

void AppDelegate::didActivateNotification(const UserNotification& notification,
                                          UserNotificationCenter::ActivationType type) {
    NotifyCommand(m_services).activate(m_repos.get(), notification, type);
}
