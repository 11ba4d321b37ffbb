#include "app/AppDelegate.h"
#include "app/RepositoriesController.h"
#include "app/UI/RepositoryMenuItem.h"
#include "platform/Bookmark.h"
#include "platform/UserDefaults.h"
#include "platform/UserNotification.h"
#include "platform/desktop/CrashReporter.h"
#include "platform/desktop/DBusNotificationCenter.h"
#include "shared/StatusImages.h"
#include "shared/TodayData.h"
#include "support/LogCapture.h"
#include "support/ManualSleepNotice.h"
#include "support/RecordingStatusItem.h"
#include "support/RecordingWorkspace.h"
#include "support/ScopedXdgHome.h"
#include "support/ScriptedAlerts.h"
#include "support/WaitUntil.h"
#include "support/app/FakeServices.h"

#include <QAction>
#include <QDBusConnection>
#include <QDir>
#include <QMenu>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using S = RepositoryStatus;

namespace {

// The controller over a real store in a private home, scripted git answers for real directories,
// an offscreen menu, and doubles for the desktop (workspace, alerts, notification centre).
class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        CrashReporter::setStarter([this](const QString& identifier) { m_crashReporting = identifier; });
        // The real centre, with no bus to show anything on, keeps the list the desktop would.
        m_services.userNotifications = &m_notifications;
        m_delegate = std::make_unique<AppDelegate>(m_item, m_services);
        m_delegate->applicationDidFinishLaunching();
        QSignalSpy loaded(m_delegate->repos(), &RepositoriesController::repositoriesLoaded);
        ASSERT_TRUE(loaded.wait(10000));
    }
    void TearDown() override {
        m_delegate.reset();
        CrashReporter::setStarter(nullptr);
    }

    QString directory(const QString& name) {
        const QString path = m_home.path() + QStringLiteral("/work/") + name;
        QDir().mkpath(path);
        return path;
    }

    // Git answers for the repository's directory: a change `minutes` ago.
    void setTree(const QString& name, S status, int minutes = 60) {
        FakeGitAccess::Tree tree;
        tree.committed = status != S::toCommit && status != S::working;
        tree.pushed = status != S::toPush;
        tree.lastModified = m_fake.clock.now().addSecs(-60 * (status == S::working ? 0 : minutes));
        m_fake.git.set(directory(name), tree);
    }

    // Registers a repository and brings it into the status by a check.
    Repository& add(const QString& name, S status) {
        setTree(name, status);
        m_delegate->repos()->addRepositoryWithName(name, Bookmark::create(directory(name)).value());
        Repository& repository = *m_delegate->repos()->repository(name);
        if (status == S::working) {
            repository.event(false);
            repository.check();
        }
        EXPECT_EQ(repository.status(), status) << name.toStdString();
        settle();
        return repository;
    }

    // Runs the coalesced refresh.
    void settle() {
        waitUntil([] { return false; }, 20ms);
    }

    QStringList topTitles() const {
        QStringList titles;
        for (QAction* action : m_item.menu()->actions())
            titles << (action->isSeparator() ? QStringLiteral("---") : action->text());
        return titles;
    }

    QStringList congratulations() const {
        QStringList titles;
        for (const auto& n : m_notifications.deliveredNotifications())
            if (n.title() == QStringLiteral("Congratulations!"))
                titles << n.title();
        return titles;
    }

    ScopedXdgHome m_home;
    DBusNotificationCenter m_notifications{QDBusConnection(QStringLiteral("trelling-test-no-bus"))};
    FakeServices m_fake;
    RepositoryServices m_services = m_fake.services();
    RecordingWorkspace& m_workspace = m_fake.workspace;
    ScriptedAlerts& m_alerts = m_fake.alerts;
    ManualSleepNotice& m_sleep = m_fake.sleep;
    QString m_crashReporting;
    RecordingStatusItem m_item;
    std::unique_ptr<AppDelegate> m_delegate;
    LogCapture m_log;
};

TEST_F(AppDelegateTest, IconShowsTheWorstStateAndTheCountOfRepositoriesToCommitOrPush) {
    EXPECT_EQ(m_item.title(), QString());
    add(QStringLiteral("a"), S::toCommit);
    add(QStringLiteral("b"), S::toCommit);
    add(QStringLiteral("c"), S::toPush);
    for (const char* name : {"d", "e", "f"})
        add(QString::fromLatin1(name), S::working);
    EXPECT_EQ(m_item.title(), QStringLiteral("3"));
    EXPECT_EQ(m_item.image().pixmap(20).toImage(),
              StatusImages::forStatus(S::toCommit, m_services).pixmap(20).toImage());

    for (const char* name : {"a", "b", "c"})
        m_delegate->repos()->deleteWithName(QString::fromLatin1(name));
    m_delegate->update();
    EXPECT_EQ(m_item.title(), QString());
    EXPECT_EQ(m_item.image().pixmap(20).toImage(),
              StatusImages::forStatus(S::ok, m_services).pixmap(20).toImage());
}

TEST_F(AppDelegateTest, CongratulatesOnceWhenEverythingBecomesSafeWithNothingInTheWorks) {
    Repository& api = add(QStringLiteral("api"), S::toCommit);
    EXPECT_EQ(m_delegate->lastStatus(), S::toCommit);
    setTree(QStringLiteral("api"), S::ok);
    api.check();
    settle();
    EXPECT_EQ(congratulations().size(), 1);
    api.check(); // still ok: no second notice
    EXPECT_EQ(congratulations().size(), 1);
}

TEST_F(AppDelegateTest, NoCongratulationWhileARepositoryIsWorking) {
    Repository& api = add(QStringLiteral("api"), S::toCommit);
    Repository& web = add(QStringLiteral("web"), S::working);
    setTree(QStringLiteral("api"), S::ok);
    api.check();
    EXPECT_EQ(m_delegate->lastStatus(), S::ok);
    EXPECT_TRUE(congratulations().isEmpty());
    // When the working one settles, the aggregate stays ok: still no notice.
    setTree(QStringLiteral("web"), S::ok);
    web.check();
    EXPECT_TRUE(congratulations().isEmpty());
}

TEST_F(AppDelegateTest, UrlOpensTheNamedRepositoryAndAnUnknownOneIsOnlyLogged) {
    m_fake.defaults.set(QStringLiteral("gitApp2"), QStringLiteral("client.desktop"));
    add(QStringLiteral("my api"), S::ok);
    m_delegate->handleEvent(QStringLiteral("trelling://openClient/my%20api"));
    m_delegate->handleEvent(QStringLiteral("trelling://openClient/nothing"));
    m_delegate->handleEvent(QStringLiteral("trelling://openClient/"));
    EXPECT_EQ(m_workspace.opened(), (QList<RecordingWorkspace::Opened>{{directory(QStringLiteral("my api")),
                                                                        QStringLiteral("client.desktop")}}));
    EXPECT_EQ(m_log.count(QStringLiteral("req: trelling://openClient/my%20api")), 1);
    EXPECT_EQ(m_log.count(QStringLiteral("req: trelling://openClient/nothing")), 1);
}

TEST_F(AppDelegateTest, RemovingTheLastRepositoryOfASectionTakesItsHeaderAndWidgetItemAway) {
    add(QStringLiteral("api"), S::toCommit);
    add(QStringLiteral("web"), S::toPush);
    ASSERT_TRUE(topTitles().contains(QStringLiteral("Local Commits to Push")));
    ASSERT_EQ(TodayData::getItems().size(), 2);

    QAction* remove = nullptr;
    for (QAction* action : m_item.menu()->actions())
        if (action->menu() && RepositoryMenuItem::representedObject(action) == QStringLiteral("web"))
            for (QAction* entry : action->menu()->actions())
                if (entry->text() == QStringLiteral("Remove reference"))
                    remove = entry;
    ASSERT_TRUE(remove);
    remove->trigger();
    settle();
    EXPECT_FALSE(topTitles().contains(QStringLiteral("Local Commits to Push")));
    EXPECT_TRUE(topTitles().contains(QStringLiteral("Changes to be Committed")));
    ASSERT_EQ(TodayData::getItems().size(), 1);
    EXPECT_EQ(TodayData::getItems().first().title, QStringLiteral("api"));
    EXPECT_FALSE(m_delegate->repos()->repository(QStringLiteral("web")));
}

TEST_F(AppDelegateTest, AddingFoldersFromTheChooserAndCancelling) {
    m_alerts.answerNextDirectoriesPanel(std::nullopt);
    m_delegate->didPressAddMore();
    settle();
    EXPECT_TRUE(m_delegate->repos()->repos().isEmpty());

    QStringList folders;
    for (const char* name : {"one", "two", "three"}) {
        setTree(QString::fromLatin1(name), S::toCommit);
        folders << directory(QString::fromLatin1(name));
    }
    m_alerts.answerNextDirectoriesPanel(folders);
    m_delegate->didPressAddMore();
    settle();
    EXPECT_EQ(m_delegate->repos()->repos().size(), 3);
    EXPECT_EQ(m_item.title(), QStringLiteral("3"));
    EXPECT_TRUE(topTitles().contains(QStringLiteral("one [main]")));
}

TEST_F(AppDelegateTest, AllSafePublishesAnEmptyWidgetList) {
    add(QStringLiteral("api"), S::ok);
    const auto published = TodayData::getUd()->array(TodayData::kItemsKey);
    ASSERT_TRUE(published.has_value());
    EXPECT_TRUE(published->isEmpty());
}

TEST_F(AppDelegateTest, ReminderActivationsAndTheSleepPassReachTheRegistry) {
    EXPECT_EQ(m_crashReporting.size(), 32); // started at launch
    Repository& api = add(QStringLiteral("api"), S::toCommit);
    m_sleep.sleep();
    EXPECT_EQ(m_log.count(QStringLiteral("receiveWakeNote: willSleep")), 1);
    ASSERT_EQ(m_notifications.deliveredNotifications().size(), 1);
    const UserNotification reminder = m_notifications.deliveredNotifications().first();
    EXPECT_EQ(reminder.title(), QStringLiteral("Did you forgot to commit api?"));
    m_sleep.wake();
    EXPECT_EQ(m_log.count(QStringLiteral("receiveSleepNote: didWake")), 1);
    EXPECT_EQ(m_notifications.deliveredNotifications().size(), 1); // waking reminds of nothing

    emit m_notifications.activated(reminder, UserNotificationCenter::ActivationType::actionButtonClicked);
    EXPECT_EQ(api.sleep(), m_fake.clock.now().addSecs(3600));
    EXPECT_TRUE(m_notifications.deliveredNotifications().isEmpty());
}

} // namespace
