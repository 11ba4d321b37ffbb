/*
 * Drives the preferences window, its shortcut recorder and the GNOME custom-shortcut helper
 * through a fixture whose fakes record stored settings, alert panels, opened folders and the
 * global-shortcut binder. Each test seeds the defaults by key (gitApp2, gitAppPath, terminalApp2,
 * terminalAppPath, trellingmenu), acts on the window or recorder, then reads the keys back and
 * checks the fields, the status line and what the fakes saw. A binder passed to window() receives
 * the recorder's requests and focus suspensions, and the states it reports feed the status line.
 * The GNOME test puts a recording gsettings script first on PATH and checks its exact calls, and
 * the screenshot test runs only on request under X.
 */
#include "app/OpenCommand.h"
#include "app/OpenInTerminalCommand.h"
#include "app/Preferenze.h"
#include "app/Repository.h"
#include "app/UI/ShortcutRecorder.h"
#include "platform/Bookmark.h"
#include "platform/UserDefaults.h"
#include "platform/desktop/GnomeCustomShortcut.h"
#include "platform/desktop/NoGlobalShortcut.h"
#include "platform/desktop/XcbGlobalShortcut.h"
#include "support/FakeGlobalShortcut.h"
#include "support/QtPrinters.h"
#include "support/RecordingWorkspace.h"
#include "support/ScopedXdgHome.h"
#include "support/ScriptedAlerts.h"
#include "support/app/FakeServices.h"

#include <QFile>
#include <QGuiApplication>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Opened = RecordingWorkspace::Opened;
using State = GlobalShortcut::State;

class PreferencesTest : public ::testing::Test {
protected:
    std::unique_ptr<Preferenze> window(GlobalShortcut* shortcut = nullptr) {
        auto preferences = std::make_unique<Preferenze>(defaults(), m_alerts, shortcut);
        // With delete-on-close off, closing only hides the window, so the returned unique_ptr
        // stays its sole owner and the test decides when the destructor runs, as the last steps of
        // the status-line test rely on.
        preferences->setAttribute(Qt::WA_DeleteOnClose, false);
        return preferences;
    }
    UserDefaults& defaults() { return m_fake.defaults; }
    // Gives std::nullopt when the key is absent, which is how the tests tell a removed key from
    // one holding text.
    std::optional<QString> value(const char* key) { return defaults().string(QString::fromLatin1(key)); }
    // Spins the event loop for 20 ms so work queued by a browse press is done before the test
    // reads fields or defaults.
    void settle() { QTest::qWait(20); }

    // Declaration order matters: m_services and the two references are initialised from m_fake,
    // which must already be built above them.
    ScopedXdgHome m_home;
    FakeServices m_fake;
    RepositoryServices m_services = m_fake.services();
    RecordingWorkspace& m_workspace = m_fake.workspace;
    ScriptedAlerts& m_alerts = m_fake.alerts;
};

TEST_F(PreferencesTest, FieldsShowThePathElseTheNameElseDots) {
    const struct {
        const char* name;
        QVariantMap stored;
        QString git;
        QString terminal;
    } cases[] = {
        {"nothing", {}, "...", "..."},
        {"onlyName", {{"gitApp2", "org.gnome.gitg.desktop"}}, "org.gnome.gitg.desktop", "..."},
        {"both",
         {{"gitApp2", "gitg.desktop"}, {"gitAppPath", "/usr/share/applications/gitg.desktop"}},
         "/usr/share/applications/gitg.desktop",
         "..."},
        {"terminalName", {{"terminalApp2", "foot.desktop"}}, "...", "foot.desktop"},
        {"terminalBoth",
         {{"terminalApp2", "foot.desktop"}, {"terminalAppPath", "/usr/share/applications/foot.desktop"}},
         "...",
         "/usr/share/applications/foot.desktop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The defaults persist across iterations of one test, so each case starts with all four
        // keys removed.
        for (const char* key : {"gitApp2", "gitAppPath", "terminalApp2", "terminalAppPath"})
            defaults().remove(QString::fromLatin1(key));
        for (auto it = c.stored.begin(); it != c.stored.end(); ++it)
            defaults().set(it.key(), it.value());
        // The fields reflect the defaults as they stand when the window is built, so a new window
        // is made after each case's keys are written.
        auto preferences = window();
        // The path wins over the name: in "both" the field shows
        // /usr/share/applications/gitg.desktop though gitApp2 is gitg.desktop, and with neither
        // key it shows three dots.
        EXPECT_EQ(preferences->txtGitClient()->text(), c.git);
        EXPECT_EQ(preferences->txtTerminal()->text(), c.terminal);
        EXPECT_TRUE(preferences->txtGitClient()->isReadOnly());
    }
    // terminalPrefs names the key that holds the terminal's path.
    EXPECT_EQ(Preferenze::terminalPrefs(), QStringLiteral("terminalAppPath"));
}

TEST_F(PreferencesTest, ChosenApplicationsAreStoredAndUsedByTheCommands) {
    QTemporaryDir work;
    Repository repository(QStringLiteral("api"), Bookmark::create(work.path()).value(), m_services);
    // The client lies below XDG_DATA_HOME/applications, so its stored id is its path below that
    // folder with '/' turned into '-': vendor/client.desktop gives vendor-client.desktop. The
    // terminal lies outside it and is stored as term, its file name.
    const QString apps = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/");
    const QString client = apps + QStringLiteral("vendor/client.desktop");
    const QString terminal = QStringLiteral("/opt/term/bin/term");

    auto preferences = window();
    QSignalSpy changed(preferences.get(), &Preferenze::settingsChanged);
    // Each press uses one scripted answer; the presses further down have none queued and come back
    // cancelled.
    m_alerts.answerNextApplicationPanel(client);
    preferences->didPressBrowse();
    settle();
    EXPECT_EQ(preferences->txtGitClient()->text(), client);
    EXPECT_EQ(value("gitApp2"), QStringLiteral("vendor-client.desktop"));
    EXPECT_EQ(value("gitAppPath"), client);

    m_alerts.answerNextApplicationPanel(terminal);
    preferences->didPressBrowseTerminal();
    settle();
    EXPECT_EQ(preferences->txtTerminal()->text(), terminal);
    EXPECT_EQ(value("terminalApp2"), QStringLiteral("term"));
    EXPECT_EQ(value("terminalAppPath"), terminal);
    // One settingsChanged per accepted choice, and the panels were asked for the revision-control
    // then the terminal-emulator category, in press order.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(m_alerts.applicationCategories(), (QStringList{"RevisionControl", "TerminalEmulator"}));

    // The entry is not there (nothing was written), so the client is opened by its id.
    OpenCommand(m_services).run(repository);
    OpenInTerminalCommand(m_services).run(repository);
    EXPECT_TRUE(m_alerts.alerts().isEmpty());
    // Both commands ran with no alert, on the repository's folder: the client by its id, the
    // terminal by its stored path.
    EXPECT_EQ(m_workspace.opened(), (QList<Opened>{{work.path(), QStringLiteral("vendor-client.desktop")},
                                                   {work.path(), terminal}}));

    // Cancelled choosers leave settings and fields alone.
    preferences->didPressBrowse();
    preferences->didPressBrowseTerminal();
    settle();
    EXPECT_EQ(value("gitAppPath"), client);
    EXPECT_EQ(value("terminalAppPath"), terminal);
    EXPECT_EQ(preferences->txtTerminal()->text(), terminal);
    // Still two: a cancelled chooser emits no settingsChanged.
    EXPECT_EQ(changed.count(), 2);

    // The desktop's own terminal again: both keys go.
    preferences->didPressSystemTerminal();
    EXPECT_EQ(value("terminalAppPath"), std::nullopt);
    EXPECT_EQ(value("terminalApp2"), std::nullopt);
    EXPECT_EQ(preferences->txtTerminal()->text(), QStringLiteral("..."));
    OpenInTerminalCommand(m_services).run(repository);
    // With both terminal keys gone, the terminal command opens the name Terminal instead.
    EXPECT_EQ(m_workspace.opened().last(), (Opened{work.path(), QStringLiteral("Terminal")}));
}

// Keys typed into the recorder, as a user types them; the recording ends when the editor loses focus.
struct Typed {
    const char* name;
    QList<QPair<Qt::Key, Qt::KeyboardModifiers>> chords;
    // The text expected under trellingmenu afterwards, or std::nullopt when the recorder must
    // refuse and store nothing.
    std::optional<QString> stored;
};

TEST_F(PreferencesTest, RecorderKeepsOneChordWithARealModifier) {
    // F9 alone counts as a shortcut, a bare letter or a Shift-only chord is refused, and of two
    // chords only the first, Ctrl+K, is kept.
    const Typed cases[] = {
        {"ctrlAlt", {{Qt::Key_T, Qt::ControlModifier | Qt::AltModifier}}, "Ctrl+Alt+T"},
        {"meta", {{Qt::Key_M, Qt::MetaModifier}}, "Meta+M"},
        {"fKeyAlone", {{Qt::Key_F9, Qt::NoModifier}}, "F9"},
        {"twoChordsKeepTheFirst",
         {{Qt::Key_K, Qt::ControlModifier}, {Qt::Key_X, Qt::ControlModifier}},
         "Ctrl+K"},
        {"bareKeyRefused", {{Qt::Key_T, Qt::NoModifier}}, std::nullopt},
        {"shiftOnlyRefused", {{Qt::Key_Exclam, Qt::ShiftModifier}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the stored shortcut keeps one case's result from leaking into the next.
        defaults().remove(QStringLiteral("trellingmenu"));
        ShortcutRecorder recorder(defaults());
        QSignalSpy refused(&recorder, &ShortcutRecorder::refused);
        QKeySequenceEdit* edit = recorder.editor();
        for (const auto& [key, modifiers] : c.chords)
            QTest::keyClick(edit, key, modifiers);
        // No focus change happens here, so editingFinished has to come from the editor itself once
        // typing stops; the spy is made after the clicks and still catches it because the signal
        // comes later, within the 3 s wait.
        QSignalSpy finished(edit, &QKeySequenceEdit::editingFinished);
        ASSERT_TRUE(finished.wait(3000));
        EXPECT_EQ(value("trellingmenu"), c.stored);
        // refused fires once for each refused case and never for an accepted one, and the editor
        // then shows the stored text or nothing.
        EXPECT_EQ(refused.count(), c.stored ? 0 : 1);
        EXPECT_EQ(recorder.editor()->keySequence().toString(QKeySequence::PortableText),
                  c.stored.value_or(QString()));
    }
}

TEST_F(PreferencesTest, RecorderRefusalKeepsTheStoredShortcutAndClearRemovesIt) {
    defaults().set(QStringLiteral("trellingmenu"), QStringLiteral("Ctrl+Alt+T"));
    ShortcutRecorder recorder(defaults());
    EXPECT_EQ(recorder.shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+T")));
    QSignalSpy finished(recorder.editor(), &QKeySequenceEdit::editingFinished);
    // A bare Q is refused, so the earlier Ctrl+Alt+T stays stored.
    QTest::keyClick(recorder.editor(), Qt::Key_Q);
    ASSERT_TRUE(finished.wait(3000));
    EXPECT_EQ(value("trellingmenu"), QStringLiteral("Ctrl+Alt+T"));

    QSignalSpy changed(&recorder, &ShortcutRecorder::shortcutChanged);
    // clear removes the key, empties the editor and emits shortcutChanged exactly once.
    recorder.clear();
    EXPECT_EQ(value("trellingmenu"), std::nullopt);
    EXPECT_TRUE(recorder.editor()->keySequence().isEmpty());
    EXPECT_EQ(changed.count(), 1);

    // Unreadable or empty text is no shortcut.
    for (const char* text : {"", "Ctrl+Alt+T, Ctrl+X", "Q"}) {
        defaults().set(QStringLiteral("trellingmenu"), QString::fromLatin1(text));
        // Empty text and a bare key read back as no shortcut, while of two chords only the first,
        // Ctrl+Alt+T, is kept; the ternary picks that expectation for the one text starting with
        // Ctrl.
        EXPECT_EQ(ShortcutRecorder::stored(defaults()),
                  QString::fromLatin1(text).startsWith(QStringLiteral("Ctrl")) ? QKeySequence("Ctrl+Alt+T")
                                                                               : QKeySequence())
            << text;
    }
}

TEST_F(PreferencesTest, StatusLineTellsWhatTheDesktopDidWithTheShortcut) {
    FakeGlobalShortcut binder;
    auto preferences = window(&binder);
    EXPECT_EQ(preferences->statusText(),
              QStringLiteral("No shortcut: record one to open the menu from anywhere."));

    // Recording binds; focus on the recorder suspends the binding until it leaves.
    preferences->show();
    preferences->activateWindow();
    // The window is made active before the editor's focus changes, which are what suspend and
    // resume the binding.
    ASSERT_TRUE(QTest::qWaitForWindowActive(preferences.get()));
    preferences->masShortcut()->editor()->setFocus();
    QTest::keyClick(preferences->masShortcut()->editor(), Qt::Key_T, Qt::ControlModifier | Qt::AltModifier);
    preferences->masShortcut()->editor()->clearFocus();
    // The binding request follows the recording asynchronously, so the test polls for it for up to
    // 3 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !binder.requests().isEmpty(); }, 3000));
    EXPECT_EQ(binder.requests(), QList<QKeySequence>{QKeySequence(QStringLiteral("Ctrl+Alt+T"))});
    // Focus in suspended the binding (true) and focus out resumed it (false), once each.
    EXPECT_EQ(binder.suspensions(), (QList<bool>{true, false}));
    // The status line writes keys in NativeText, the platform's display form, so the expected text
    // is built the same way.
    const QString key = QKeySequence(QStringLiteral("Ctrl+Alt+T")).toString(QKeySequence::NativeText);
    EXPECT_EQ(preferences->statusText(), key + QStringLiteral(" opens the menu from anywhere."));

    binder.report(State::taken, QKeySequence(QStringLiteral("Ctrl+Alt+T")));
    EXPECT_EQ(preferences->statusText(),
              key + QStringLiteral(" is taken by another program: record another one."));
    // The desktop has the last word: its key is shown, not the one recorded.
    binder.report(State::changedElsewhere, QKeySequence(QStringLiteral("Meta+G")));
    EXPECT_TRUE(preferences->statusText().contains(
        QKeySequence(QStringLiteral("Meta+G")).toString(QKeySequence::NativeText)));

    // From here the binder answers as unavailable with this reason; clearing still sends it an
    // empty sequence, and setting Ctrl+Alt+T again makes the status show the reason and the
    // trelling --popup-menu command.
    binder.answerWith(State::unavailable, QStringLiteral("no way here"));
    preferences->masShortcut()->clear();
    EXPECT_EQ(binder.requests().last(), QKeySequence());
    defaults().set(QStringLiteral("trellingmenu"), QStringLiteral("Ctrl+Alt+T"));
    binder.setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+T")));
    EXPECT_TRUE(preferences->statusText().contains(QStringLiteral("trelling --popup-menu")));
    EXPECT_TRUE(preferences->statusText().contains(QStringLiteral("no way here")));

    // A window closed while a key is being recorded leaves the binding in force.
    preferences->masShortcut()->editor()->setFocus();
    // Focus on the editor suspended the binding again, mid-recording.
    ASSERT_EQ(binder.suspensions().last(), true);
    preferences.reset();
    // Destroying the window while the editor has focus lifts the suspension, so the binder's last
    // call is false.
    EXPECT_EQ(binder.suspensions().last(), false);
}

TEST(GnomeCustomShortcutTest, AcceleratorsAndTheListWithOursAppended) {
    // Ctrl becomes <Control>, Alt <Alt>, Meta <Super> and Shift <Shift>; the letter is lower-cased
    // while F9 keeps its case.
    EXPECT_EQ(GnomeCustomShortcut::accelerator(QKeySequence(QStringLiteral("Ctrl+Alt+T"))),
              QStringLiteral("<Control><Alt>t"));
    EXPECT_EQ(GnomeCustomShortcut::accelerator(QKeySequence(QStringLiteral("Meta+Shift+F9"))),
              QStringLiteral("<Super><Shift>F9"));
    // Ctrl+Home gives no accelerator.
    EXPECT_EQ(GnomeCustomShortcut::accelerator(QKeySequence(QStringLiteral("Ctrl+Home"))), std::nullopt);

    const QString ours = QString::fromLatin1(GnomeCustomShortcut::kPath);
    // "@as []" is the GVariant text form of an empty string array, so the result is a list holding
    // only kPath.
    EXPECT_EQ(GnomeCustomShortcut::appended(QStringLiteral("@as []")), "['" + ours + "']");
    EXPECT_EQ(GnomeCustomShortcut::appended(QStringLiteral("['/a/custom0/']")),
              "['/a/custom0/', '" + ours + "']");
    // Already there: the list stays as it is.
    EXPECT_EQ(GnomeCustomShortcut::appended("['" + ours + "', '/a/custom1/']"),
              "['" + ours + "', '/a/custom1/']");
    // Text that is not a list gives std::nullopt rather than a new list.
    EXPECT_EQ(GnomeCustomShortcut::appended(QStringLiteral("not a list")), std::nullopt);
}

// A session without any way to bind a key, on GNOME: the window offers GNOME's own custom shortcut,
// written with gsettings (here a script that records its calls).
TEST_F(PreferencesTest, WhereNothingBindsTheKeyGnomesSettingsAreOffered) {
    QTemporaryDir bin;
    const QString log = bin.filePath(QStringLiteral("calls"));
    QFile script(bin.filePath(QStringLiteral("gsettings")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script appends each argument followed by '|' and then a newline, one log line per call;
    // a get answers with a list already holding the user's own custom0 entry.
    script.write("#!/bin/sh\nprintf '%s|' \"$@\" >> '" + log.toUtf8() + "'\necho >> '" + log.toUtf8() +
                 "'\n[ \"$1\" = get ] && echo \"['/mine/custom0/']\"\nexit 0\n");
    script.close();
    script.setPermissions(script.permissions() | QFile::ExeOwner);
    const QByteArray savedPath = qgetenv("PATH");
    const QByteArray savedDesktop = qgetenv("XDG_CURRENT_DESKTOP");
    // Prepended so that the gsettings the window runs is this script.
    qputenv("PATH", bin.path().toUtf8() + ':' + savedPath);
    // XDG_CURRENT_DESKTOP is a colon-separated list; here GNOME is its second entry.
    qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");

    NoGlobalShortcut binder(QStringLiteral("this Wayland session lets no program bind a global key"));
    defaults().set(QStringLiteral("trellingmenu"), QStringLiteral("Ctrl+Alt+T"));
    binder.setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+T")));
    auto preferences = window(&binder);
    EXPECT_TRUE(preferences->statusText().startsWith(QStringLiteral("Not available here")));
    // The add-to-desktop button is offered because the binder cannot bind the key on a GNOME
    // desktop.
    EXPECT_TRUE(preferences->addToDesktop()->isVisibleTo(preferences.get()));
    preferences->addToDesktop()->click();
    // The gsettings calls run in the background, so the status is polled for up to 10 s and
    // printed on failure.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return preferences->statusText().startsWith(QStringLiteral("Added to GNOME")); }, 10000))
        << preferences->statusText().toStdString();

    QFile calls(log);
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(calls.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // A relocatable schema is addressed as schema:path, with kPath as our entry's path.
    const QString relocatable =
        QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:") +
        QString::fromLatin1(GnomeCustomShortcut::kPath);
    // Exactly five calls in this order: read the list, set name, command and binding on our entry,
    // then write the list back.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0],
              QStringLiteral("get|org.gnome.settings-daemon.plugins.media-keys|custom-keybindings|"));
    EXPECT_EQ(lines[1], "set|" + relocatable + "|name|'Trelling menu'|");
    EXPECT_TRUE(lines[2].contains(QStringLiteral("--popup-menu")));
    EXPECT_EQ(lines[3], "set|" + relocatable + "|binding|'<Control><Alt>t'|");
    // The user's own shortcut stays; ours is appended.
    EXPECT_EQ(
        lines[4],
        QStringLiteral(
            "set|org.gnome.settings-daemon.plugins.media-keys|custom-keybindings|['/mine/custom0/', '") +
            QString::fromLatin1(GnomeCustomShortcut::kPath) + "']|");

    // Puts PATH and XDG_CURRENT_DESKTOP back for the tests that follow.
    qputenv("PATH", savedPath);
    qputenv("XDG_CURRENT_DESKTOP", savedDesktop);
}

// The picture of the window in the README: with TRELLING_PREFERENCES_SHOT set to a file, under Xvfb
// with Qt on xcb (TRELLING_TEST_QPA=xcb), ImageMagick's import takes the window as X shows it.
TEST_F(PreferencesTest, Screenshot) {
    const QString target = qEnvironmentVariable("TRELLING_PREFERENCES_SHOT");
    // Runs only when a target file is named and Qt is on xcb, since import reads X windows.
    if (target.isEmpty() || QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "only on request, under X";
    defaults().set(QStringLiteral("trellingmenu"), QStringLiteral("Ctrl+Alt+T"));
    defaults().set(QStringLiteral("gitApp2"), QStringLiteral("org.gnome.gitg.desktop"));
    defaults().set(QStringLiteral("gitAppPath"),
                   QStringLiteral("/usr/share/applications/org.gnome.gitg.desktop"));
    XcbGlobalShortcut binder;
    binder.setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+T")));
    auto preferences = window(&binder);
    preferences->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(preferences.get()));
    // A further 300 ms after exposure so the window is fully drawn before the capture.
    QTest::qWait(300);
    // import is given the window's X id and writes the picture to target; the test requires a zero
    // exit.
    EXPECT_EQ(QProcess::execute(QStringLiteral("import"),
                                {QStringLiteral("-window"), QString::number(preferences->winId()), target}),
              0);
}

} // namespace
