/*
 * Tests that the installed-application scan applies the desktop's visibility and precedence rules,
 * that the chooser dialog filters by category and keeps a selection only while it is shown, and
 * that the alerts layer's chooser answers with a path or with nothing. The fixture points
 * XDG_DATA_DIRS at two temporary directories, searched in that order, while ScopedXdgHome supplies
 * the user's data home. write() drops entries into the applications folder under any of these
 * roots. Each test writes its fixtures before it scans or opens a chooser, so the scan finds them.
 */
#include "platform/desktop/ApplicationChooser.h"
#include "platform/desktop/InstalledApplications.h"
#include "platform/desktop/QtAlerts.h"
#include "support/QtPrinters.h"
#include "support/ScopedXdgHome.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The user's data directory and two system ones, each with an applications folder of fixture entries.
class ApplicationChooserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved here and put back in TearDown so that later tests see the environment they started
        // with.
        m_savedDirs = qgetenv("XDG_DATA_DIRS");
        // Colon-joined with m_first ahead of m_second, which is the search order the scan follows
        // after the user's own directory.
        qputenv("XDG_DATA_DIRS", (m_first.path() + u':' + m_second.path()).toUtf8());
    }
    void TearDown() override { qputenv("XDG_DATA_DIRS", m_savedDirs); }

    // Every entry starts with a group header and Exec=true. Type=Application is added only when
    // the body names no Type, so the Link fixture can set its own. mkpath creates subfolders such
    // as vendor/ for nested ids.
    static void write(const QString& root, const QString& relative, const QString& body) {
        const QString path = root + QStringLiteral("/applications/") + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // ASSERT_TRUE in a void helper returns only from the helper. The calling test carries on
        // and fails later on the missing entry.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QString type =
            body.contains(QStringLiteral("Type=")) ? QString() : QStringLiteral("Type=Application\n");
        file.write((QStringLiteral("[Desktop Entry]\nExec=true\n") + type + body).toUtf8());
    }
    // Read at call time, this is the user root that the scan searches before either XDG_DATA_DIRS
    // entry.
    QString user() const { return qEnvironmentVariable("XDG_DATA_HOME"); }

    ScopedXdgHome m_home;
    QTemporaryDir m_first;
    QTemporaryDir m_second;
    QByteArray m_savedDirs;
};

TEST_F(ApplicationChooserTest, ScanKeepsWhatTheDesktopWouldOffer) {
    const QString first = m_first.path();
    const QString second = m_second.path();
    const struct {
        QString root;
        QString file;
        QString body;
    } entries[] = {
        {first, "branchwork.desktop", "Name=Branchwork\nCategories=Development;RevisionControl;\n"},
        {first, "hidden-tool.desktop", "Name=Hidden\nHidden=true\nCategories=RevisionControl;\n"},
        {first, "nodisplay.desktop", "Name=Helper\nNoDisplay=true\nCategories=RevisionControl;\n"},
        {first, "missing.desktop",
         "Name=Missing\nTryExec=/nonexistent/program\nCategories=RevisionControl;\n"},
        {first, "present.desktop", "Name=Present\nTryExec=sh\nCategories=TerminalEmulator;\n"},
        {first, "link.desktop", "Type=Link\nName=Link\nCategories=RevisionControl;\n"},
        // The user's copy of an id comes first, and the user may hide a system entry.
        {user(), "shadowed.desktop", "Name=Mine\nCategories=RevisionControl;\n"},
        {second, "shadowed.desktop", "Name=System\nCategories=RevisionControl;\n"},
        {user(), "removed.desktop", "Name=Removed\nHidden=true\n"},
        {second, "removed.desktop", "Name=Removed\nCategories=RevisionControl;\n"},
        {second, "vendor/client.desktop", "Name=Vendor Client\nCategories=RevisionControl;\n"},
        {second, "kterm.desktop",
         "Name=Other Desktop's Terminal\nOnlyShowIn=KDE;\nCategories=TerminalEmulator;\n"},
    };
    // All the fixtures are written before the single scan below.
    for (const auto& e : entries)
        write(e.root, e.file, e.body);

    QStringList shown;
    // The result comes back ordered by display name (Branchwork, Mine, Other…, Present, Vendor…).
    // The scan drops Hidden, NoDisplay, a TryExec that is not found, Type=Link, and a system entry
    // that the user's Hidden copy masks. It keeps kterm even though OnlyShowIn=KDE.
    for (const auto& application : InstalledApplications::scan())
        shown << application.id + u'=' + application.name;
    EXPECT_EQ(shown, (QStringList{"branchwork.desktop=Branchwork", "shadowed.desktop=Mine",
                                  "kterm.desktop=Other Desktop's Terminal", "present.desktop=Present",
                                  "vendor-client.desktop=Vendor Client"}));

    // An id below an applications folder is its relative path with '/' turned into '-'. Outside
    // any applications folder, the id is just the file name.
    EXPECT_EQ(InstalledApplications::idOf(second + QStringLiteral("/applications/vendor/client.desktop")),
              QStringLiteral("vendor-client.desktop"));
    EXPECT_EQ(InstalledApplications::idOf(QStringLiteral("/opt/tools/client.desktop")),
              QStringLiteral("client.desktop"));
}

TEST_F(ApplicationChooserTest, ListsTheCategoryFirstAndEveryApplicationOnRequest) {
    write(m_first.path(), "branchwork.desktop", "Name=Branchwork\nCategories=RevisionControl;\n");
    write(m_first.path(), "editor.desktop", "Name=Editor\nCategories=TextEditor;\n");
    write(m_first.path(), "console.desktop", "Name=Console\nCategories=System;TerminalEmulator;\n");

    // The second argument is the category; only entries that list it are shown until
    // setShowAll(true).
    ApplicationChooser chooser(QStringLiteral("Choose your git client"), QStringLiteral("RevisionControl"));
    EXPECT_EQ(chooser.shownIds(), QStringList{"branchwork.desktop"});
    // Nothing is preselected, even when exactly one entry matches.
    EXPECT_TRUE(chooser.selectedPath().isEmpty());
    chooser.setShowAll(true);
    EXPECT_EQ(chooser.shownIds(), (QStringList{"branchwork.desktop", "console.desktop", "editor.desktop"}));
    // selectId reports whether the id is among the shown entries; the assertion relies on show-all
    // being on.
    ASSERT_TRUE(chooser.selectId(QStringLiteral("editor.desktop")));
    EXPECT_EQ(chooser.selectedPath(), m_first.path() + QStringLiteral("/applications/editor.desktop"));
    // Narrowed again, the selection that is no longer shown is dropped.
    chooser.setShowAll(false);
    EXPECT_TRUE(chooser.selectedPath().isEmpty());
}

TEST_F(ApplicationChooserTest, TheDesktopsChooserAnswersWithTheEntryCancelOrAFile) {
    write(m_first.path(), "console.desktop", "Name=Console\nCategories=TerminalEmulator;\n");
    // A real session-bus alerts object. The chooser it opens is found below among the top-level
    // widgets, not through a return value.
    QtAlerts alerts(QtAlerts::Display::Available, QDBusConnection::sessionBus());
    // answer and answered are written through pointers from the completion callback, so they must
    // outlive the dialog; here they are locals of the test body.
    const auto open = [&](std::optional<QString>* answer, bool* answered) {
        alerts.chooseApplication(QStringLiteral("Choose your terminal"), QStringLiteral("TerminalEmulator"),
                                 nullptr, [answer, answered](std::optional<QString> chosen) {
                                     *answer = std::move(chosen);
                                     *answered = true;
                                 });
        // Polls for up to five seconds while the event loop runs. The last visible chooser found
        // wins, and nullptr is returned on timeout for the caller to assert on.
        ApplicationChooser* chooser = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                for (QWidget* widget : QApplication::topLevelWidgets())
                    if (auto* c = qobject_cast<ApplicationChooser*>(widget); c && c->isVisible())
                        chooser = c;
                return chooser != nullptr;
            },
            5000);
        return chooser;
    };

    std::optional<QString> answer;
    bool answered = false;
    ApplicationChooser* chooser = open(&answer, &answered);
    ASSERT_NE(chooser, nullptr);
    ASSERT_TRUE(chooser->selectId(QStringLiteral("console.desktop")));
    chooser->accept();
    // The answer may arrive after accept() returns, so the wait keeps the event loop running for
    // up to a second.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 1000));
    EXPECT_EQ(answer, m_first.path() + QStringLiteral("/applications/console.desktop"));

    // Reset so the wait below sees the second callback, not the first. answer keeps its old path
    // until that callback overwrites it with nullopt.
    answered = false;
    chooser = open(&answer, &answered);
    ASSERT_NE(chooser, nullptr);
    chooser->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 1000));
    EXPECT_EQ(answer, std::nullopt);
}

} // namespace
