#include "today/TodayViewController.h"

#include "platform/SystemClock.h"
#include "platform/ThreadPoolWorkRunner.h"
#include "platform/UserDefaults.h"
#include "platform/files/InotifyFileEvents.h"
#include "platform/instance/InstanceChannel.h"
#include "shared/StatusImages.h"
#include "shared/TodayData.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"
#include "support/RecordingWorkspace.h"
#include "support/ScopedXdgHome.h"
#include "support/app/FakeServices.h"
#include "today/TodayRepoViewController.h"
#include "today/TodayWindow.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

using namespace std::chrono_literals;

namespace {

using S = RepositoryStatus;
using A = RepositoryAge;
using Result = TodayViewController::UpdateResult;

// Shorthand for an item with an empty second string and a default age of old; an empty path hides
// the row's more marker.
TodayItem item(const QString& title, S status, const QString& path = QString(), A age = A::old) {
    return {title, QString(), path, age, status};
}

// Row titles in display order, read from each row's title label.
QStringList titles(const TodayViewController& controller) {
    QStringList titles;
    for (const TodayRepoViewController* row : controller.rows())
        titles << row->titolo()->text();
    return titles;
}

// The expected glyph for a status at row icon size, in the variant chosen by false, rasterised so
// it can be compared pixel for pixel with a row's image.
QImage glyph(S status) {
    return StatusImages::forStatus(status, false)
        .pixmap(QSize(TodayRepoViewController::iconSize, TodayRepoViewController::iconSize))
        .toImage();
}

// A private home with nothing published, a workspace that records what it is asked to open, and a
// controller on screen (offscreen) so its rows take real clicks.
class TodayViewControllerTest : public ::testing::Test {
protected:
    // Showing the controller makes its rows real widgets that QTest can click.
    void SetUp() override { m_controller.show(); }

    // The doubles, with a real worker: the hand-over to a running application is a real exchange.
    Services services() {
        // The worker is swapped for a one-thread pool runner, so the hand-over work really runs on
        // a pool thread.
        Services services = m_fake.services();
        services.worker = &m_runner;
        return services;
    }

    void click(int row) {
        const QList<TodayRepoViewController*> rows = m_controller.rows();
        // A failed ASSERT in a void helper only returns from click, so a bad row index fails the
        // test instead of indexing past the end.
        ASSERT_LT(row, rows.size());
        QTest::mouseClick(rows[row], Qt::LeftButton);
    }

    // Declaration order is construction order: the home, the log, m_runner and m_fake all exist
    // before m_controller's initializer calls services().
    ScopedXdgHome m_home;
    LogCapture m_log;
    ThreadPoolWorkRunner m_runner{1};
    FakeServices m_fake;
    RecordingWorkspace& m_workspace = m_fake.workspace;
    TodayViewController m_controller{services()};
};

} // namespace

// Both cases must give the same placeholder and an empty latest(), so a second update with nothing
// new reports noData.
TEST_F(TodayViewControllerTest, NothingToShowGivesOnePlaceholderRowThatOpensNothing) {
    // Nothing published at all, then an empty list as the application publishes when all is well.
    for (const bool published : {false, true}) {
        SCOPED_TRACE(published ? "empty list" : "nothing published");
        // A fresh controller per case, so each run starts with nothing shown.
        TodayViewController controller(services());
        controller.show();
        // Publishing after construction shows that the controller picks the list up in
        // widgetPerformUpdate, not when it is built.
        if (published)
            TodayData::setItems({});
        EXPECT_EQ(controller.widgetPerformUpdate(), Result::newData);
        EXPECT_EQ(controller.latest(), QString());
        EXPECT_EQ(controller.contents(), QList<TodayItem>{TodayViewController::placeholderItem()});
        ASSERT_EQ(controller.rows().size(), 1);
        const TodayRepoViewController* row = controller.rows().front();
        EXPECT_EQ(row->titolo()->text(), QStringLiteral("All repositories are safe"));
        EXPECT_TRUE(row->icnMore()->isHidden());
        EXPECT_EQ(row->imgStatus()->pixmap().toImage(), glyph(S::ok));

        // The placeholder has no path, so clicking it records no URL.
        QTest::mouseClick(controller.rows().front(), Qt::LeftButton);
        EXPECT_TRUE(m_workspace.urls().isEmpty());
        EXPECT_EQ(controller.widgetPerformUpdate(), Result::noData);
    }
}

TEST_F(TodayViewControllerTest, RowsFollowThePublishedOrderWithTheirIconsAndMarkers) {
    const QList<TodayItem> items = {
        item(QStringLiteral("web"), S::toPush, QStringLiteral("file:///w/web/")),
        item(QStringLiteral("api"), S::toCommit, QStringLiteral("file:///w/api/")),
        item(QStringLiteral("gone"), S::unavailable),
        item(QStringLiteral("notes"), S::notGit, QStringLiteral("file:///w/notes/"), A::fresh),
    };
    TodayData::setItems(items);
    EXPECT_EQ(m_controller.widgetPerformUpdate(), Result::newData);

    EXPECT_EQ(m_controller.contents(), items);
    EXPECT_EQ(titles(m_controller), (QStringList{u"web"_s, u"api"_s, u"gone"_s, u"notes"_s}));
    const QList<TodayRepoViewController*> rows = m_controller.rows();
    ASSERT_EQ(rows.size(), items.size());
    // latest() is "-" plus each item's JSON text, in order; for items a and b it reads "-{a}-{b}".
    // The next test shows that a change in this text is what produces newData.
    QString signature;
    for (int i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(items[i].title.toStdString());
        EXPECT_EQ(rows[i]->imgStatus()->pixmap().toImage(), glyph(items[i].status));
        // The marker shows exactly on rows that have a directory.
        EXPECT_EQ(rows[i]->icnMore()->isHidden(), items[i].path.isEmpty());
        EXPECT_EQ(rows[i]->item(), items[i]);
        signature += QLatin1Char('-') + items[i].toJSON();
    }
    EXPECT_EQ(m_controller.latest(), signature);
}

// Rebuilding is decided on the items' text form, so a change no row displays still replaces the
// rows, while an identical republish reuses them.
TEST_F(TodayViewControllerTest, RowsAreOnlyRebuiltWhenAnItemsTextFormChanges) {
    QList<TodayItem> items = {item(QStringLiteral("api"), S::toCommit, QStringLiteral("file:///w/api/")),
                              item(QStringLiteral("web"), S::toPush, QStringLiteral("file:///w/web/"))};
    TodayData::setItems(items);
    ASSERT_EQ(m_controller.widgetPerformUpdate(), Result::newData);
    // The row pointers are kept to tell reused rows from rebuilt ones.
    const QList<TodayRepoViewController*> shown = m_controller.rows();

    // Published again unchanged (the application republishes on every refresh of its own).
    TodayData::setItems(items);
    EXPECT_EQ(m_controller.widgetPerformUpdate(), Result::noData);
    EXPECT_EQ(m_controller.rows(), shown);

    // Only an age changed: nothing the row shows, but a different item.
    items[1].age = A::antique;
    TodayData::setItems(items);
    EXPECT_EQ(m_controller.widgetPerformUpdate(), Result::newData);
    EXPECT_EQ(m_controller.contents(), items);
    // New row objects were created, not the old ones updated.
    EXPECT_NE(m_controller.rows(), shown);

    // Everything became safe.
    TodayData::setItems({});
    EXPECT_EQ(m_controller.widgetPerformUpdate(), Result::newData);
    EXPECT_EQ(titles(m_controller), QStringList{TodayViewController::placeholderTitle});
}

// Each name is percent-encoded as one path segment. A space becomes %20, non-ASCII characters go
// as UTF-8 bytes, %, # and ? are escaped, and even a slash becomes %2F.
TEST_F(TodayViewControllerTest, AClickOpensTheRepositoryByItsPercentEncodedName) {
    struct Case {
        QString name;
        QString path; // the URL's path as handed to the desktop
    };
    const QList<Case> cases = {
        {QStringLiteral("api"), QStringLiteral("/api")},
        {QStringLiteral("my repo"), QStringLiteral("/my%20repo")},
        {QStringLiteral("café-ü"), QStringLiteral("/caf%C3%A9-%C3%BC")},
        {QStringLiteral("100%#?"), QStringLiteral("/100%25%23%3F")},
        {QStringLiteral("a/b"), QStringLiteral("/a%2Fb")},
    };
    QList<TodayItem> items;
    // Every item shares one directory, so the URL can only come from the title.
    for (const Case& c : cases)
        items << item(c.name, S::toCommit, QStringLiteral("file:///w/x/"));
    TodayData::setItems(items);
    m_controller.widgetPerformUpdate();

    for (int i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name.toStdString());
        click(i);
        // Each click appends exactly one URL to the workspace's record.
        ASSERT_EQ(m_workspace.urls().size(), i + 1);
        const QUrl opened = m_workspace.urls().back();
        // QUrl keeps host names in lower case; the application only reads the last path segment.
        EXPECT_EQ(opened.toString(QUrl::FullyEncoded),
                  QStringLiteral("trelling://openclient") + cases[i].path);
        // What the application makes of it (a directory's name never holds a slash).
        if (!cases[i].name.contains(QLatin1Char('/'))) {
            // Parsing the encoded form strictly and decoding its last segment gives back the
            // original name.
            EXPECT_EQ(
                QUrl(opened.toString(QUrl::FullyEncoded), QUrl::StrictMode).fileName(QUrl::FullyDecoded),
                cases[i].name);
        }
    }
    // Each successful open by the workspace logs "NSW ok" once.
    EXPECT_EQ(m_log.count(QStringLiteral("NSW ok")), cases.size());

    // Clicking the more marker does what the row does.
    m_controller.rows().front()->icnMore()->click();
    // Equality holds despite openClient's capital C because QUrl lower-cases host names when
    // parsing.
    EXPECT_EQ(m_workspace.urls().back(), QUrl(QStringLiteral("trelling://openClient/api")));
}

// The desktop open is made to fail, so a click falls back to handing the URL to an instance
// listening in a private runtime directory. With no instance left, it logs failure.
TEST_F(TodayViewControllerTest, WhenTheDesktopCannotOpenTheUrlItGoesToTheRunningApplication) {
    // A runtime directory of its own, so the application's socket is found there and nowhere else.
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    // Owner-only permissions on the runtime directory.
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Owns no memory: the deleter only restores the saved variable, which also happens when an
    // ASSERT returns early.
    const std::unique_ptr<void, std::function<void(void*)>> restore(
        this, [saved = qgetenv("XDG_RUNTIME_DIR")](void*) { qputenv("XDG_RUNTIME_DIR", saved); });
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));

    // Every workspace open now reports failure, forcing the fallback.
    m_workspace.setResult(false);
    TodayData::setItems({item(QStringLiteral("my repo"), S::toPush, QStringLiteral("file:///w/my%20repo/"))});
    m_controller.widgetPerformUpdate();
    {
        // A real clock and channel in this process play the running application.
        SystemClock clock;
        InstanceChannel application(clock);
        QStringList received;
        application.setHandler([&](const InstanceRequest& request) {
            if (request.command == InstanceRequest::Command::url)
                received << request.arguments;
            return InstanceReply{};
        });
        // The channel must take the instance role, so the click's hand-over has someone to reach.
        ASSERT_EQ(application.start(), InstanceChannel::Role::instance);

        click(0);
        // The hand-over runs on the worker, so the test waits for its "ftto: true" log line
        // instead of checking right away.
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_log.count(QStringLiteral("ftto: true")) == 1; }, 10000));
        ASSERT_EQ(received.size(), 1);
        EXPECT_EQ(QUrl(received.front(), QUrl::StrictMode).fileName(QUrl::FullyDecoded),
                  QStringLiteral("my repo"));
        // The workspace was still tried first, and its single recorded URL shows that.
        EXPECT_EQ(m_workspace.urls().size(), 1);
    }

    // With no application running there is nobody to hand it to.
    click(0);
    // With the channel gone, the hand-over logs "ftto: false". "NSW ok" never appeared because the
    // workspace refused both clicks.
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_log.count(QStringLiteral("ftto: false")) == 1; }, 10000));
    EXPECT_EQ(m_log.count(QStringLiteral("NSW ok")), 0);
    // Lets the worker finish its tasks before the fixture is torn down.
    m_runner.waitForDone();
}

// Uses the real inotify watcher on a suite directory that does not exist yet. Both an in-process
// write and an external rename over the file must reach the rows.
TEST_F(TodayViewControllerTest, TheWindowPicksUpWhatIsPublishedWhileItRuns) {
    // The suite's directory does not exist yet: the application has never published.
    InotifyFileEvents events(50ms);
    Services services = this->services();
    services.fileEvents = &events;
    TodayWindow window(services);
    window.start();
    ASSERT_TRUE(events.waitUntilSettled());
    // The watched path is the suite file's directory, reported even before that directory exists.
    EXPECT_EQ(window.watchedDirectory(), QFileInfo(TodayData::getUd()->filePath()).absolutePath());
    EXPECT_EQ(titles(*window.controller()), QStringList{TodayViewController::placeholderTitle});

    // Published by this process...
    TodayData::setItems({item(QStringLiteral("api"), S::toCommit)});
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return titles(*window.controller()) == QStringList{u"api"_s}; }, 10000));

    // ...and by another one, which replaces the file by rename.
    UserDefaults elsewhere(m_home.path() + QStringLiteral("/staged.json"));
    elsewhere.set(TodayData::kItemsKey, QVariantList{item(QStringLiteral("web"), S::toPush).toJSON(),
                                                     item(QStringLiteral("docs"), S::working).toJSON()});
    // The staged file sits in the same home, so mv renames it over the target, giving the file a
    // new inode instead of rewriting it in place.
    ASSERT_EQ(QProcess::execute(QStringLiteral("mv"), {elsewhere.filePath(), TodayData::getUd()->filePath()}),
              0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return titles(*window.controller()) == (QStringList{u"web"_s, u"docs"_s});
        },
        10000));
}

// The fake watcher delivers nothing here, so only the refresh timer on the manual clock can show
// the change.
TEST_F(TodayViewControllerTest, AChangeTheWatchMissedIsShownByThePeriodicRefresh) {
    FakeFileEvents& events = m_fake.events;
    ManualClock& clock = m_fake.clock;
    TodayWindow window(services());
    window.start();
    EXPECT_TRUE(events.isWatched(window.watchedDirectory()));

    TodayData::setItems({item(QStringLiteral("api"), S::toCommit)});
    // One millisecond short of the interval the old placeholder is still shown; the final
    // millisecond triggers the refresh.
    clock.advance(TodayWindow::refreshInterval - 1ms);
    EXPECT_EQ(titles(*window.controller()), QStringList{TodayViewController::placeholderTitle});
    clock.advance(1ms);
    EXPECT_EQ(titles(*window.controller()), QStringList{u"api"_s});

    // And it keeps coming round.
    TodayData::setItems({});
    // A second full interval refreshes again, so the timer repeats rather than firing once.
    clock.advance(TodayWindow::refreshInterval);
    EXPECT_EQ(titles(*window.controller()), QStringList{TodayViewController::placeholderTitle});
}

TEST_F(TodayViewControllerTest, TheWindowFollowsTheLengthOfTheList) {
    // Publishes count items titled "repo 0", "repo 1" and so on.
    const auto publish = [](int count) {
        QList<TodayItem> items;
        for (int i = 0; i < count; ++i)
            items << item(QStringLiteral("repo %1").arg(i), S::toCommit, QStringLiteral("file:///w/r/"));
        TodayData::setItems(items);
    };
    FakeFileEvents& events = m_fake.events;
    TodayWindow window(services());
    // Five items are published before start, so the first height fits five rows.
    publish(5);
    window.start();
    window.show();
    const int tall = window.height();

    publish(2);
    // The change is pushed through the fake watcher by hand, then the event loop runs so the
    // window can resize before its height is read.
    ASSERT_TRUE(events.deliver(window.watchedDirectory(), {TodayData::getUd()->filePath()}));
    QCoreApplication::processEvents();
    EXPECT_LT(window.height(), tall);
    // Every row fits without scrolling.
    EXPECT_EQ(window.height(), window.controller()->sizeHint().height());
}
