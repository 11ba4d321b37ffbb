/*
 * Tests desktop-entry parsing and the Linux workspace, which opens a directory in a named
 * application, a terminal or a file manager, and hands URLs to the desktop's handler. DesktopEntry
 * tests feed entry text directly. The WorkspaceTest fixture points PATH and the XDG data
 * directories at a temporary tree and puts recorder shell scripts in its bin directory, then
 * restores the environment after each test. Each launch is checked by waiting for the recorder's
 * output file, which holds the resolved working directory first and then one argument per line.
 * The file manager is faked on a private session bus.
 */
#include "platform/desktop/DesktopEntry.h"
#include "platform/desktop/LinuxWorkspace.h"
#include "support/LogCapture.h"
#include "support/PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Exec lines as the desktop-entry rules read them, expanded with the directory /repo dir.
TEST(DesktopEntryTest, ExecLinesAreSplitUnquotedAndExpanded) {
    // The space in the directory shows that an expanded field code stays a single argument and is
    // not split again.
    const QString dir = QStringLiteral("/repo dir");
    struct Case {
        const char* exec;
        QStringList expected;
    };
    // Per the expectations, %f %F %u %U become the directory, even inside a word. %d %D %n %N %v
    // %m are dropped, and %% is a literal percent sign. %c is the Name, %k the entry's path, %i
    // the pair --icon plus Icon, and \s a space that separates words.
    const std::vector<Case> cases = {
        {"client %f", {u"client"_s, dir}},
        {"client %F", {u"client"_s, dir}},
        {"client --new-window %U", {u"client"_s, u"--new-window"_s, dir}},
        {"client --path=%u", {u"client"_s, u"--path="_s + dir}},
        {"client", {u"client"_s}},
        {"client   %d %D %n %N %v %m %f", {u"client"_s, dir}},
        {"client 100%%", {u"client"_s, u"100%"_s}},
        {R"("/opt/My Client/bin/client" "two words" %f)",
         {u"/opt/My Client/bin/client"_s, u"two words"_s, dir}},
        {R"(sh -c "echo \"\$HOME\" \`x\` \\\\ done" %f)",
         {u"sh"_s, u"-c"_s, uR"(echo "$HOME" `x` \ done)"_s, dir}},
        {"client\\s--title=%c %k", {u"client"_s, u"--title=Client App"_s, u"/apps/client.desktop"_s}},
        {"client %i %f", {u"client"_s, u"--icon"_s, u"client-icon"_s, dir}},
    };
    for (const Case& c : cases) {
        // Name and Icon are set so that %c and %i have values, and the path given to fromText is
        // what %k yields.
        const QByteArray text =
            "[Desktop Entry]\nType=Application\nName=Client App\nIcon=client-icon\nExec=" +
            QByteArray(c.exec) + "\n";
        const auto entry = DesktopEntry::fromText(text, QStringLiteral("/apps/client.desktop"));
        ASSERT_TRUE(entry.has_value()) << c.exec;
        QString error;
        const auto command = entry->command(dir, &error);
        ASSERT_TRUE(command.has_value()) << c.exec << ": " << error.toStdString();
        EXPECT_EQ(*command, c.expected) << c.exec << " gave " << command->join(u'|').toStdString();
    }
}

TEST(DesktopEntryTest, MalformedExecLinesAreRefused) {
    // Refused in turn: an unknown field code, an unclosed quote, an empty Exec, an Exec whose
    // first word is a field code, and a lone trailing percent sign.
    for (const char* exec : {"client %x", "client \"unterminated %f", "", "%f", "client %"}) {
        const auto entry =
            DesktopEntry::fromText("[Desktop Entry]\nType=Application\nExec=" + QByteArray(exec));
        ASSERT_TRUE(entry.has_value());
        QString error;
        EXPECT_FALSE(entry->command(QStringLiteral("/repo"), &error).has_value()) << exec;
        // A refusal must come with a message, not just an empty optional.
        EXPECT_FALSE(error.isEmpty()) << exec;
    }
    // Text without a [Desktop Entry] group gives no entry at all, whereas a bad Exec still parses
    // and only fails in command().
    EXPECT_FALSE(DesktopEntry::fromText("[Other Group]\nExec=x\n").has_value());
}

TEST(DesktopEntryTest, OnlyTheDesktopEntryGroupCountsAndNamesAreLocalised) {
    const auto entry = DesktopEntry::fromText("# comment\n[Desktop Entry]\nName=Client\nName[de]=Klient\n"
                                              "Exec=first\nExec=second\n[Desktop Action new]\nName=New\n");
    ASSERT_TRUE(entry.has_value());
    // With a duplicated key the first value wins, and the Name in [Desktop Action new] does not
    // replace the group's own Name.
    EXPECT_EQ(entry->value(QStringLiteral("Exec")), QStringLiteral("first"));
    EXPECT_EQ(entry->name(), QStringLiteral("Client"));
    // The default locale is saved and restored so later tests see the same Name; EXPECT does not
    // return early, so the restore always runs.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(entry->name(), QStringLiteral("Klient"));
    QLocale::setDefault(saved);
}

// A file manager on the session bus that only records what it is asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Collects every URI from every ShowFolders call, in order.
    QStringList shown;
public slots:
    // Exported by ExportAllSlots under the interface in Q_CLASSINFO, so the workspace can call it
    // by D-Bus method name; the second string is ignored.
    void ShowFolders(const QStringList& uris, const QString&) { shown += uris; }
};

// Programs started by the workspace are small shell scripts that record their working directory and
// arguments into a file, so real launching is exercised end to end.
class WorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        for (const char* sub : {"bin", "records", "home-data/applications", "data/applications", "repo dir"})
            QDir(m_root.path()).mkpath(QString::fromLatin1(sub));
        // Canonical because the recorder prints pwd -P, which resolves symlinks in the temporary
        // path; the directory exists by now, so the result is not empty.
        m_repo = QDir(m_root.filePath(QStringLiteral("repo dir"))).canonicalPath();
        // Whether each variable was set is kept apart from its value, so TearDown can tell an
        // unset variable from an empty one.
        for (const char* name : {"PATH", "TERMINAL", "XDG_DATA_HOME", "XDG_DATA_DIRS"})
            m_savedEnvironment.emplace_back(name, qgetenv(name), qEnvironmentVariableIsSet(name));
        // bin comes first so the recorders hide same-named programs on the machine, such as
        // xdg-open or x-terminal-emulator.
        qputenv("PATH", (bin() + u':').toUtf8() + qgetenv("PATH"));
        // Unset so a terminal chosen on the machine cannot change which terminal the tests see.
        qunsetenv("TERMINAL");
        // home-data is the user's data directory and data the only system one; entries are placed
        // under their applications subdirectories.
        qputenv("XDG_DATA_HOME", m_root.filePath(QStringLiteral("home-data")).toUtf8());
        qputenv("XDG_DATA_DIRS", m_root.filePath(QStringLiteral("data")).toUtf8());
    }
    void TearDown() override {
        for (const auto& [name, value, wasSet] : m_savedEnvironment)
            wasSet ? qputenv(name, value) : qunsetenv(name);
    }

    QString bin() const { return m_root.filePath(QStringLiteral("bin")); }

    // Writes an executable script into bin/ that records into records/<name>.
    QString recorder(const QString& name, const QByteArray& afterRecording = {}) {
        const QString record = m_root.filePath(QStringLiteral("records/") + name);
        return writeExecutable(bin() + u'/' + name,
                               "#!/bin/sh\n{ pwd -P; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" +
                                   record.toUtf8() + ".tmp'\nmv '" + record.toUtf8() + ".tmp' '" +
                                   record.toUtf8() + "'\n" + afterRecording);
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. It adds only
    // the owner execute bit, which callers remove again to get a plain file.
    static QString writeExecutable(const QString& path, const QByteArray& content) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        file.setPermissions(file.permissions() | QFile::ExeOwner);
        return path;
    }
    // Every entry gets Name=Test Client, which the applicationName test expects. The QFile closes
    // when it goes out of scope, so the body is flushed before the path is returned.
    QString writeEntry(const QString& relativePath, const QByteArray& body) {
        QString path = m_root.filePath(relativePath);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nName=Test Client\n" + body);
        return path;
    }

    // Working directory and arguments of the recorder's run; empty when it did not run within the wait.
    QStringList waitForRecord(const QString& name, int timeoutMs = 10000) {
        const QString path = m_root.filePath(QStringLiteral("records/") + name);
        // qWaitFor keeps the event loop turning, so bus calls and process events are served while
        // waiting.
        if (!QTest::qWaitFor([&] { return QFile::exists(path); }, timeoutMs))
            return {};
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        // Drops the empty string left by the final newline.
        lines.removeLast();
        // Removing the record lets the same recorder be awaited again in a later loop pass without
        // a stale record passing for a new run.
        QFile::remove(path);
        return lines;
    }

    // Declaration order matters: m_bus must exist before m_workspace connects through it, and
    // members are destroyed in reverse.
    QTemporaryDir m_root;
    QString m_repo;
    // A bus of the test's own: no file manager installed on the machine is started from it.
    PrivateSessionBus m_bus;
    LinuxWorkspace m_workspace{m_bus.connect(QStringLiteral("workspace"))};
    std::vector<std::tuple<const char*, QByteArray, bool>> m_savedEnvironment;
};

TEST_F(WorkspaceTest, DesktopEntriesByIdOrPathStartTheirExecLineInTheDirectory) {
    recorder(QStringLiteral("client"));
    writeEntry(QStringLiteral("home-data/applications/client.desktop"),
               "Exec=client --open %f \"quoted arg\" 100%%\n");
    writeEntry(QStringLiteral("data/applications/vendor/tool.desktop"), "Exec=client --tool %U\n");
    // The same id further down the data dirs is hidden by the user's own entry.
    writeEntry(QStringLiteral("data/applications/client.desktop"), "Exec=client --shadowed\n");
    const QString elsewhere = writeEntry(QStringLiteral("elsewhere/mine.desktop"), "Exec=client --mine\n");

    // The first element is the working directory; %f expands to the repository, the quoted words
    // stay one argument, and %% becomes 100%.
    const QStringList viaEntry{m_repo, QStringLiteral("--open"), m_repo, QStringLiteral("quoted arg"),
                               QStringLiteral("100%")};
    // vendor-tool.desktop is the id of vendor/tool.desktop, with the subdirectory joined by a
    // dash; the plain file name tool.desktop must find it as well.
    const std::vector<std::pair<QString, QStringList>> cases = {
        {QStringLiteral("client.desktop"), viaEntry},
        {QStringLiteral("client"), viaEntry}, // ".desktop" may be left out
        {QStringLiteral("vendor-tool.desktop"), {m_repo, QStringLiteral("--tool"), m_repo}},
        {QStringLiteral("tool.desktop"), {m_repo, QStringLiteral("--tool"), m_repo}}, // a bare file name
        {elsewhere, {m_repo, QStringLiteral("--mine")}},
    };
    for (const auto& [application, expected] : cases) {
        EXPECT_TRUE(m_workspace.openDirectory(m_repo, application)) << application.toStdString();
        // Expecting viaEntry for client also proves that the shadowed --shadowed entry in data/ is
        // never used.
        EXPECT_EQ(waitForRecord(QStringLiteral("client")), expected) << application.toStdString();
    }
}

TEST_F(WorkspaceTest, ExecutablesGetTheDirectoryAsArgumentAndWorkingDirectory) {
    const QString program = recorder(QStringLiteral("gitclient"));
    // Whether named by path or looked up on PATH, a plain executable gets the directory both as
    // its working directory and as its single argument.
    for (const QString& application : {program, QStringLiteral("gitclient")}) {
        EXPECT_TRUE(m_workspace.openDirectory(m_repo, application)) << application.toStdString();
        EXPECT_EQ(waitForRecord(QStringLiteral("gitclient")), (QStringList{m_repo, m_repo}));
    }
}

TEST_F(WorkspaceTest, TerminalIsTheUsersTerminalStartedInTheDirectory) {
    const QString chosen = recorder(QStringLiteral("my-term"));
    recorder(QStringLiteral("x-terminal-emulator"));

    qputenv("TERMINAL", chosen.toUtf8());
    EXPECT_TRUE(m_workspace.openDirectory(m_repo, QStringLiteral("Terminal")));
    // Only the working directory is recorded: a terminal from TERMINAL gets no directory argument.
    EXPECT_EQ(waitForRecord(QStringLiteral("my-term")), QStringList{m_repo});

    // A terminal named by full path (as the preferences store it) gets no directory argument either.
    EXPECT_TRUE(m_workspace.openDirectory(m_repo, bin() + QStringLiteral("/x-terminal-emulator")));
    EXPECT_EQ(waitForRecord(QStringLiteral("x-terminal-emulator")), QStringList{m_repo});

    // A TERMINAL naming no program, or an empty one, falls back to x-terminal-emulator on PATH.
    for (const QByteArray& terminal : {QByteArray("no-such-terminal"), QByteArray()}) {
        qputenv("TERMINAL", terminal);
        EXPECT_TRUE(m_workspace.openDirectory(m_repo, QStringLiteral("Terminal")));
        EXPECT_EQ(waitForRecord(QStringLiteral("x-terminal-emulator")), QStringList{m_repo});
    }

    // Entries that want a terminal run inside it.
    writeEntry(QStringLiteral("home-data/applications/tui.desktop"), "Terminal=true\nExec=tig %f\n");
    EXPECT_TRUE(m_workspace.openDirectory(m_repo, QStringLiteral("tui.desktop")));
    // The terminal gets -e followed by the entry's expanded Exec; tig itself need not exist,
    // because only the terminal recorder runs.
    EXPECT_EQ(waitForRecord(QStringLiteral("x-terminal-emulator")),
              (QStringList{m_repo, QStringLiteral("-e"), QStringLiteral("tig"), m_repo}));
}

TEST_F(WorkspaceTest, TerminalsGetTheDirectoryWithTheirOwnOption) {
    // Single-instance terminals ignore the directory they are started in.
    const QString konsole = recorder(QStringLiteral("konsole"));
    recorder(QStringLiteral("foot"));
    recorder(QStringLiteral("myterm"));
    // The script records into records/konsole whatever name starts it, so a start through the link
    // shows up under konsole.
    QFile::link(konsole, bin() + QStringLiteral("/x-terminal-emulator"));
    writeEntry(QStringLiteral("home-data/applications/foot.desktop"),
               "Categories=System;TerminalEmulator;\nExec=foot\n");
    // X-TerminalArgDir names the option, and the expected record puts --cwd and the directory
    // after the Exec's own arguments.
    writeEntry(QStringLiteral("home-data/applications/myterm.desktop"),
               "Categories=TerminalEmulator;\nExec=myterm --new\nX-TerminalArgDir=--cwd\n");
    const struct {
        const char* how;
        QString application;
        QString recorder;
        QStringList arguments;
    } cases[] = {
        {"systemDefaultThroughTheDebianLink", "Terminal", "konsole", {"--workdir", m_repo}},
        {"programByPath", konsole, "konsole", {"--workdir", m_repo}},
        {"knownEntry", "foot.desktop", "foot", {"--working-directory=" + m_repo}},
        {"declaredByTheEntry", "myterm.desktop", "myterm", {"--new", "--cwd", m_repo}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        EXPECT_TRUE(m_workspace.openDirectory(m_repo, c.application));
        EXPECT_EQ(waitForRecord(c.recorder), QStringList{m_repo} + c.arguments);
    }
}

TEST_F(WorkspaceTest, FinderFallsBackToXdgOpenWithoutAFileManagerOrWithoutABus) {
    recorder(QStringLiteral("xdg-open"));
    // A connection name that was never connected gives an unconnected bus, while m_workspace's
    // private bus has no FileManager1 service; both must fall back to xdg-open.
    LinuxWorkspace withoutBus(QDBusConnection(QStringLiteral("not connected")));
    for (LinuxWorkspace* workspace : {&m_workspace, &withoutBus}) {
        EXPECT_TRUE(workspace->openDirectory(m_repo, QStringLiteral("Finder")));
        const QStringList record = waitForRecord(QStringLiteral("xdg-open"));
        // Two lines: the working directory, which is not checked, and the directory as the only
        // argument.
        ASSERT_EQ(record.size(), 2);
        EXPECT_EQ(record[1], m_repo);
    }
}

TEST_F(WorkspaceTest, FinderAsksTheFileManagerOverTheBus) {
    ASSERT_TRUE(m_bus.isValid());
    recorder(QStringLiteral("xdg-open"));
    // The service is registered from a second connection, as a separate file manager process would
    // do.
    QDBusConnection service = m_bus.connect(QStringLiteral("file-manager"));
    FakeFileManager fileManager;
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    EXPECT_TRUE(m_workspace.openDirectory(m_repo, QStringLiteral("Finder")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fileManager.shown.isEmpty(); }, 5000));
    // The folder is sent as a fully encoded file URL, so the space in "repo dir" arrives as %20.
    EXPECT_EQ(fileManager.shown, QStringList{QUrl::fromLocalFile(m_repo).toString(QUrl::FullyEncoded)});
    // The short wait shows that xdg-open was not started as well.
    EXPECT_TRUE(waitForRecord(QStringLiteral("xdg-open"), 300).isEmpty());
    // Unregistered before fileManager goes out of scope, so the bus no longer refers to it.
    service.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
}

TEST_F(WorkspaceTest, UrlsGoToTheDesktopsHandler) {
    recorder(QStringLiteral("xdg-open"));
    EXPECT_TRUE(m_workspace.openUrl(
        QUrl(QStringLiteral("mailto:support@trelling.example?subject=Trelling Feedback"))));
    const QStringList record = waitForRecord(QStringLiteral("xdg-open"));
    ASSERT_EQ(record.size(), 2);
    // The URL reaches xdg-open fully encoded, with the space in the query as %20.
    EXPECT_EQ(record[1], QStringLiteral("mailto:support@trelling.example?subject=Trelling%20Feedback"));
}

TEST_F(WorkspaceTest, UnknownApplicationsFailWithOneLineAndStartNothing) {
    const QString plainFile = writeExecutable(m_root.filePath(QStringLiteral("notes.txt")), "text");
    QFile::setPermissions(plainFile, QFile::ReadOwner | QFile::WriteOwner);
    const QString link =
        writeEntry(QStringLiteral("home-data/applications/link.desktop"), "Type=Link\nURL=x\n");
    writeEntry(QStringLiteral("home-data/applications/broken.desktop"), "Exec=client %x\n");
    writeEntry(QStringLiteral("home-data/applications/gone.desktop"), "Exec=no-such-program %f\n");
    writeEntry(QStringLiteral("home-data/applications/hidden.desktop"), "Hidden=true\nExec=client\n");
    recorder(QStringLiteral("client"));

    // Each case fails differently: an unknown id, a program not on PATH, a missing entry path, a
    // non-executable file, a Link entry, a bad Exec, an Exec program that is gone, a hidden entry,
    // a relative path, an empty name, and a missing directory.
    const std::vector<std::pair<QString, QString>> cases = {
        {m_repo, QStringLiteral("missing.desktop")},
        {m_repo, QStringLiteral("no-such-program")},
        {m_repo, QStringLiteral("/nowhere/client.desktop")},
        {m_repo, plainFile},
        {m_repo, link},
        {m_repo, QStringLiteral("broken.desktop")},
        {m_repo, QStringLiteral("gone.desktop")},
        {m_repo, QStringLiteral("hidden.desktop")},
        {m_repo, QStringLiteral("relative/client")},
        {m_repo, QString()},
        {m_root.filePath(QStringLiteral("no such dir")), QStringLiteral("client")},
    };
    for (const auto& [directory, application] : cases) {
        // A fresh capture per case, so exactly one log line is counted for each failure.
        LogCapture log;
        EXPECT_FALSE(m_workspace.openDirectory(directory, application)) << application.toStdString();
        ASSERT_EQ(log.lines().size(), 1) << application.toStdString();
        EXPECT_TRUE(log.lines().first().contains(directory)) << log.lines().first().toStdString();
    }
    // client exists, yet the hidden, broken and missing-directory cases, which all name it, must
    // not have started it.
    EXPECT_TRUE(waitForRecord(QStringLiteral("client"), 300).isEmpty());
}

TEST_F(WorkspaceTest, StartedProgramsAreNeverWaitedFor) {
    // The program records, then runs until the test lets it go (or gives up after 20 seconds).
    const QString release = m_root.filePath(QStringLiteral("release"));
    const QString finished = m_root.filePath(QStringLiteral("records/finished"));
    // The loop caps the wait at 400 × 0.05 s, about 20 seconds, so a failed test does not leave
    // the script running.
    recorder(QStringLiteral("slow"), "i=0; while [ ! -e '" + release.toUtf8() +
                                         "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\ntouch '" +
                                         finished.toUtf8() + "'\n");
    EXPECT_TRUE(m_workspace.openDirectory(m_repo, QStringLiteral("slow")));
    // Checked right after openDirectory returns: the program has not finished, so the call did not
    // wait for it.
    EXPECT_FALSE(QFile::exists(finished));
    EXPECT_EQ(waitForRecord(QStringLiteral("slow")), (QStringList{m_repo, m_repo}));
    EXPECT_FALSE(QFile::exists(finished));
    // Creating the release file lets the script leave its loop and write finished.
    QFile(release).open(QIODevice::WriteOnly);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(finished); }, 10000));
}

TEST_F(WorkspaceTest, ApplicationNamesComeFromTheEntries) {
    writeEntry(QStringLiteral("home-data/applications/client.desktop"), "Exec=client\n");
    EXPECT_EQ(m_workspace.applicationName(QStringLiteral("client.desktop")), QStringLiteral("Test Client"));
    EXPECT_EQ(
        m_workspace.applicationName(m_root.filePath(QStringLiteral("home-data/applications/client.desktop"))),
        QStringLiteral("Test Client"));
    // Without an entry, a program path gives its file name, an unknown id its name without
    // .desktop, and Finder stays as it is.
    EXPECT_EQ(m_workspace.applicationName(QStringLiteral("/usr/bin/gitk")), QStringLiteral("gitk"));
    EXPECT_EQ(m_workspace.applicationName(QStringLiteral("gone.desktop")), QStringLiteral("gone"));
    EXPECT_EQ(m_workspace.applicationName(QStringLiteral("Finder")), QStringLiteral("Finder"));
}

TEST_F(WorkspaceTest, ApplicationFilesAreDesktopEntriesAndExecutables) {
    const QString entry = writeEntry(QStringLiteral("a.desktop"), "Exec=x\n");
    const QString program = recorder(QStringLiteral("program"));
    const QString text = writeExecutable(m_root.filePath(QStringLiteral("notes.txt")), "text");
    QFile::setPermissions(text, QFile::ReadOwner | QFile::WriteOwner);
    // The entry has no execute bit, yet it counts; an executable script counts, while a
    // non-executable file, a directory and a missing path do not.
    EXPECT_TRUE(DesktopEntry::isApplicationFile(entry));
    EXPECT_TRUE(DesktopEntry::isApplicationFile(program));
    EXPECT_FALSE(DesktopEntry::isApplicationFile(text));
    EXPECT_FALSE(DesktopEntry::isApplicationFile(bin()));
    EXPECT_FALSE(DesktopEntry::isApplicationFile(m_root.filePath(QStringLiteral("missing"))));
}

} // namespace

#include "WorkspaceTest.moc"
