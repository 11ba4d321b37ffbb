/*
 * Tests the commands that open a repository's folder: OpenCommand opens it with the user's git
 * client and asks for one when none is stored, while the other two use the file manager and a
 * terminal. Each test runs them on a repository bookmarked to a temporary folder and scripts the
 * answers to alerts and to the application chooser. It then reads what the recording workspace was
 * asked to open and what the fake defaults store.
 */
#include "app/OpenCommand.h"
#include "app/OpenInFinderCommand.h"
#include "app/OpenInTerminalCommand.h"
#include "app/Repository.h"
#include "platform/Bookmark.h"
#include "platform/UserDefaults.h"
#include "support/RecordingWorkspace.h"
#include "support/ScopedXdgHome.h"
#include "support/ScriptedAlerts.h"
#include "support/WaitUntil.h"
#include "support/app/FakeServices.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

using Opened = RecordingWorkspace::Opened;

class OpenCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_repository = std::make_unique<Repository>(QStringLiteral("api"),
                                                    Bookmark::create(m_dir.path()).value(), m_services);
    }
    // Waits 50 ms on a condition that never holds, giving any work the commands left pending time
    // to finish before the checks.
    void settle() {
        waitUntil([] { return false; }, std::chrono::milliseconds(50));
    }

    ScopedXdgHome m_home;
    QTemporaryDir m_dir;
    FakeServices m_fake;
    RepositoryServices m_services = m_fake.services();
    RecordingWorkspace& m_workspace = m_fake.workspace;
    ScriptedAlerts& m_alerts = m_fake.alerts;
    std::unique_ptr<Repository> m_repository;
};

TEST_F(OpenCommandsTest, WithoutAClientTheUserIsAskedAndMayJustOpenTheFileManager) {
    // Answer 1 is the second button, which skips choosing a client and opens the file manager.
    m_alerts.answerNextAlert(1);
    OpenCommand(m_services).run(*m_repository);
    ASSERT_EQ(m_alerts.alerts().size(), 1);
    EXPECT_EQ(m_alerts.alerts().first().message,
              QStringLiteral("Would you like to use your favourite GIT client?"));
    EXPECT_EQ(m_alerts.alerts().first().buttons,
              (QStringList{u"ok, let me choose it"_s, u"no, thank you. Just open Finder"_s}));
    EXPECT_EQ(m_workspace.opened(), (QList<Opened>{{m_dir.path(), QStringLiteral("Finder")}}));

    m_alerts.answerNextAlert(1);
    OpenCommand(m_services).run(*m_repository);
    EXPECT_EQ(m_alerts.alerts().size(), 2); // nothing remembered: asked again
}

TEST_F(OpenCommandsTest, ACancelledChooserStoresAndOpensNothing) {
    // Answer 0 accepts choosing a client; the chooser then reports that nothing was picked.
    m_alerts.answerNextAlert(0);
    m_alerts.answerNextApplicationPanel(std::nullopt);
    OpenCommand(m_services).run(*m_repository);
    settle();
    EXPECT_EQ(m_alerts.applicationPanels().size(), 1);
    EXPECT_TRUE(m_workspace.opened().isEmpty());
    EXPECT_FALSE(m_fake.defaults.string(QStringLiteral("gitApp2")).has_value());
}

TEST_F(OpenCommandsTest, TheChosenClientIsRememberedAndUsedWithoutAsking) {
    // An entry outside the desktop's search paths is opened by its full path, found again next time.
    QTemporaryDir apps;
    // The entry only has to exist, so it is created empty.
    const QString entry = apps.filePath(QStringLiteral("org.example.Client.desktop"));
    QFile(entry).open(QIODevice::WriteOnly);
    m_alerts.answerNextAlert(0);
    m_alerts.answerNextApplicationPanel(entry);
    int announced = 0;
    // Counts posts of kDidChooseClient, observed with the alerts object as context.
    m_fake.center.addObserver(QString::fromLatin1(OpenCommand::kDidChooseClient), &m_alerts,
                              [&announced] { ++announced; });
    OpenCommand(m_services).run(*m_repository);
    settle();
    EXPECT_EQ(m_alerts.applicationCategories(), QStringList{QStringLiteral("RevisionControl")});
    EXPECT_EQ(announced, 1);
    // Both the entry's file name and its full path are stored; while the file exists, later runs
    // open it by that path without asking.
    EXPECT_EQ(m_fake.defaults.string(QStringLiteral("gitApp2")),
              QStringLiteral("org.example.Client.desktop"));
    EXPECT_EQ(m_fake.defaults.string(QStringLiteral("gitAppPath")), entry);
    OpenCommand(m_services).run(*m_repository);
    EXPECT_EQ(m_alerts.alerts().size(), 1);
    EXPECT_EQ(m_workspace.opened(), (QList<Opened>{{m_dir.path(), entry}, {m_dir.path(), entry}}));

    // A client named without a path (or whose recorded path went away) is opened by its name.
    QFile::remove(entry);
    // The recorded path is gone, so this run opens by the stored name; after gitApp2 is changed,
    // the next run opens by the new name.
    OpenCommand(m_services).run(*m_repository);
    m_fake.defaults.set(QStringLiteral("gitApp2"), QStringLiteral("gitg.desktop"));
    OpenCommand(m_services).run(*m_repository);
    // mid(2) skips the two opens already checked above.
    EXPECT_EQ(m_workspace.opened().mid(2),
              (QList<Opened>{{m_dir.path(), QStringLiteral("org.example.Client.desktop")},
                             {m_dir.path(), QStringLiteral("gitg.desktop")}}));
}

TEST_F(OpenCommandsTest, FileManagerAndTerminal) {
    OpenInFinderCommand(m_services).run(*m_repository);
    OpenInTerminalCommand(m_services).run(*m_repository);
    // A stored terminalAppPath replaces the default terminal for the next run.
    m_fake.defaults.set(QStringLiteral("terminalAppPath"), QStringLiteral("/usr/bin/xterm"));
    OpenInTerminalCommand(m_services).run(*m_repository);
    EXPECT_EQ(m_workspace.opened(), (QList<Opened>{{m_dir.path(), QStringLiteral("Finder")},
                                                   {m_dir.path(), QStringLiteral("Terminal")},
                                                   {m_dir.path(), QStringLiteral("/usr/bin/xterm")}}));
}

TEST_F(OpenCommandsTest, ARepositoryWithoutALocationIsIgnoredWithoutAQuestion) {
    // Bytes that are not a bookmark give a repository without a location; all three commands then
    // neither ask nor open anything.
    Repository lost(QStringLiteral("lost"), QByteArray("not a bookmark"), m_services);
    OpenCommand(m_services).run(lost);
    OpenInFinderCommand(m_services).run(lost);
    OpenInTerminalCommand(m_services).run(lost);
    EXPECT_TRUE(m_alerts.alerts().isEmpty());
    EXPECT_TRUE(m_workspace.opened().isEmpty());
}

} // namespace
