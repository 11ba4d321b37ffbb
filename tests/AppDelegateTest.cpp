/*
 * Tests of the application delegate through its status item, menu, widget data, notifications,
 * command handling, first-run questions and login item. AppDelegateTest starts a delegate over
 * scripted services in a private home, waits for the stored repositories to load, and then lets
 * the first refresh run. Its helpers script git answers per directory, register repositories and
 * read back menu titles. FirstRunTest starts the delegate several times over the same fakes, so
 * stored answers and the login item carry from one start to the next. Each delegate is destroyed
 * before the crash-reporter starter is cleared and before the status item it was built with.
 */
#include "app/AppDelegate.h"
#include "app/CommandHandler.h"
#include "app/RepositoriesController.h"
#include "app/UI/RepositoryMenuItem.h"
#include "app/about/AboutWindowController.h"
#include "app/db/DataController.h"
#include "app/db/ObjectContext.h"
#include "platform/Bookmark.h"
#include "platform/UserDefaults.h"
#include "platform/UserNotification.h"
#include "platform/desktop/CrashReporter.h"
#include "platform/desktop/DBusNotificationCenter.h"
#include "shared/StatusImages.h"
#include "shared/TodayData.h"
#include "support/FakeGlobalShortcut.h"
#include "support/FakeLoginItem.h"
#include "support/IconProbe.h"
#include "support/LogCapture.h"
#include "support/ManualSleepNotice.h"
#include "support/RecordingStatusItem.h"
#include "support/RecordingWorkspace.h"
#include "support/ScopedXdgHome.h"
#include "support/ScriptedAlerts.h"
#include "support/TempGitRepo.h"
#include "support/WaitUntil.h"
#include "support/app/FakeServices.h"

#include <QAction>
#include <QDBusConnection>
#include <QDir>
#include <QLineEdit>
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
    // The crash-reporter starter is installed before launch, so the start made during launch is
    // recorded here and not performed. The notification centre goes into m_services before the
    // delegate is built, because the delegate receives the services at construction. If
    // repositoriesLoaded does not arrive within 10 s, the ASSERT ends the test before any of its
    // body runs.
    void SetUp() override {
        // The identifier is kept so that a test can check its length after launch.
        CrashReporter::setStarter([this](const QString& identifier) { m_crashReporting = identifier; });
        // The real centre, with no bus to show anything on, keeps the list the desktop would.
        m_services.userNotifications = &m_notifications;
        m_delegate = std::make_unique<AppDelegate>(m_item, m_login, m_services);
        m_delegate->setGlobalShortcut(&m_shortcut);
        m_delegate->applicationDidFinishLaunching();
        // The spy listens on the repositories controller, and wait() runs the event loop until the
        // signal arrives or the timeout passes.
        QSignalSpy loaded(m_delegate->repos(), &RepositoriesController::repositoriesLoaded);
        ASSERT_TRUE(loaded.wait(10000));
        settle(); // the first-run questions, answered with their cancelling choice
    }
    // The delegate goes first, so that nothing it tears down can reach a starter that has already
    // been reset.
    void TearDown() override {
        m_delegate.reset();
        CrashReporter::setStarter(nullptr);
    }

    // The directory lives under the private home at /work/<name>. mkpath creates any missing
    // parents and succeeds if the directory already exists, so repeated calls for one name return
    // the same existing path.
    QString directory(const QString& name) {
        QString path = m_home.path() + QStringLiteral("/work/") + name;
        QDir().mkpath(path);
        return path;
    }

    // Git answers for the repository's directory: a change `minutes` ago.
    void setTree(const QString& name, S status, int minutes = 60) {
        FakeGitAccess::Tree tree;
        // The status is mapped onto a tree. toCommit gives committed false and pushed true, toPush
        // gives committed true and pushed false, ok gives both true, and working gives committed
        // false with a change at the current moment.
        tree.committed = status != S::toCommit && status != S::working;
        tree.pushed = status != S::toPush;
        // With the default of 60 minutes the change is dated 3600 s before the fake clock's now. A
        // working tree always gets 0 seconds, whatever `minutes` says.
        tree.lastModified = m_fake.clock.now().addSecs(-60LL * (status == S::working ? 0 : minutes));
        m_fake.git.set(directory(name), tree);
    }

    // Registers a repository and brings it into the status by a check.
    Repository& add(const QString& name, S status) {
        setTree(name, status);
        // The bookmark points at the directory setTree has just created, so the registered
        // repository reads the scripted tree.
        m_delegate->repos()->addRepositoryWithName(name, Bookmark::create(directory(name)).value());
        Repository& repository = *m_delegate->repos()->repository(name);
        // Only a working repository is sent event(false) and checked again before its status is
        // compared. Every other status is expected to hold directly after registration.
        if (status == S::working) {
            repository.event(false);
            repository.check();
        }
        // The name goes into the failure message, so a failed add in a loop shows which repository
        // it was.
        EXPECT_EQ(repository.status(), status) << name.toStdString();
        // Settling here lets the menu and icon reflect the new repository before the caller looks
        // at them.
        settle();
        return repository;
    }

    // Runs the coalesced refresh.
    void settle() {
        // The predicate is never true, so this simply runs the event loop for 20 ms and lets
        // pending timers fire. The result is ignored.
        waitUntil([] { return false; }, 20ms);
    }

    // Separators read as "---", so that tests can compare a whole menu layout as a plain list.
    QStringList topTitles() const {
        QStringList titles;
        for (QAction* action : m_item.menu()->actions())
            titles << (action->isSeparator() ? QStringLiteral("---") : action->text());
        return titles;
    }

    // Only RepositoryMenuItem actions whose represented object equals `name` contribute entries. A
    // name with no entry yields an empty list, and value(0) on that list gives an empty string.
    QStringList submenu(const QString& name) const {
        QStringList titles;
        for (QAction* action : m_item.menu()->actions())
            if (auto* item = qobject_cast<RepositoryMenuItem*>(action);
                item && RepositoryMenuItem::representedObject(action) == name)
                for (QAction* entry : item->filledSubmenu()->actions())
                    titles << entry->text();
        return titles;
    }

    // This returns the first top-level action with exactly this text, or nullptr when there is
    // none. Callers trigger the result directly.
    QAction* fixedEntry(const QString& title) const {
        for (QAction* action : m_item.menu()->actions())
            if (action->text() == title)
                return action;
        return nullptr;
    }

    // Only the titles that match are collected, so the size of the list is the number of
    // congratulations delivered.
    QStringList congratulations() const {
        QStringList titles;
        for (const auto& n : m_notifications.deliveredNotifications())
            if (n.title() == QStringLiteral("Congratulations!"))
                titles << n.title();
        return titles;
    }

    // Members are built in declaration order and destroyed in reverse. The private home exists
    // before the fakes and outlives them, and m_fake is built before m_services and the references
    // into it. The delegate is destroyed before the status item, login item and shortcut it refers
    // to.
    ScopedXdgHome m_home;
    // The connection is made from a name, without connecting to any bus. The tests read back what
    // the centre would have shown through deliveredNotifications().
    DBusNotificationCenter m_notifications{QDBusConnection(QStringLiteral("trelling-test-no-bus"))};
    FakeServices m_fake;
    RepositoryServices m_services = m_fake.services();
    RecordingWorkspace& m_workspace = m_fake.workspace;
    ScriptedAlerts& m_alerts = m_fake.alerts;
    ManualSleepNotice& m_sleep = m_fake.sleep;
    // Stays empty until the crash reporter is started through the starter installed in SetUp.
    QString m_crashReporting;
    RecordingStatusItem m_item;
    FakeLoginItem m_login;
    FakeGlobalShortcut m_shortcut;
    std::unique_ptr<AppDelegate> m_delegate;
    // Captures log output so that tests can count exact lines.
    LogCapture m_log;
};

// Three repositories need action (a and b to commit, c to push), so the title is "3", and the icon
// shows toCommit as the worst of them. The three working repositories add nothing to the count.
// Once a, b and c are deleted, only working ones remain, the title becomes empty and the icon
// becomes the ok image. Icons are compared as 20-pixel images.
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
    // The refresh is run by calling update() directly rather than by settling.
    m_delegate->update();
    EXPECT_EQ(m_item.title(), QString());
    EXPECT_EQ(m_item.image().pixmap(20).toImage(),
              StatusImages::forStatus(S::ok, m_services).pixmap(20).toImage());
}

// The aggregate moves from toCommit to ok, which delivers exactly one "Congratulations!". A
// further check that leaves api ok does not deliver a second one.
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

// lastStatus becomes ok while web is still working, yet nothing is congratulated. When web later
// settles to ok, the aggregate has not changed, so no notice follows.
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

// The aggregate is kept as repositories report and leave; taking the last repository to commit away
// is a change of it like any other.
TEST_F(AppDelegateTest, RemovingTheLastRepositoryToCommitCongratulates) {
    add(QStringLiteral("api"), S::toCommit);
    add(QStringLiteral("web"), S::toPush);
    add(QStringLiteral("docs"), S::ok);
    // With api gone, web (toPush) is the worst remaining repository, and it is the only one
    // counted in the title.
    m_delegate->repos()->deleteWithName(QStringLiteral("api"));
    m_delegate->update();
    EXPECT_EQ(m_delegate->lastStatus(), S::toPush);
    EXPECT_EQ(m_item.title(), QStringLiteral("1"));
    EXPECT_TRUE(congratulations().isEmpty());
    // Removing web leaves only docs, which is ok. The move from toPush to ok congratulates once,
    // just as a change reported by a check would.
    m_delegate->repos()->deleteWithName(QStringLiteral("web"));
    m_delegate->update();
    EXPECT_EQ(m_delegate->lastStatus(), S::ok);
    EXPECT_EQ(m_item.title(), QString());
    EXPECT_EQ(congratulations().size(), 1);
}

// A cycle over repositories that did not change rebuilds nothing and draws nothing; a repository that
// changes section rebuilds once, and one whose entry text changes is updated in place.
TEST_F(AppDelegateTest, ReportsThatChangeNoSectionRebuildNothing) {
    QList<Repository*> all;
    for (const char* name : {"a", "b", "c"})
        all << &add(QString::fromLatin1(name), S::ok);
    all << &add(QStringLiteral("d"), S::toCommit) << &add(QStringLiteral("e"), S::toPush);
    // The counters are read after every add has settled, so the comparisons below count only what
    // the later checks cause.
    const int builds = m_delegate->menuBuilds();
    const int publications = m_delegate->widgetPublications();
    const int images = m_item.imageChanges();
    // Three rounds of checks over unchanged trees must leave builds, widget publications and image
    // changes where they were.
    for (int cycle = 0; cycle < 3; ++cycle)
        for (Repository* repository : all)
            repository->check();
    settle();
    EXPECT_EQ(m_delegate->menuBuilds(), builds);
    EXPECT_EQ(m_delegate->widgetPublications(), publications);
    EXPECT_EQ(m_item.imageChanges(), images);

    // Only the branch of a's tree changes, so its status and section stay the same. The entry text
    // changes from "a [main]" to "a [feature]" without a menu build.
    FakeGitAccess::Tree tree = m_fake.git.tree(directory(QStringLiteral("a")));
    tree.branch = QStringLiteral("feature");
    m_fake.git.set(directory(QStringLiteral("a")), tree);
    all[0]->check();
    settle();
    EXPECT_EQ(m_delegate->menuBuilds(), builds);
    QStringList okSection;
    for (QAction* action : m_item.menu()->actions())
        if (action->text() == QStringLiteral("Up-to-date, Nothing to Commit"))
            for (QAction* entry : action->menu()->actions())
                okSection << entry->text();
    EXPECT_EQ(okSection, (QStringList{QStringLiteral("a [feature]"), QStringLiteral("b [main]"),
                                      QStringLiteral("c [main]")}));

    // Moving e from toPush to ok empties the push section. That costs exactly one build and one
    // publication, leaves only d counted in the title, and leaves the widget with a single item.
    setTree(QStringLiteral("e"), S::ok);
    all[4]->check();
    settle();
    EXPECT_EQ(m_delegate->menuBuilds(), builds + 1);
    EXPECT_EQ(m_delegate->widgetPublications(), publications + 1);
    EXPECT_EQ(m_item.title(), QStringLiteral("1"));
    EXPECT_FALSE(topTitles().contains(QStringLiteral("Local Commits to Push")));
    ASSERT_EQ(TodayData::getItems().size(), 1);
}

// The tray follows the desktop's scheme as soon as it is known or changes; the menu's entries follow
// the menu's own background, whatever the scheme says.
TEST_F(AppDelegateTest, TrayFollowsTheDesktopSchemeAndEntriesTheMenusBackground) {
    // The glyph is read as the colour of one sample pixel in the icon rendered at 40 pixels.
    const auto glyph = [](const QIcon& icon) {
        return IconProbe::at(IconProbe::rendered(icon, 40), IconProbe::onTrunk.x(), IconProbe::onTrunk.y());
    };
    add(QStringLiteral("api"), S::toCommit);
    EXPECT_TRUE(IconProbe::sameColor(glyph(m_item.image()), Qt::black));
    // With the appearance set to true the tray glyph turns white, and setting it back to false
    // makes it black again. Each change is read straight from the item's current image.
    m_fake.appearance.set(true);
    EXPECT_TRUE(IconProbe::sameColor(glyph(m_item.image()), Qt::white));
    m_fake.appearance.set(false);
    EXPECT_TRUE(IconProbe::sameColor(glyph(m_item.image()), Qt::black));

    QAction* entry = nullptr;
    for (QAction* action : m_item.menu()->actions())
        if (RepositoryMenuItem::representedObject(action) == QStringLiteral("api"))
            entry = action;
    ASSERT_TRUE(entry);
    // The scheme stays at true, which makes the tray glyph white, while each case below changes
    // only the menu palette's Window colour. The entry glyph follows that background: black on the
    // light and white ones, white on the dark one.
    m_fake.appearance.set(true);
    // Each row pairs a menu background with the glyph colour expected on it.
    const struct {
        const char* name;
        QColor background;
        Qt::GlobalColor glyph;
    } menus[] = {{"light menu", QColor(0xf6, 0xf5, 0xf4), Qt::black},
                 {"dark menu", QColor(0x24, 0x24, 0x24), Qt::white},
                 {"light again", QColor(Qt::white), Qt::black}};
    for (const auto& menu : menus) {
        // The row's name is attached to any failure inside this iteration.
        SCOPED_TRACE(menu.name);
        QPalette palette = m_item.menu()->palette();
        palette.setColor(QPalette::Window, menu.background);
        m_item.menu()->setPalette(palette);
        EXPECT_TRUE(IconProbe::sameColor(glyph(entry->icon()), menu.glyph));
    }
}

TEST_F(AppDelegateTest, UrlOpensTheNamedRepositoryAndAnUnknownOneIsOnlyLogged) {
    // The gitApp2 setting names the client that openClient opens repositories with.
    m_fake.defaults.set(QStringLiteral("gitApp2"), QStringLiteral("client.desktop"));
    add(QStringLiteral("my api"), S::ok);
    // "%20" in the path is decoded, so the request reaches the repository named "my api". The
    // unknown name and the empty name open nothing.
    m_delegate->handleEvent(QStringLiteral("trelling://openClient/my%20api"));
    m_delegate->handleEvent(QStringLiteral("trelling://openClient/nothing"));
    m_delegate->handleEvent(QStringLiteral("trelling://openClient/"));
    // Exactly one opening is recorded: the directory of "my api" together with the configured
    // client.
    EXPECT_EQ(m_workspace.opened(), (QList<RecordingWorkspace::Opened>{{directory(QStringLiteral("my api")),
                                                                        QStringLiteral("client.desktop")}}));
    // Each request is logged once with its raw, still-encoded URL. The empty-name request is not
    // counted here.
    EXPECT_EQ(m_log.count(QStringLiteral("req: trelling://openClient/my%20api")), 1);
    EXPECT_EQ(m_log.count(QStringLiteral("req: trelling://openClient/nothing")), 1);
}

TEST_F(AppDelegateTest, RemovingTheLastRepositoryOfASectionTakesItsHeaderAndWidgetItemAway) {
    add(QStringLiteral("api"), S::toCommit);
    add(QStringLiteral("web"), S::toPush);
    ASSERT_TRUE(topTitles().contains(QStringLiteral("Local Commits to Push")));
    ASSERT_EQ(TodayData::getItems().size(), 2);

    // The action is looked up the way a user would reach it, through web's own submenu.
    QAction* remove = nullptr;
    for (QAction* action : m_item.menu()->actions())
        if (auto* item = qobject_cast<RepositoryMenuItem*>(action);
            item && RepositoryMenuItem::representedObject(action) == QStringLiteral("web"))
            for (QAction* entry : item->filledSubmenu()->actions())
                if (entry->text() == QStringLiteral("Remove reference"))
                    remove = entry;
    ASSERT_TRUE(remove);
    // Triggering "Remove reference" deletes web. After the refresh, the push header is gone, the
    // commit header remains, the widget keeps only api, and the repository lookup returns null.
    remove->trigger();
    settle();
    EXPECT_FALSE(topTitles().contains(QStringLiteral("Local Commits to Push")));
    EXPECT_TRUE(topTitles().contains(QStringLiteral("Changes to be Committed")));
    ASSERT_EQ(TodayData::getItems().size(), 1);
    EXPECT_EQ(TodayData::getItems().first().title, QStringLiteral("api"));
    EXPECT_FALSE(m_delegate->repos()->repository(QStringLiteral("web")));
}

// The widget lists its rows as the menu does, whatever order the registry keeps them in.
TEST_F(AppDelegateTest, WidgetRowsComeInTheMenusOrder) {
    add(QStringLiteral("zeta"), S::toCommit);
    add(QStringLiteral("Beta"), S::toPush);
    add(QStringLiteral("alpha"), S::toCommit);
    add(QStringLiteral("omega"), S::toPush);
    add(QStringLiteral("gamma"), S::ok);
    add(QStringLiteral("delta"), S::working);
    m_delegate->update();
    QStringList titles;
    for (const TodayItem& item : TodayData::getItems())
        titles << item.title;
    EXPECT_EQ(titles, (QStringList{QStringLiteral("delta"), QStringLiteral("alpha"), QStringLiteral("zeta"),
                                   QStringLiteral("Beta"), QStringLiteral("omega")}));
}

// What a second start of the program gets back: every failure says so and exits non-zero.
TEST_F(AppDelegateTest, CommandsReportWhatTheyCouldNotDo) {
    RecordingStatusItem item;
    CommandHandler handler(*m_delegate, item, true);
    // Commands other than add are answered synchronously through handle(). add goes through
    // handleLater, and its reply comes back through the responder's second callback, which this
    // waits for. On a timeout the lambda returns a default InstanceReply.
    const auto run = [&](InstanceRequest::Command command, const QStringList& arguments) {
        InstanceRequest request;
        request.command = command;
        request.arguments = arguments;
        if (command != InstanceRequest::Command::add)
            return handler.handle(request);
        std::optional<InstanceReply> reply;
        const InstanceResponder responder{[](const QString&) {},
                                          [&reply](const InstanceReply& answer) { reply = answer; },
                                          [](QObject*, const std::function<void()>&) {
                                          }};
        EXPECT_TRUE(handler.handleLater(request, responder));
        EXPECT_TRUE(waitUntil([&] { return reply.has_value(); }));
        return reply.value_or(InstanceReply{});
    };
    using C = InstanceRequest::Command;
    // The tree is scripted before the directory is added, so the add sees an ok repository.
    setTree(QStringLiteral("api"), S::ok);
    const QString api = directory(QStringLiteral("api"));
    struct Case {
        C command;
        QStringList arguments;
        QString output;
        int exitCode;
    };
    // The cases run in order and depend on one another. The first add watches api and the second
    // reports it as already watched, both with exit 0. A remove that names NOSUCH and api still
    // removes api but exits 1 because one name failed. Once api is gone, a second remove fails.
    const Case cases[] = {
        {C::add, {api}, QStringLiteral("Watching api (%1)\n").arg(api), 0},
        {C::add, {api}, QStringLiteral("Already watching api\n"), 0},
        {C::url,
         {QStringLiteral("trelling://openClient/NOSUCH")},
         QStringLiteral("No repository named NOSUCH\n"),
         1},
        {C::remove,
         {QStringLiteral("NOSUCH"), QStringLiteral("api")},
         QStringLiteral("No repository named NOSUCH\nRemoved api\n"),
         1},
        {C::remove, {QStringLiteral("api")}, QStringLiteral("No repository named api\n"), 1},
    };
    for (const Case& c : cases) {
        const InstanceReply reply = run(c.command, c.arguments);
        EXPECT_EQ(reply.output, c.output);
        EXPECT_EQ(reply.exitCode, c.exitCode) << reply.output.toStdString();
    }
    // After the removals, both the in-memory registry and the stored records are empty.
    EXPECT_TRUE(m_delegate->repos()->repos().isEmpty());
    EXPECT_TRUE(m_delegate->repos()->dataCtrl()->moc()->fetchAll().records.empty());

    // A menu asked of a program without a display would open where nobody sees it.
    CommandHandler headless(*m_delegate, item, false);
    // run still uses the first handler, so the popup succeeds with an empty reply and shows the
    // menu once. The headless handler refuses with exit code 1 and shows nothing, which is why
    // popups() stays at 1.
    EXPECT_EQ(run(C::popupMenu, {}), InstanceReply{});
    InstanceRequest popup;
    popup.command = C::popupMenu;
    EXPECT_EQ(
        headless.handle(popup),
        (InstanceReply{QStringLiteral("Trelling runs without a display: there is no menu to show.\n"), 1}));
    EXPECT_EQ(item.popups(), 1);
}

TEST_F(AppDelegateTest, AddingFoldersFromTheChooserAndCancelling) {
    // std::nullopt stands for a cancelled chooser, which adds nothing.
    m_alerts.answerNextDirectoriesPanel(std::nullopt);
    m_delegate->didPressAddMore();
    settle();
    EXPECT_TRUE(m_delegate->repos()->repos().isEmpty());

    QStringList folders;
    for (const char* name : {"one", "two", "three"}) {
        setTree(QString::fromLatin1(name), S::toCommit);
        folders << directory(QString::fromLatin1(name));
    }
    // Three folders are chosen at once, each scripted as toCommit. All three are registered and
    // counted, and the entries read "<name> [main]".
    m_alerts.answerNextDirectoriesPanel(folders);
    m_delegate->didPressAddMore();
    settle();
    EXPECT_EQ(m_delegate->repos()->repos().size(), 3);
    EXPECT_EQ(m_item.title(), QStringLiteral("3"));
    EXPECT_TRUE(topTitles().contains(QStringLiteral("one [main]")));
}

// A chosen folder that holds clones rather than being one: one question, naming how many are not
// watched yet; the answer adds those, or the folder as before.
TEST_F(AppDelegateTest, AFolderHoldingRepositoriesOffersThem) {
    // Under src, api, group/web and group/tools each become a git repository. src, src/group, and
    // nested folders below them are not repositories themselves.
    const QString src = directory(QStringLiteral("src"));
    for (const char* name : {"api", "group/web", "group/tools"}) {
        const QString path = src + QLatin1Char('/') + QLatin1String(name);
        QDir().mkpath(path);
        TempGitRepo::gitIn(path, {QStringLiteral("init"), QStringLiteral("-q")});
    }
    bool added = false;
    // api is watched first, and the test waits for the add's callback, so later questions count
    // only web and tools.
    m_delegate->repos()->addDirectory(src + QStringLiteral("/api"), [&added](auto) { added = true; });
    ASSERT_TRUE(waitUntil([&] { return added; }));
    // The URLs of the watched repositories, sorted so that comparisons do not depend on the order
    // of the registry.
    const auto paths = [this] {
        QStringList list;
        for (const auto& repository : m_delegate->repos()->repos())
            list << repository->url().value_or(QString());
        list.sort();
        return list;
    };

    // Only alerts raised after this point are counted, because the first-run questions are already
    // in the list.
    const qsizetype before = m_alerts.alerts().size(); // the first-run questions
    m_alerts.answerNextDirectoriesPanel(QStringList{src});
    // Answer 1 is "Add the Folder Only", which watches src itself alongside api. The message
    // counts 2 repositories, because api is already watched and so is not offered.
    m_alerts.answerNextAlert(1);
    m_delegate->didPressAddMore();
    settle();
    ASSERT_EQ(m_alerts.alerts().size(), before + 1);
    const Alerts::Question asked = m_alerts.alerts().back();
    EXPECT_EQ(asked.message, QStringLiteral("2 repositories were found in “%1”.").arg(src));
    EXPECT_EQ(asked.buttons,
              (QStringList{QStringLiteral("Add 2 Repositories"), QStringLiteral("Add the Folder Only")}));
    EXPECT_EQ(asked.cancelIndex(), 1) << "dismissed, the folder is added as it always was";
    EXPECT_EQ(paths(), (QStringList{src, src + QStringLiteral("/api")}));

    // With src removed, answer 0 adds the two unwatched clones instead of the folder. That leaves
    // api, group/tools and group/web, sorted.
    m_delegate->repos()->deleteWithName(QStringLiteral("src"));
    m_alerts.answerNextDirectoriesPanel(QStringList{src});
    m_alerts.answerNextAlert(0);
    m_delegate->didPressAddMore();
    settle();
    EXPECT_EQ(m_alerts.alerts().size(), before + 2);
    EXPECT_EQ(paths(), (QStringList{src + QStringLiteral("/api"), src + QStringLiteral("/group/tools"),
                                    src + QStringLiteral("/group/web")}));

    // Everything below already watched: nothing to offer, the folder is added as it is.
    m_alerts.answerNextDirectoriesPanel(QStringList{src + QStringLiteral("/group")});
    m_delegate->didPressAddMore();
    settle();
    EXPECT_EQ(m_alerts.alerts().size(), before + 2) << m_alerts.alerts().back().message.toStdString();
    EXPECT_TRUE(paths().contains(src + QStringLiteral("/group")));
}

TEST_F(AppDelegateTest, AllSafePublishesAnEmptyWidgetList) {
    add(QStringLiteral("api"), S::ok);
    // The key must be present and hold an empty array. An absent key would fail the ASSERT.
    const auto published = TodayData::getUd()->array(TodayData::kItemsKey);
    ASSERT_TRUE(published.has_value());
    EXPECT_TRUE(published->isEmpty());
}

TEST_F(AppDelegateTest, ReminderActivationsAndTheSleepPassReachTheRegistry) {
    // The starter recorded a 32-character identifier during SetUp.
    EXPECT_EQ(m_crashReporting.size(), 32); // started at launch
    Repository& api = add(QStringLiteral("api"), S::toCommit);
    // Going to sleep with api still to commit delivers exactly one reminder naming it. Waking
    // afterwards delivers nothing more.
    m_sleep.sleep();
    EXPECT_EQ(m_log.count(QStringLiteral("receiveWakeNote: willSleep")), 1);
    ASSERT_EQ(m_notifications.deliveredNotifications().size(), 1);
    const UserNotification reminder = m_notifications.deliveredNotifications().first();
    EXPECT_EQ(reminder.title(), QStringLiteral("Did you forgot to commit api?"));
    m_sleep.wake();
    EXPECT_EQ(m_log.count(QStringLiteral("receiveSleepNote: didWake")), 1);
    EXPECT_EQ(m_notifications.deliveredNotifications().size(), 1); // waking reminds of nothing

    // Activating the reminder's action button sets api's sleep to one hour after the fake clock's
    // now, and clears the delivered notifications.
    emit m_notifications.activated(reminder, UserNotificationCenter::ActivationType::actionButtonClicked);
    EXPECT_EQ(api.sleep(), m_fake.clock.now().addSecs(3600));
    EXPECT_TRUE(m_notifications.deliveredNotifications().isEmpty());
}

TEST_F(AppDelegateTest, TheMenuEndsWithTheFixedEntriesInTheirOrder) {
    add(QStringLiteral("api"), S::toCommit);
    const QStringList titles = topTitles();
    const QStringList fixed = {QStringLiteral("Add Repositories..."), QStringLiteral("---"),
                               QStringLiteral("Preferences..."),      QStringLiteral("Launch at Login"),
                               QStringLiteral("About Trelling"),      QStringLiteral("---"),
                               QStringLiteral("Send Feedback..."),    QStringLiteral("Quit Trelling")};
    // The ASSERT ensures that the list holds more than the fixed block, so at least one repository
    // entry comes before it.
    ASSERT_GT(titles.size(), fixed.size());
    EXPECT_EQ(titles.mid(titles.size() - fixed.size()), fixed);
    // None of the fixed actions carries the repository-entry tag.
    for (QAction* action : m_item.menu()->actions().mid(titles.size() - fixed.size()))
        EXPECT_NE(RepositoryMenuItem::tag(action), RepositoryMenuItem::kTag) << action->text().toStdString();
    EXPECT_TRUE(m_delegate->menuLaunchLogin()->isCheckable());
}

TEST_F(AppDelegateTest, AboutOpensANewWindowInFrontEachTime) {
    // The first press creates the window and shows it. It points at the website URL checked below.
    m_delegate->didPressAbout();
    AboutWindowController* first = m_delegate->aboutWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->window()->isVisible());
    EXPECT_EQ(first->appWebsiteURL(), QUrl(QStringLiteral("https://trelling.example")));
    const QPointer<QWidget> firstWindow = first->window();
    // A second press deletes the earlier window, which the QPointer shows by becoming null. The
    // new controller's window is visible.
    m_delegate->didPressAbout();
    EXPECT_NE(m_delegate->aboutWindow(), first);
    EXPECT_TRUE(firstWindow.isNull()); // replaced, not stacked
    EXPECT_TRUE(m_delegate->aboutWindow()->window()->isVisible());
}

// Starts of the application, one after another in one private home: the first-run questions and the
// login item (a double) across them.
class FirstRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A starter that does nothing, so no start of the application starts crash reporting.
        CrashReporter::setStarter([](const QString&) {});
    }
    void TearDown() override {
        m_delegate.reset();
        CrashReporter::setStarter(nullptr);
    }

    // One start: launch, the stored repositories in, the questions asked. The messages asked.
    QStringList start() {
        // The old delegate is destroyed before its status item is replaced, because it was built
        // around *m_item.
        m_delegate.reset();
        m_item = std::make_unique<RecordingStatusItem>();
        // The alert count is taken before launch, so that only the messages asked during this
        // start are returned.
        const auto before = m_alerts.alerts().size();
        // Every start reads the same m_fake, so stored defaults and scripted answers carry over
        // from one start to the next.
        m_delegate = std::make_unique<AppDelegate>(*m_item, m_login, m_fake.services());
        m_delegate->applicationDidFinishLaunching();
        QSignalSpy loaded(m_delegate->repos(), &RepositoriesController::repositoriesLoaded);
        EXPECT_TRUE(loaded.wait(10000));
        waitUntil([] { return false; }, 20ms);
        QStringList asked;
        for (const auto& question : m_alerts.alerts().mid(before))
            asked << question.message;
        return asked;
    }

    // No git tree is scripted for this path. The repository only needs to exist so that later
    // starts find one registered.
    void addRepository(const QString& name) {
        const QString path = m_home.path() + QStringLiteral("/work/") + name;
        QDir().mkpath(path);
        m_delegate->repos()->addRepositoryWithName(name, Bookmark::create(path).value());
    }

    // An empty optional means the key was never written, and the scenarios tell that apart from
    // false.
    std::optional<QVariant> stored(const QString& key) { return m_fake.defaults.object(key); }
    void store(const QString& key, bool value) { m_fake.defaults.set(key, value); }
    bool isLogin() { return m_fake.defaults.boolean(QStringLiteral("isLogin")); }
    bool ticked() const { return m_delegate->menuLaunchLogin()->isChecked(); }

    ScopedXdgHome m_home;
    FakeServices m_fake;
    ScriptedAlerts& m_alerts = m_fake.alerts;
    FakeLoginItem m_login;
    std::unique_ptr<RecordingStatusItem> m_item;
    std::unique_ptr<AppDelegate> m_delegate;
    LogCapture m_log;
};

const QString loginQuestion = QStringLiteral("Do you want Trelling to open at login?");
const QString repositoryQuestion = QStringLiteral("Do you want to add your first reporitory?");

// One start of a scenario: who can answer, the answers, what is asked, and what is stored after it.
struct Start {
    bool canAsk = true;
    std::vector<int> answers;
    QStringList asked;
    std::optional<QVariant> isLogin;
    std::optional<QVariant> alreadyAsked;
    bool loginItemOn = false;
    bool addRepositoryAfter = false;
};
struct Scenario {
    const char* name;
    std::vector<Start> starts;
};

class FirstRunScenarioTest : public FirstRunTest, public ::testing::WithParamInterface<Scenario> {};

// Every start of a scenario runs against the same fakes and home, so each start sees what the
// earlier ones stored.
TEST_P(FirstRunScenarioTest, QuestionsAndAnswersAcrossStarts) {
    int number = 0;
    for (const Start& s : GetParam().starts) {
        SCOPED_TRACE(testing::Message() << "start " << ++number);
        m_alerts.setCanAsk(s.canAsk);
        for (int answer : s.answers)
            m_alerts.answerNextAlert(answer);
        EXPECT_EQ(start(), s.asked);
        EXPECT_EQ(stored(QStringLiteral("isLogin")), s.isLogin);
        EXPECT_EQ(stored(QStringLiteral("alreadyAsked")), s.alreadyAsked);
        EXPECT_EQ(m_login.state() == LoginItem::State::on, s.loginItemOn);
        EXPECT_EQ(ticked(), s.loginItemOn);
        if (s.addRepositoryAfter)
            addRepository(QStringLiteral("api"));
    }
}

const QVariant yes(true);
// Answers are indexes into the buttons. The login question offers ("no, thank you", "launch at
// login") and the repository question offers ("choose my reporitory", "no, thank you"). In
// launchAtLogin, {1, 1} turns the login item on and declines the repository. The repository
// question returns until api is added after the second start, and the third start asks nothing.
INSTANTIATE_TEST_SUITE_P(
    Starts, FirstRunScenarioTest,
    ::testing::Values(
        Scenario{"launchAtLogin",
                 {{true, {1, 1}, {loginQuestion, repositoryQuestion}, yes, yes, true, false},
                  {true, {}, {repositoryQuestion}, yes, yes, true, true},
                  {true, {}, {}, yes, yes, true, false}}},
        Scenario{"noThankYou",
                 {{true, {0, 1}, {loginQuestion, repositoryQuestion}, std::nullopt, yes, false, false},
                  {true, {}, {repositoryQuestion}, std::nullopt, yes, false, false}}},
        // Nobody to answer: nothing asked, nothing stored, so the first start with a display asks.
        Scenario{"headlessFirst",
                 {{false, {}, {}, std::nullopt, std::nullopt, false, false},
                  {true, {0, 1}, {loginQuestion, repositoryQuestion}, std::nullopt, yes, false, false}}}),
    [](const auto& instance) { return std::string(instance.param.name); });

TEST_F(FirstRunTest, TheQuestionsUseTheirTextsAndButtonsAndDismissingDeclines) {
    // With no answer scripted, each alert takes its cancel index. That declines the login (0) and
    // the repository (1), stores no isLogin, and opens no chooser.
    start(); // nothing scripted: both dismissed
    const auto alerts = m_alerts.alerts();
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[0].message, loginQuestion);
    EXPECT_EQ(alerts[0].informativeText,
              QStringLiteral("Trelling will silently monitor your repositories and remind you to commit"));
    EXPECT_EQ(alerts[0].buttons,
              (QStringList{QStringLiteral("no, thank you"), QStringLiteral("launch at login")}));
    EXPECT_EQ(alerts[0].cancelIndex(), 0);
    EXPECT_EQ(alerts[1].message, repositoryQuestion);
    EXPECT_EQ(alerts[1].informativeText,
              QStringLiteral("Choose the repository base directory that Trelling will monitor"));
    EXPECT_EQ(alerts[1].buttons,
              (QStringList{QStringLiteral("choose my reporitory"), QStringLiteral("no, thank you")}));
    EXPECT_EQ(alerts[1].cancelIndex(), 1);
    EXPECT_EQ(stored(QStringLiteral("isLogin")), std::nullopt);
    EXPECT_TRUE(m_alerts.directoriesPanels().isEmpty());
}

TEST_F(FirstRunTest, ChoosingTheFirstRepositoryOpensTheChooserAndAddsWhatIsChosen) {
    // alreadyAsked is stored, so only the repository question comes. Answer 0 opens the chooser,
    // and the chosen folder is added as api. With a repository registered, the next start asks
    // nothing.
    store(QStringLiteral("alreadyAsked"), true);
    const QString folder = m_home.path() + QStringLiteral("/work/api");
    QDir().mkpath(folder);
    m_alerts.answerNextAlert(0);
    m_alerts.answerNextDirectoriesPanel(QStringList{folder});
    EXPECT_EQ(start(), QStringList{repositoryQuestion});
    EXPECT_EQ(m_alerts.directoriesPanels().size(), 1);
    EXPECT_TRUE(m_delegate->repos()->repository(QStringLiteral("api")));
    EXPECT_TRUE(start().isEmpty());
}

TEST_F(FirstRunTest, AtLaunchTheLoginItemFollowsTheSettingUnlessTheDesktopSwitchedItOff) {
    using L = LoginItem::State;
    struct Case {
        L before;
        bool isLogin;
        bool expectedOn;
        bool recreated; // asked of the login item at all
    };
    // When the item is absent or disabled, the desktop's choice wins over isLogin: the item is not
    // touched and the setting is switched off. When the item is on or broken and isLogin is true,
    // the item is requested again and ends up on.
    const std::vector<Case> cases = {
        {L::on, true, true, true},         // kept, pointed at this program again
        {L::broken, true, true, true},     // a moved or older copy's entry is rewritten
        {L::absent, true, false, false},   // removed in the desktop's settings: the user's off
        {L::disabled, true, false, false}, // switched off there: the same
        {L::on, false, false, true},       // a setting of false switches it off
    };
    store(QStringLiteral("alreadyAsked"), true);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.before) << " isLogin " << c.isLogin);
        // The login double is reset by assignment, which keeps the object the delegate refers to,
        // so requests() counts only this start.
        m_login = FakeLoginItem();
        m_login.setState(c.before);
        store(QStringLiteral("isLogin"), c.isLogin);
        start();
        EXPECT_EQ(m_login.state() == L::on, c.expectedOn);
        EXPECT_EQ(ticked(), c.expectedOn);
        EXPECT_EQ(isLogin(), c.expectedOn);
        // requests() above zero means this start asked the login item to do something.
        EXPECT_EQ(m_login.requests() > 0, c.recreated);
        if (!c.recreated) {
            EXPECT_EQ(m_login.state(), c.before); // the user's own files are left as they are
        }
    }
}

TEST_F(FirstRunTest, TheToggleShowsWhatIsReadBackAndTheMenuRereadsIt) {
    // alreadyAsked is stored, so the start raises no first-run question.
    store(QStringLiteral("alreadyAsked"), true);
    start();
    QAction* entry = m_delegate->menuLaunchLogin();
    entry->trigger();
    EXPECT_TRUE(ticked());
    EXPECT_TRUE(isLogin());
    entry->trigger();
    EXPECT_FALSE(ticked());
    EXPECT_FALSE(isLogin());

    // While the login item refuses, a press leaves both the tick and the setting off.
    m_login.setRefuse(true);
    entry->trigger();
    EXPECT_FALSE(ticked());
    EXPECT_FALSE(isLogin());
    m_login.setRefuse(false);

    // Switched on, then off in the desktop's settings while running: the opening menu shows it, and the
    // next press switches on again rather than "off" once more.
    entry->trigger();
    m_login.setState(LoginItem::State::disabled);
    // Emitting aboutToShow stands in for opening the menu, which rereads the login item's state.
    emit m_item->menu()->aboutToShow();
    EXPECT_FALSE(ticked());
    EXPECT_FALSE(isLogin());
    entry->trigger();
    EXPECT_TRUE(ticked());
    EXPECT_TRUE(isLogin());
}

} // namespace

TEST_F(AppDelegateTest, PreferencesOpenInFrontAndAChoiceRenamesTheClientEntryAtOnce) {
    add(QStringLiteral("api"), S::toCommit);
    // The fixed block begins at "Add Repositories...", which is followed by a separator and then
    // "Preferences...".
    const QStringList fixed = topTitles().mid(topTitles().indexOf(QStringLiteral("Add Repositories...")));
    EXPECT_EQ(fixed.mid(0, 3), (QStringList{"Add Repositories...", "---", "Preferences..."}));
    // With no client chosen yet, api's submenu starts with "Choose Git Client...".
    EXPECT_EQ(submenu(QStringLiteral("api")).value(0), QStringLiteral("Choose Git Client..."));

    fixedEntry(QStringLiteral("Preferences..."))->trigger();
    QPointer<Preferenze> first = m_delegate->pvc();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    // A second press replaces the window.
    fixedEntry(QStringLiteral("Preferences..."))->trigger();
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(m_delegate->pvc(), nullptr);

    // The chosen application path fills the preferences text field. The menu entry takes the name
    // from the file, "branchwork", without needing another refresh.
    m_alerts.answerNextApplicationPanel(QStringLiteral("/opt/branchwork/branchwork.desktop"));
    m_delegate->pvc()->didPressBrowse();
    settle();
    EXPECT_EQ(submenu(QStringLiteral("api")).value(0), QStringLiteral("Open in branchwork..."));
    EXPECT_EQ(m_delegate->pvc()->txtGitClient()->text(),
              QStringLiteral("/opt/branchwork/branchwork.desktop"));
}

TEST_F(AppDelegateTest, AClientChosenOnTheWayToOpeningARepositoryShowsInTheMenu) {
    add(QStringLiteral("api"), S::toCommit);
    // Answer 0 is given to the alert raised when opening without a client, and the application
    // panel then chooses branchwork.
    m_alerts.answerNextAlert(0);
    m_alerts.answerNextApplicationPanel(QStringLiteral("/opt/branchwork/branchwork.desktop"));
    m_delegate->repos()->openRepository(QStringLiteral("api"));
    settle();
    // The workspace opens api's directory with the desktop file's name alone, not its full path.
    EXPECT_EQ(m_workspace.opened(),
              (QList<RecordingWorkspace::Opened>{
                  {directory(QStringLiteral("api")), QStringLiteral("branchwork.desktop")}}));
    EXPECT_EQ(submenu(QStringLiteral("api")).value(0), QStringLiteral("Open in branchwork..."));
}

TEST_F(AppDelegateTest, TheGlobalShortcutIsBoundAtLaunchAndPopsTheMenuUp) {
    // Nothing recorded: the binder is told there is no key.
    ASSERT_EQ(m_shortcut.requests(), QList<QKeySequence>{QKeySequence()});
    // Pressing the bound shortcut pops up the status item's menu once.
    m_shortcut.press();
    EXPECT_EQ(m_item.popups(), 1);
}
