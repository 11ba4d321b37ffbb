#include "app/AppDelegate.h"

#include "app/AddCommand.h"
#include "app/MenuBuilder.h"
#include "app/NotifyCommand.h"
#include "app/OpenCommand.h"
#include "app/Preferenze.h"
#include "app/RepositoriesController.h"
#include "app/UI/RepositoryMenuItem.h"
#include "app/UI/ShortcutRecorder.h"
#include "app/about/AboutWindowController.h"
#include "platform/Alerts.h"
#include "platform/GlobalShortcut.h"
#include "platform/Log.h"
#include "platform/LoginItem.h"
#include "platform/MainThread.h"
#include "platform/SleepNotice.h"
#include "platform/StatusItem.h"
#include "platform/UserDefaults.h"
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

const QString isLoginKey = QStringLiteral("isLogin");
const QString alreadyAskedKey = QStringLiteral("alreadyAsked");

// The repositories' ageing timers hand their work to the reminder command.
RepositoryServices withReminders(RepositoryServices services) {
    if (!services.remind)
        services.remind = [commands = Services(services)](Repository& repository) {
            NotifyCommand(commands).notify(repository);
        };
    return services;
}

} // namespace

AppDelegate::AppDelegate(StatusItem& statusItem, LoginItem& loginItem, RepositoryServices services,
                         QObject* parent)
    : QObject(parent), m_statusItem(statusItem), m_loginItem(loginItem),
      m_services(withReminders(std::move(services))) {
    MainThread::assertCurrent();
    buildFixedEntries();
}

AppDelegate::~AppDelegate() {
    if (m_updateObserver)
        m_services.center->removeObserver(m_updateObserver);
    if (m_clientObserver)
        m_services.center->removeObserver(m_clientObserver);
    delete m_pvc;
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
    connect(menu->addAction(QStringLiteral("Preferences...")), &QAction::triggered, this,
            &AppDelegate::didPressPreferences);
    m_menuLaunchLogin = menu->addAction(QStringLiteral("Launch at Login"));
    m_menuLaunchLogin->setCheckable(true);
    connect(m_menuLaunchLogin, &QAction::triggered, this, &AppDelegate::didPressLaunchLogin);
    connect(menu->addAction(QStringLiteral("About Trelling")), &QAction::triggered, this,
            &AppDelegate::didPressAbout);
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Send Feedback...")), &QAction::triggered, this,
            &AppDelegate::didPressFeedback);
    connect(menu->addAction(QStringLiteral("Quit Trelling")), &QAction::triggered, this,
            &AppDelegate::didPressQuit);
    // The desktop's startup settings may have changed it since: the tick shows what is, not what was.
    connect(menu, &QMenu::aboutToShow, this, &AppDelegate::refreshLaunchLoginTick);
}

void AppDelegate::applicationDidFinishLaunching() {
    MainThread::assertCurrent();
    MoveOffer::moveToApplicationsFolderIfNecessary(*m_services.alerts, *m_services.defaults);
    CrashReporter::start(Deployment::crashReportingIdentifier);
    m_repos = std::make_unique<RepositoriesController>(m_services);
    // The stored repositories are built off the main thread; the menu is refreshed once they are in.
    connect(m_repos.get(), &RepositoriesController::repositoriesLoaded, this, &AppDelegate::update);
    // The questions wait for the stored repositories (the registry is empty until then), and come after
    // whatever else answers their arrival, such as a first start's own --add.
    connect(m_repos.get(), &RepositoriesController::repositoriesLoaded, this,
            &AppDelegate::askFirstRunQuestions,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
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
    // A client chosen on the way to opening a repository names the repositories' first entry.
    m_clientObserver = m_services.center->addObserver(QString::fromLatin1(OpenCommand::kDidChooseClient),
                                                      this, [this] { update(); });
    bindGlobalShortcut();
    applyLoginItem();
}

void AppDelegate::applyLoginItem() {
    UserDefaults& defaults = *m_services.defaults;
    const bool wanted = defaults.boolean(isLoginKey);
    const LoginItem::State state = m_loginItem.state();
    // The desktop's startup settings are a second switch: an entry removed or switched off there while
    // Trelling was wanted at login is the user's "off", not something to put back at every start.
    if (wanted && (state == LoginItem::State::absent || state == LoginItem::State::disabled)) {
        Log::line(QStringLiteral("Launch at login was switched off in the desktop's startup settings"));
        m_menuLaunchLogin->setChecked(false);
        defaults.set(isLoginKey, false);
        defaults.synchronize();
        return;
    }
    // Switching on again also points an entry left by a moved or older copy at this program.
    const bool on = updateLauchMenu(wanted);
    if (on != wanted) {
        defaults.set(isLoginKey, on);
        defaults.synchronize();
    }
}

bool AppDelegate::updateLauchMenu(bool on) {
    MainThread::assertCurrent();
    const bool state = m_loginItem.setEnabled(on) == LoginItem::State::on;
    m_menuLaunchLogin->setChecked(state);
    return state;
}

void AppDelegate::didPressLaunchLogin() {
    MainThread::assertCurrent();
    // Negates what is, which a change in the desktop's settings may have made differ from what was
    // stored.
    const bool on = updateLauchMenu(m_loginItem.state() != LoginItem::State::on);
    UserDefaults& defaults = *m_services.defaults;
    defaults.set(isLoginKey, on);
    defaults.synchronize();
}

void AppDelegate::refreshLaunchLoginTick() {
    const bool on = m_loginItem.state() == LoginItem::State::on;
    m_menuLaunchLogin->setChecked(on);
    UserDefaults& defaults = *m_services.defaults;
    if (defaults.boolean(isLoginKey) != on) {
        defaults.set(isLoginKey, on);
        defaults.synchronize();
    }
}

void AppDelegate::askFirstRunQuestions() {
    UserDefaults& defaults = *m_services.defaults;
    const bool loginQuestion = !defaults.boolean(alreadyAskedKey);
    const bool repositoryQuestion = m_repos && m_repos->repos().isEmpty();
    if (!loginQuestion && !repositoryQuestion)
        return;
    // An answer nobody gave is not kept: the questions wait for a start with someone to ask.
    if (!m_services.alerts->canAsk()) {
        Log::line(QStringLiteral("No display: the first-run questions wait for a start with one"));
        return;
    }
    if (loginQuestion)
        askToLaunchAtLogin();
    if (m_repos && m_repos->repos().isEmpty())
        askForFirstRepository();
}

void AppDelegate::askToLaunchAtLogin() {
    Alerts::Question question;
    question.message = QStringLiteral("Do you want Trelling to open at login?");
    question.informativeText =
        QStringLiteral("Trelling will silently monitor your repositories and remind you to commit");
    question.buttons = {QStringLiteral("no, thank you"), QStringLiteral("launch at login")};
    // Dismissing the alert declines.
    question.cancelButton = 0;
    UserDefaults& defaults = *m_services.defaults;
    if (m_services.alerts->runAlert(question) == 1)
        defaults.set(isLoginKey, updateLauchMenu(true));
    defaults.set(alreadyAskedKey, true);
    defaults.synchronize();
}

void AppDelegate::askForFirstRepository() {
    Alerts::Question question;
    question.message = QStringLiteral("Do you want to add your first reporitory?");
    question.informativeText =
        QStringLiteral("Choose the repository base directory that Trelling will monitor");
    question.buttons = {QStringLiteral("choose my reporitory"), QStringLiteral("no, thank you")};
    question.cancelButton = 1;
    if (m_services.alerts->runAlert(question) == 0)
        didPressAddMore();
}

void AppDelegate::bindGlobalShortcut() {
    if (!m_globalShortcut)
        return;
    connect(m_globalShortcut, &GlobalShortcut::activated, this, [this] { m_statusItem.popUpMenu(); });
    m_globalShortcut->setShortcut(ShortcutRecorder::stored(*m_services.defaults));
}

void AppDelegate::didPressPreferences() {
    MainThread::assertCurrent();
    // A new window each time; the one before goes.
    delete m_pvc;
    m_pvc = new Preferenze(*m_services.defaults, *m_services.alerts, m_globalShortcut);
    connect(m_pvc, &Preferenze::settingsChanged, this, &AppDelegate::update);
    m_pvc->show();
    m_pvc->raise();
    m_pvc->activateWindow();
}

void AppDelegate::update() {
    MainThread::assertCurrent();
    if (!m_repos)
        return;
    m_rebuildPending = false;
    publishTodayItems();
    MenuBuilder(theMenu(), m_repos.get(), this).build();
    updateStatus();
}

void AppDelegate::publishTodayItems() {
    QList<TodayItem> items;
    // In the menu's order, so the widget's rows stay put from one update to the next.
    for (const auto& repository : MenuBuilder::inMenuOrder(m_repos->repos().values()))
        if (repository->status() != RepositoryStatus::ok)
            items.append(repository->todayItem());
    TodayData::setItems(items);
}

void AppDelegate::updateStatus() {
    MainThread::assertCurrent();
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
    emit statusChanged();
}

void AppDelegate::didUpdateRepos() {
    MainThread::assertCurrent();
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
    MainThread::assertCurrent();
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
    MainThread::assertCurrent();
    const auto name = representedName(sender());
    if (m_repos && name)
        m_repos->openRepository(*name);
}

void AppDelegate::didPressEliminaRepo() {
    MainThread::assertCurrent();
    const auto name = representedName(sender());
    if (!m_repos || !name)
        return;
    m_repos->deleteWithName(*name);
    update();
}

void AppDelegate::didPressAddMore() {
    MainThread::assertCurrent();
    if (!m_repos)
        return;
    QPointer<AppDelegate> self(this);
    AddCommand(m_services).run(m_repos.get(), [self] {
        if (self)
            self->update();
    });
}

void AppDelegate::didPressAbout() {
    MainThread::assertCurrent();
    // A new window each time, in front; the previous one goes with its controller.
    m_aboutWindow = std::make_unique<AboutWindowController>(*m_services.workspace);
    const QUrl website(Deployment::website, QUrl::StrictMode);
    if (website.isValid() && !website.isRelative())
        m_aboutWindow->setAppWebsiteURL(website);
    m_aboutWindow->showWindow();
}

void AppDelegate::didPressFeedback() {
    MainThread::assertCurrent();
    QUrl mail(QStringLiteral("mailto:") + Deployment::supportAddress);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), QStringLiteral("Trelling Feedback"));
    mail.setQuery(query);
    m_services.workspace->openUrl(mail);
}

void AppDelegate::didPressQuit() {
    MainThread::assertCurrent();
    QCoreApplication::quit();
}

void AppDelegate::receiveWakeNote(const QString& name) {
    MainThread::assertCurrent();
    Log::line(QStringLiteral("receiveWakeNote: ") + name);
    if (!m_repos)
        return;
    for (const auto& repository : m_repos->repos())
        NotifyCommand(m_services).notify(*repository);
}

void AppDelegate::receiveSleepNote(const QString& name) {
    MainThread::assertCurrent();
    Log::line(QStringLiteral("receiveSleepNote: ") + name);
}

void AppDelegate::didActivateNotification(const UserNotification& notification,
                                          UserNotificationCenter::ActivationType type) {
    NotifyCommand(m_services).activate(m_repos.get(), notification, type);
}
