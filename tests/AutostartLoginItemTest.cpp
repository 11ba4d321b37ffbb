/*
 * Tests AutostartLoginItem, which writes, masks and removes a user autostart desktop entry for a
 * program and reads back its state as absent, on, disabled or broken. The fixture gives each test
 * a private home whose config lives under home/config, and points XDG_CONFIG_DIRS at home/etc-xdg,
 * whose autostart folder stands for the system's entries. Helpers create executable scripts, read
 * and append text, parse an entry with DesktopEntry to find the program it starts, and run
 * desktop-file-validate when it is installed. LogCapture collects log lines, so tests can require
 * that nothing, or exactly one line, was logged.
 */
#include "platform/desktop/AutostartLoginItem.h"
#include "platform/desktop/DesktopEntry.h"
#include "support/ForkedProcess.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/ScopedXdgHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using State = LoginItem::State;

namespace {

// The entry's file name is this identifier plus ".desktop", both in the user's folder and in the
// system folder.
const QString identifier = QStringLiteral("app.trelling.Trelling-helper");

// The autostart entry in a private home, with a system config directory of the test's own.
class AutostartLoginItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedDirs = qgetenv("XDG_CONFIG_DIRS");
        // encodeName turns the path into the local file-name encoding that the environment
        // expects.
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(systemDir()));
        // Created empty, so the only system entries are the ones a test writes itself.
        QDir().mkpath(systemDir() + QStringLiteral("/autostart"));
    }
    void TearDown() override { qputenv("XDG_CONFIG_DIRS", m_savedDirs); }

    QString systemDir() const { return m_home.path() + QStringLiteral("/etc-xdg"); }
    QString systemEntry() const {
        return systemDir() + QStringLiteral("/autostart/") + identifier + ".desktop";
    }

    // An executable at `name` below the home.
    QString program(const QString& name) {
        // name may contain slashes and odd characters. For example, "old/trelling" becomes
        // home/bin/old/trelling, and its parent folder is created first.
        QString path = m_home.path() + QStringLiteral("/bin/") + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        // Owner-only read, write and execute. Calling program() again with the same name rewrites
        // the script and its bits, which the read-back loop relies on after the program-deleted
        // case.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    static QString readText(const QString& path) {
        QFile file(path);
        // A missing file reads as an empty string, so contains() checks on it come out false.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    static void append(const QString& path, const QByteArray& line) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(line + '\n');
    }
    // The program the entry starts, as the desktop-entry rules read it.
    static QString startedProgram(const QString& path) {
        // command(QString()) expands the Exec line with no file argument. Its first word is the
        // program; a file that does not parse, or has no command, gives an empty string.
        const auto entry = DesktopEntry::load(path);
        if (!entry)
            return {};
        const auto command = entry->command(QString());
        return command ? command->first() : QString();
    }

    // desktop-file-validate's complaints about the file; empty when it has none (or is not installed).
    static QString validationProblems(const QString& path) {
        const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        // Without the tool every file counts as valid, so these checks pass on machines that lack
        // it.
        if (validator.isEmpty())
            return {};
        QProcess process;
        startWithFork(process);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(validator, {path});
        // A run longer than sixty seconds is reported as a problem rather than blocking the test.
        if (!process.waitForFinished(60000))
            return QStringLiteral("desktop-file-validate did not finish");
        const QString output = QString::fromUtf8(process.readAll());
        // A file is clean only with exit code 0 and no output. Otherwise the merged output is
        // returned with "(exit N)" appended, so a failure shows both.
        return process.exitCode() == 0 && output.isEmpty()
                   ? QString()
                   : output + QStringLiteral("(exit %1)").arg(process.exitCode());
    }

    ScopedXdgHome m_home;
    QByteArray m_savedDirs;
    LogCapture m_log;
};

TEST_F(AutostartLoginItemTest, OnWritesAValidEntryStartingTheProgramAndOffRemovesIt) {
    const QString trelling = program(QStringLiteral("trelling"));
    AutostartLoginItem item(identifier, trelling);
    const QString path = item.userEntryPath();
    // The user entry sits under the private home's config/autostart; before setEnabled nothing is
    // written, hence absent.
    EXPECT_EQ(path, m_home.path() + QStringLiteral("/config/autostart/app.trelling.Trelling-helper.desktop"));
    EXPECT_EQ(item.state(), State::absent);

    EXPECT_EQ(item.setEnabled(true), State::on);
    EXPECT_EQ(validationProblems(path), QString());
    EXPECT_EQ(startedProgram(path), trelling);
    const auto entry = DesktopEntry::load(path);
    ASSERT_TRUE(entry);
    // Hidden is expected empty because the entry written on enabling carries no Hidden value.
    for (const auto& [key, value] :
         std::vector<std::pair<QString, QString>>{{"Type", "Application"},
                                                  {"Name", "Trelling"},
                                                  {"Icon", "trelling"},
                                                  {"Terminal", "false"},
                                                  {"X-GNOME-Autostart-enabled", "true"},
                                                  {"X-KDE-autostart-after", "panel"},
                                                  {"Hidden", ""}})
        EXPECT_EQ(entry->value(key), value) << key.toStdString();

    EXPECT_EQ(item.setEnabled(false), State::absent);
    EXPECT_FALSE(QFileInfo::exists(path));
    // Disabling when no entry exists still reports absent and logs nothing, as the check below
    // confirms.
    EXPECT_EQ(item.setEnabled(false), State::absent); // nothing to remove is no failure
    EXPECT_TRUE(m_log.lines().isEmpty()) << m_log.lines().join(u'\n').toStdString();
}

// A system entry alone reads as on. Turning the item off cannot delete that file, so it writes a
// user copy with Hidden=true and reports disabled; turning it on again drops the Hidden key.
TEST_F(AutostartLoginItemTest, ASystemEntryOfTheSameNameIsMaskedNotLeftToStart) {
    const QString trelling = program(QStringLiteral("trelling"));
    AutostartLoginItem item(identifier, trelling);
    QFile system(systemEntry());
    ASSERT_TRUE(system.open(QIODevice::WriteOnly));
    system.write("[Desktop Entry]\nType=Application\nName=Trelling\nExec=" + trelling.toUtf8() + "\n");
    system.close();
    EXPECT_EQ(item.state(), State::on);

    EXPECT_EQ(item.setEnabled(false), State::disabled);
    EXPECT_TRUE(readText(item.userEntryPath()).contains(QStringLiteral("\nHidden=true\n")));
    EXPECT_EQ(validationProblems(item.userEntryPath()), QString());
    EXPECT_TRUE(QFileInfo::exists(systemEntry())); // the system's file is not ours to touch

    EXPECT_EQ(item.setEnabled(true), State::on);
    EXPECT_FALSE(readText(item.userEntryPath()).contains(QStringLiteral("Hidden")));
}

TEST_F(AutostartLoginItemTest, ARefusalLeavesItOffWithOneLine) {
    // A regular file where the directory belongs: root ignores permission bits, this it cannot ignore.
    QFile blocker(m_home.path() + QStringLiteral("/config/autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AutostartLoginItem item(identifier, program(QStringLiteral("trelling")));
    // The refused write leaves the state absent and produces exactly one log line that names
    // autostart.
    EXPECT_EQ(item.setEnabled(true), State::absent);
    ASSERT_EQ(m_log.lines().size(), 1);
    EXPECT_TRUE(m_log.lines().first().contains(QStringLiteral("autostart")))
        << m_log.lines().first().toStdString();
}

// Each case restores the script and re-enables the item before its own change, so the cases do not
// depend on each other. Expected results: a removed file reads as absent; Hidden=true or the GNOME
// key set to false reads as disabled; a deleted program or an unparsable file reads as broken.
TEST_F(AutostartLoginItemTest, ChangesMadeOutsideAreReadBack) {
    const QString trelling = program(QStringLiteral("trelling"));
    AutostartLoginItem item(identifier, trelling);
    struct Case {
        const char* change;
        std::function<void(const QString&)> apply;
        State expected;
    };
    const std::vector<Case> cases = {
        {"removed", [](const QString& path) { QFile::remove(path); }, State::absent},
        {"hidden", [](const QString& path) { append(path, "Hidden=true"); }, State::disabled},
        {"disabled by GNOME's settings",
         [](const QString& path) {
             // The whole file is rewritten with only the GNOME enabled key flipped, so every other
             // key stays as written.
             QString text = readText(path);
             text.replace(QStringLiteral("X-GNOME-Autostart-enabled=true"),
                          QStringLiteral("X-GNOME-Autostart-enabled=false"));
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write(text.toUtf8());
         },
         State::disabled},
        {"program deleted", [trelling](const QString&) { QFile::remove(trelling); }, State::broken},
        {"not an entry any more",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write("garbage\n");
         },
         State::broken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        program(QStringLiteral("trelling"));
        ASSERT_EQ(item.setEnabled(true), State::on);
        c.apply(item.userEntryPath());
        EXPECT_EQ(item.state(), c.expected);
    }
}

TEST_F(AutostartLoginItemTest, AnEntryForAnotherCopyIsPointedAtThisOne) {
    const QString trelling = program(QStringLiteral("trelling"));
    const QString older = program(QStringLiteral("old/trelling"));
    AutostartLoginItem item(identifier, trelling);
    // One stale path exists on disk (older) and one does not. Enabling this item must repoint the
    // entry in both cases.
    for (const QString& stale : {older, QStringLiteral("/moved/away/Trelling.AppImage")}) {
        SCOPED_TRACE(stale.toStdString());
        // A temporary item with the same identifier writes the same user entry path, aimed at the
        // stale program.
        AutostartLoginItem(identifier, stale).setEnabled(true);
        EXPECT_EQ(startedProgram(item.userEntryPath()), stale);
        EXPECT_EQ(item.setEnabled(true), State::on);
        EXPECT_EQ(startedProgram(item.userEntryPath()), trelling);
    }
}

TEST_F(AutostartLoginItemTest, ProgramPathsWithSpecialCharactersReadBackAsTheSamePath) {
    // Spaces, quotes, $, backslash, backtick, ;, tab and newline must all survive the Exec
    // quoting. A bare %u would otherwise read as a desktop-entry field code, so "tr%uelling"
    // checks that % is escaped.
    for (const char* name :
         {"My Apps/trelling", "100%/tr%uelling", "quote\"d/it's", "dollar$HOME/back\\slash",
          "back`tick`/semi;colon & more", "tab\tand\nnewline/trelling"}) {
        SCOPED_TRACE(name);
        const QString path = program(QString::fromUtf8(name));
        AutostartLoginItem item(identifier, path);
        EXPECT_EQ(item.setEnabled(true), State::on);
        EXPECT_EQ(startedProgram(item.userEntryPath()), path);
        EXPECT_EQ(validationProblems(item.userEntryPath()), QString());
    }
}

} // namespace
