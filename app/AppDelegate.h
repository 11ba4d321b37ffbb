#pragma once

#include "app/Preferenze.h"
#include "app/RepositoryServices.h"
#include "platform/NotificationCenter.h"
#include "platform/UserNotificationCenter.h"
#include "shared/RepositoryStatus.h"

#include <QObject>
#include <QPointer>

#include <memory>

class AboutWindowController;
class LoginItem;
class GlobalShortcut;
class QAction;
class QMenu;
class RepositoriesController;
class StatusItem;
class UserNotification;

// The tray application's controller: owns the registry, keeps the status item, its menu and the
// widget data in step with the repositories, and answers the menu, reminders, URLs and sleep.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    AppDelegate(StatusItem& statusItem, LoginItem& loginItem, RepositoryServices services,
                QObject* parent = nullptr);
    ~AppDelegate() override;

    // The launch sequence: status item, registry, first refresh, observers, the login item, and once
    // the stored repositories are in, the first-run questions.
    void applicationDidFinishLaunching();

    // Switches the login item on or off, ticks the entry as read back, and answers that state.
    bool updateLauchMenu(bool on);

    // Full refresh: widget data, the repository part of the menu, then the status item.
    Q_INVOKABLE void update();
    // Image and count of the status item, and the all-safe notice when the aggregate turns ok.
    void updateStatus();
    // Every repository report: the status at once, the menu and widget data once per turn of the
    // event loop.
    void didUpdateRepos();

    // A trelling: URL (the widget's, or one given on the command line): opens the repository named
    // by its last path component.
    void handleEvent(const QString& url);

    void receiveWakeNote(const QString& name);
    void receiveSleepNote(const QString& name);

    // The session's binder of the global shortcut; bound at launch. Not owned; none leaves the
    // shortcut unbound.
    void setGlobalShortcut(GlobalShortcut* shortcut) { m_globalShortcut = shortcut; }

    RepositoriesController* repos() const { return m_repos.get(); }
    const RepositoryServices& services() const { return m_services; }
    // The preferences window while it is open.
    Preferenze* pvc() const { return m_pvc; }
    QMenu* theMenu() const;
    QAction* menuLaunchLogin() const { return m_menuLaunchLogin; }
    AboutWindowController* aboutWindow() const { return m_aboutWindow.get(); }
    RepositoryStatus lastStatus() const { return m_lastStatus; }

signals:
    // The aggregate, the count or a repository's status may have changed: after each status update.
    void statusChanged();

public slots:
    void didPressRepo();
    void didPressEliminaRepo();
    void didPressAddMore();
    void didPressLaunchLogin();
    void didPressAbout();
    void didPressPreferences();
    void didPressFeedback();
    void didPressQuit();

private:
    void buildFixedEntries();
    void applyLoginItem();
    void askFirstRunQuestions();
    void askToLaunchAtLogin();
    void askForFirstRepository();
    void refreshLaunchLoginTick();
    void bindGlobalShortcut();
    void publishTodayItems();
    void didActivateNotification(const UserNotification& notification,
                                 UserNotificationCenter::ActivationType type);
    static std::optional<QString> representedName(QObject* sender);

    StatusItem& m_statusItem;
    LoginItem& m_loginItem;
    const RepositoryServices m_services;
    RepositoryStatus m_lastStatus = RepositoryStatus::ok;
    std::unique_ptr<RepositoriesController> m_repos;
    // Owned by the status item's menu, which outlives the controller.
    QAction* m_menuLaunchLogin = nullptr;
    std::unique_ptr<AboutWindowController> m_aboutWindow;
    NotificationCenter::Token m_updateObserver = 0;
    NotificationCenter::Token m_clientObserver = 0;
    GlobalShortcut* m_globalShortcut = nullptr;
    QPointer<Preferenze> m_pvc;
    bool m_rebuildPending = false;
    // What the status item shows, so unchanged reports do not redraw the tray.
    std::optional<std::pair<RepositoryStatus, QString>> m_shown;
};
