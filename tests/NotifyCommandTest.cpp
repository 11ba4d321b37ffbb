/*
 * Tests NotifyCommand, which decides from a repository's status and age whether to post a
 * reminder, and which handles clicks on reminders. Notifications travel over a private D-Bus
 * session to a fake server, so tests can read both what the centre lists at once and what the
 * server receives later, awaited with waitUntil. make scripts the fake git tree and clock so that
 * a check lands on the wanted status and age; registered also adds the repository to the
 * controller, through which snoozes and activations go.
 */
#include "app/NotifyCommand.h"
#include "app/RepositoriesController.h"
#include "platform/Bookmark.h"
#include "platform/UserDefaults.h"
#include "platform/UserNotification.h"
#include "platform/Workspace.h"
#include "platform/desktop/DBusNotificationCenter.h"
#include "support/FakeNotificationServer.h"
#include "support/LogCapture.h"
#include "support/PrivateSessionBus.h"
#include "support/RecordingWorkspace.h"
#include "support/ScopedXdgHome.h"
#include "support/WaitUntil.h"
#include "support/app/FakeServices.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

using namespace std::chrono_literals;
using ActivationType = UserNotificationCenter::ActivationType;

namespace {

// Reminders go through the real D-Bus path to a notification server of the test's own on a private
// bus; repositories are real directories with scripted git answers, in a registry over a real store.
class NotifyCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        // Under ThreadSanitizer this process's main-thread locking goes unseen after its D-Bus and
        // worker set-up (Qt and libdbus are not instrumented), giving false reports; the same paths
        // are covered under ThreadSanitizer by RepositoriesControllerTest and RepositoryTest.
        GTEST_SKIP() << "false reports under ThreadSanitizer";
#endif
        ASSERT_TRUE(m_bus.isValid());
        m_server = std::make_unique<FakeNotificationServer>(m_bus.connect(QStringLiteral("server")));
        ASSERT_TRUE(m_server->isRegistered());
        m_center = new DBusNotificationCenter(m_bus.connect(QStringLiteral("app")));
        m_services.userNotifications = m_center;

        // SetUp blocks on repositoriesLoaded, for up to ten seconds, so no test touches the
        // registry before it has loaded.
        m_registry = std::make_unique<RepositoriesController>(m_services, 1h);
        QSignalSpy loaded(m_registry.get(), &RepositoriesController::repositoriesLoaded);
        ASSERT_TRUE(loaded.wait(10000));
    }

    void TearDown() override {
        // The registry is destroyed first, while the centre it reached through m_services still
        // exists; the centre is held by a raw pointer and deleted by hand.
        m_registry.reset();
        delete m_center;
    }

    // A repository brought into the given state by a check: changed `age` ago, and for notGit or
    // unavailable, spoilt after it was built.
    std::unique_ptr<Repository> make(const QString& name, RepositoryStatus status, RepositoryAge age) {
        // Minutes since the last change: 0 for fresh, 45 for old and 200 for antique, e.g. old
        // backdates the tree by 2700 seconds; make then checks that the repository reports that
        // age.
        const int minutes = age == RepositoryAge::fresh ? 0 : age == RepositoryAge::old ? 45 : 200;
        const QString path = m_home.path() + QStringLiteral("/") + name;
        QDir().mkpath(path);
        FakeGitAccess::Tree tree;
        tree.lastModified = m_fake.clock.now().addSecs(qint64{-60} * minutes);
        // Only toCommit and working leave the tree uncommitted, and only toPush leaves it
        // unpushed; every other status gets a committed, pushed tree.
        tree.committed = status != RepositoryStatus::toCommit && status != RepositoryStatus::working;
        tree.pushed = status != RepositoryStatus::toPush;
        m_fake.git.set(path, tree);
        auto repository = std::make_unique<Repository>(name, Bookmark::create(path).value(), m_services);
        // notGit: the repository is built while the tree still opens, and only afterwards is the
        // tree set to fail opening, so the check sees it stop being a repository.
        if (status == RepositoryStatus::notGit) {
            tree.opens = false;
            m_fake.git.set(path, tree);
        }
        // unavailable: the folder is deleted after construction, so the bookmark leads nowhere
        // when the check runs.
        if (status == RepositoryStatus::unavailable)
            QDir(path).removeRecursively();
        repository->check();
        EXPECT_EQ(repository->status(), status) << name.toStdString();
        EXPECT_EQ(repository->age(), age) << name.toStdString();
        return repository;
    }

    // The same, registered.
    Repository& registered(const QString& name, RepositoryStatus status, RepositoryAge age) {
        auto repository = make(name, status, age);
        // Registers the same bookmark and returns the registry's own repository, since the one
        // made here is destroyed when this function returns.
        m_registry->addRepositoryWithName(name, repository->bookmark());
        return *m_registry->repository(name);
    }

    // What the centre lists as delivered: known at once, whatever the server is doing.
    QStringList shownTitles() const {
        QStringList titles;
        for (const UserNotification& notification : m_center->deliveredNotifications())
            titles << notification.title();
        return titles;
    }

    ScopedXdgHome m_home;
    PrivateSessionBus m_bus;
    std::unique_ptr<FakeNotificationServer> m_server;
    DBusNotificationCenter* m_center = nullptr;
    FakeServices m_fake;
    RepositoryServices m_services = m_fake.services();
    RecordingWorkspace& m_workspace = m_fake.workspace;
    std::unique_ptr<RepositoriesController> m_registry;
    LogCapture m_log;
};

TEST_F(NotifyCommandTest, RemindsOfOldAndAntiqueWorkUnlessSafe) {
    using S = RepositoryStatus;
    using A = RepositoryAge;
    // Per this table, fresh work gets no reminder, old work gets the commit wording and antique
    // work the project wording, whatever its unsafe status.
    const struct {
        S status;
        A age;
        const char* title; // nullptr: no reminder
    } cases[] = {
        {S::ok, A::fresh, nullptr},
        {S::working, A::fresh, nullptr},
        {S::toCommit, A::old, "Did you forgot to commit api?"},
        {S::toCommit, A::antique, "Did you forgot your project api?"},
        {S::toPush, A::old, "Did you forgot to commit api?"},
        {S::toPush, A::antique, "Did you forgot your project api?"},
        {S::notGit, A::old, "Did you forgot to commit api?"},
        {S::notGit, A::fresh, nullptr},
        {S::unavailable, A::antique, "Did you forgot your project api?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toString(c.status).toStdString() + " " + toString(c.age).toStdString());
        auto api = make(QStringLiteral("api"), c.status, c.age);
        // The repository is not registered, yet the reminder is still listed, so notify needs no
        // registry entry.
        NotifyCommand(m_services).notify(*api);
        if (c.title)
            EXPECT_EQ(shownTitles(), QStringList{QString::fromUtf8(c.title)});
        else
            EXPECT_TRUE(shownTitles().isEmpty());
        m_center->removeAllDeliveredNotifications();
    }
}

TEST_F(NotifyCommandTest, ReminderCarriesItsNameTextAndButtons) {
    Repository& api = registered(QStringLiteral("api"), RepositoryStatus::toCommit, RepositoryAge::old);
    NotifyCommand(m_services).notify(api);
    // The centre lists the reminder at once, but the server's record arrives over the bus, so the
    // test waits for it.
    ASSERT_TRUE(waitUntil([&] { return m_server->notifyCalls().size() == 1; }));
    const auto call = m_server->notifyCalls().first();
    EXPECT_EQ(call.body, QStringLiteral("Click to access the repository"));
    EXPECT_TRUE(call.actions.contains(QStringLiteral("in an hour")));
    EXPECT_TRUE(call.actions.contains(QStringLiteral("tomorrow")));
    // Under the desktop notifications protocol, a timeout of 0 means the server never expires the
    // notification.
    EXPECT_EQ(call.expireTimeout, 0);
    const auto delivered = m_center->deliveredNotifications();
    ASSERT_EQ(delivered.size(), 1);
    EXPECT_EQ(delivered.first().userInfo(), (QVariantMap{{QStringLiteral("name"), QStringLiteral("api")}}));
}

TEST_F(NotifyCommandTest, OneReminderPerNameAndNoneWhileSnoozed) {
    Repository& api = registered(QStringLiteral("api"), RepositoryStatus::toCommit, RepositoryAge::old);
    Repository& web = registered(QStringLiteral("web"), RepositoryStatus::toPush, RepositoryAge::antique);
    NotifyCommand(m_services).notify(api);
    NotifyCommand(m_services).notify(web);
    // A second reminder for api replaces the first: the sorted list still holds two titles.
    NotifyCommand(m_services).notify(api);
    QStringList titles = shownTitles();
    titles.sort();
    EXPECT_EQ(titles,
              (QStringList{u"Did you forgot to commit api?"_s, u"Did you forgot your project web?"_s}));

    // Fresh work leaves the earlier reminder alone; a snoozed repository loses it and gets no new one.
    m_registry->sleepOneHourWithName(QStringLiteral("api"));
    // api is now snoozed: notify removes its earlier reminder and posts none.
    NotifyCommand(m_services).notify(api);
    EXPECT_EQ(shownTitles(), QStringList{u"Did you forgot your project web?"_s});
    m_fake.clock.advance(1h); // a snooze that ends now lets the reminder through
    NotifyCommand(m_services).notify(api);
    EXPECT_EQ(shownTitles().size(), 2);
}

TEST_F(NotifyCommandTest, ActivationsOpenOrSnoozeAndTakeTheReminderAway) {
    // Stores a chosen client under gitApp2, which the default action opens the repository with.
    m_fake.defaults.set(QStringLiteral("gitApp2"), QStringLiteral("client.desktop"));
    Repository& api = registered(QStringLiteral("api"), RepositoryStatus::toCommit, RepositoryAge::old);
    // Clicks coming back from the server are handed to NotifyCommand::activate together with the
    // registry.
    QObject::connect(m_center, &UserNotificationCenter::activated, m_center,
                     [this](const UserNotification& notification, ActivationType type) {
                         NotifyCommand(m_services).activate(m_registry.get(), notification, type);
                     });
    // Pins the clock to 15:00 so snooze ends are exact: the hour button expects 16:00 the same
    // day, and the tomorrow button 08:00 the next day.
    m_fake.clock.setNow(QDateTime(QDate(2026, 3, 10), QTime(15, 0)));
    const struct {
        QString key;
        std::function<void()> check;
    } cases[] = {
        {QStringLiteral("default"),
         [&] {
             EXPECT_EQ(m_workspace.opened().last().application, QStringLiteral("client.desktop"));
         }},
        {QStringLiteral("action-button"),
         [&] {
             EXPECT_EQ(api.sleep(), QDateTime(QDate(2026, 3, 10), QTime(16, 0)));
         }},
        {QStringLiteral("other-button"),
         [&] {
             EXPECT_EQ(api.sleep(), QDateTime(QDate(2026, 3, 11), QTime(8, 0)));
             EXPECT_EQ(m_log.count(QStringLiteral("tomorrow")), 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        // Resets the snooze to now before each case, which lets the reminder through as the
        // previous test shows, so an earlier case's snooze cannot suppress it.
        api.setSleep(m_fake.clock.now());
        NotifyCommand(m_services).notify(api);
        ASSERT_TRUE(waitUntil([&] { return m_server->openIds().size() == 1; }));
        // default is a click on the body; action-button and other-button are the reminder's hour
        // and tomorrow buttons, as the checks show.
        m_server->invokeAction(m_server->openIds().first(), c.key);
        ASSERT_TRUE(waitUntil([&] { return m_server->openIds().isEmpty(); })); // closed by the app
        c.check();
        EXPECT_TRUE(m_center->deliveredNotifications().isEmpty());
    }
}

TEST_F(NotifyCommandTest, CongratulationHasNoButtonAndActivationsIgnoreIt) {
    NotifyCommand(m_services).congratulate();
    ASSERT_TRUE(waitUntil([&] { return m_server->notifyCalls().size() == 1; }));
    const auto call = m_server->notifyCalls().first();
    EXPECT_EQ(call.summary, QStringLiteral("Congratulations!"));
    EXPECT_EQ(call.body, QStringLiteral("All repositories are safe."));
    EXPECT_FALSE(call.actions.contains(QStringLiteral("in an hour")));
    const UserNotification notice = m_center->deliveredNotifications().first();
    // Clicks on the congratulation do nothing, with or without a registry, so null is accepted
    // here.
    NotifyCommand(m_services).activate(m_registry.get(), notice, ActivationType::contentsClicked);
    NotifyCommand(m_services).activate(nullptr, notice, ActivationType::actionButtonClicked);
    EXPECT_EQ(m_center->deliveredNotifications().size(), 1); // stays listed
    EXPECT_TRUE(m_workspace.opened().isEmpty());
}

} // namespace
