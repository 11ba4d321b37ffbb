#pragma once

#include "app/RepositoryServices.h"
#include "platform/NotificationCenter.h"
#include "platform/UserNotificationCenter.h"
#include "shared/RepositoryStatus.h"

#include <QObject>
#include <QPointer>

#include <memory>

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
    AppDelegate(StatusItem& statusItem, RepositoryServices services, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The launch sequence: status item, registry, first refresh, observers.
    void applicationDidFinishLaunching();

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

    RepositoriesController* repos() const { return m_repos.get(); }
    QMenu* theMenu() const;
    RepositoryStatus lastStatus() const { return m_lastStatus; }

public slots:
    void didPressRepo();
    void didPressEliminaRepo();
    void didPressAddMore();
    void didPressFeedback();
    void didPressQuit();

private:
    void buildFixedEntries();
    void publishTodayItems();
    void didActivateNotification(const UserNotification& notification,
                                 UserNotificationCenter::ActivationType type);
    static std::optional<QString> representedName(QObject* sender);

    StatusItem& m_statusItem;
    const RepositoryServices m_services;
    RepositoryStatus m_lastStatus = RepositoryStatus::ok;
    std::unique_ptr<RepositoriesController> m_repos;
    NotificationCenter::Token m_updateObserver = 0;
    bool m_rebuildPending = false;
    // What the status item shows, so unchanged reports do not redraw the tray.
    std::optional<std::pair<RepositoryStatus, QString>> m_shown;
};
