#include "support/FakeStatusNotifierWatcher.h"
#include "support/PrivateSessionBus.h"
#include "support/TempGitRepo.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// The built programs, driven from outside as a user would: started on the suite's private bus with a
// home and XDG directories of their own, talking to each other through the instance socket.
namespace {

constexpr int kTimeoutMs = 60000;

QString program(const char* relative) {
    return QStringLiteral(TRELLING_BINARY_DIR "/") + QLatin1String(relative);
}

bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

struct Finished {
    int exitCode = -1;
    QString output;
    QString error;
};

void writeFile(const QString& path, const QByteArray& content, bool executable = false) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFile::ExeOwner);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class ProgramsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_bus.isValid());
        ASSERT_TRUE(QFile::exists(program("app/trelling")));
        m_root = m_scratch.path();
        for (const char* dir : {"home", "config", "data", "cache", "state", "runtime", "bin"})
            ASSERT_TRUE(QDir().mkpath(m_root + QLatin1Char('/') + QLatin1String(dir)));
        QFile::setPermissions(m_root + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
        m_env.insert(QStringLiteral("HOME"), m_root + QStringLiteral("/home"));
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root + QStringLiteral("/config"));
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), m_root + QStringLiteral("/data"));
        m_env.insert(QStringLiteral("XDG_CACHE_HOME"), m_root + QStringLiteral("/cache"));
        m_env.insert(QStringLiteral("XDG_STATE_HOME"), m_root + QStringLiteral("/state"));
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root + QStringLiteral("/runtime"));
        // Programs a click may start are ours: nothing of the machine's desktop opens.
        m_env.insert(QStringLiteral("PATH"),
                     m_root + QStringLiteral("/bin:") + m_env.value(QStringLiteral("PATH")));
        writeFile(m_root + QStringLiteral("/bin/xdg-open"),
                  "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$0.log\"\n", true);
        // With a display, the programs draw on it (the tray needs a real platform); without one, they
        // run offscreen as they would on a server.
        if (hasDisplay())
            m_env.remove(QStringLiteral("QT_QPA_PLATFORM"));

        // The git client the user chose: it records what it was asked to open.
        m_client = m_root + QStringLiteral("/bin/client.sh");
        writeFile(m_client, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$0.log\"\n", true);
        QJsonObject defaults;
        defaults.insert(QStringLiteral("gitApp2"), QStringLiteral("client.sh"));
        defaults.insert(QStringLiteral("gitAppPath"), m_client);
        writeFile(m_root + QStringLiteral("/config/Trelling/defaults.json"),
                  QJsonDocument(defaults).toJson());

        m_repo.init().write(QStringLiteral("a.txt"), "a").commitAll();
        m_name = QFileInfo(m_repo.path()).fileName();
    }

    void TearDown() override {
        for (auto& process : m_running) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(kTimeoutMs);
            }
        }
    }

    // A program left running (the first instance, the widget).
    QProcess& start(const char* relative, const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_env);
        process->setProgram(program(relative));
        process->setArguments(arguments);
        process->start();
        EXPECT_TRUE(process->waitForStarted(kTimeoutMs));
        m_running.push_back(std::move(process));
        return *m_running.back();
    }

    // A program run to its end, with the event loop turning meanwhile: the fake tray host in this
    // process must go on answering.
    Finished run(const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.start(program("app/trelling"), arguments);
        EXPECT_TRUE(process.waitForStarted(kTimeoutMs));
        EXPECT_TRUE(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, kTimeoutMs))
            << arguments.join(u' ').toStdString();
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // Waits until the running instance has printed a line that starts with `prefix`.
    static bool waitForOutput(QProcess& process, const QString& prefix, QString* seen) {
        return QTest::qWaitFor(
            [&] {
                *seen += QString::fromUtf8(process.readAllStandardOutput());
                const QStringList lines = seen->split(u'\n');
                return std::any_of(lines.begin(), lines.end(),
                                   [&](const QString& line) { return line.startsWith(prefix); });
            },
            kTimeoutMs);
    }

    // The first instance, started with `--add` of the repository.
    QProcess& startWatchingRepository() {
        QProcess& first = start("app/trelling", {QStringLiteral("--add"), m_repo.path()});
        QString seen;
        EXPECT_TRUE(waitForOutput(first, QStringLiteral("Watching ") + m_name, &seen)) << seen.toStdString();
        return first;
    }

    std::optional<QJsonArray> statusJson() {
        const Finished status = run({QStringLiteral("--status"), QStringLiteral("--json")});
        EXPECT_EQ(status.exitCode, 0) << status.error.toStdString();
        const QJsonDocument document = QJsonDocument::fromJson(status.output.toUtf8());
        if (!document.isArray())
            return std::nullopt;
        return document.array();
    }

    bool listsRepository(const QJsonArray& list) const {
        return std::any_of(list.begin(), list.end(), [&](const QJsonValue& value) {
            return value.toObject().value(QStringLiteral("name")).toString() == m_name &&
                   value.toObject().value(QStringLiteral("path")).toString() == m_repo.path();
        });
    }

    QTemporaryDir m_scratch;
    QString m_root;
    PrivateSessionBus m_bus;
    QProcessEnvironment m_env;
    QString m_client;
    TempGitRepo m_repo;
    QString m_name;
    std::vector<std::unique_ptr<QProcess>> m_running;
};

TEST_F(ProgramsTest, SecondStartsHandTheirCommandsToTheRunningInstance) {
    QProcess& first = startWatchingRepository();

    const auto list = statusJson();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 1);
    EXPECT_TRUE(listsRepository(*list));

    // A link from elsewhere (the widget, a browser) opens the repository in the chosen client.
    const Finished url = run({QStringLiteral("trelling://openClient/") + m_name});
    EXPECT_EQ(url.exitCode, 0) << url.error.toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return readFile(m_client + QStringLiteral(".log")).contains(m_repo.path().toUtf8()); },
        kTimeoutMs));

    const Finished popup = run({QStringLiteral("--popup-menu")});
    EXPECT_EQ(popup.exitCode, 0) << popup.error.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);

    const Finished again = run({});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.output, QStringLiteral("Trelling is already running.\n"));
}

TEST_F(ProgramsTest, KilledInstanceLeavesASocketTheNextStartTakesOver) {
    QProcess& first = startWatchingRepository();
    ASSERT_TRUE(statusJson());
    first.kill();
    ASSERT_TRUE(first.waitForFinished(kTimeoutMs));
    ASSERT_FALSE(QDir(m_root + QStringLiteral("/runtime/trelling")).isEmpty());

    // A query with nobody running starts nothing: it says so.
    QProcess& query = start("app/trelling", {QStringLiteral("--status"), QStringLiteral("--json")});
    ASSERT_TRUE(query.waitForFinished(kTimeoutMs));
    EXPECT_EQ(query.exitCode(), 1);
    EXPECT_EQ(query.readAllStandardError(), QByteArray("Trelling is not running.\n"));

    // The next start takes the socket over and serves the repository it found in the store.
    QProcess& next = start("app/trelling", {});
    QByteArray printed;
    // It checks what it loaded once it serves: its first check says it is up.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            printed += next.readAllStandardOutput();
            return printed.contains("Checking ");
        },
        kTimeoutMs))
        << printed.toStdString();
    const std::optional<QJsonArray> own = statusJson();
    ASSERT_TRUE(own);
    EXPECT_TRUE(listsRepository(*own));
    // And it serves the socket.
    const auto list = statusJson();
    ASSERT_TRUE(list);
    EXPECT_TRUE(listsRepository(*list));
}

TEST_F(ProgramsTest, TrayItemRegistersWithTheHostAndItsMenuListsTheRepositories) {
    if (!hasDisplay())
        GTEST_SKIP() << "the tray icon needs a display";
    FakeStatusNotifierWatcher watcher(m_bus.connect(QStringLiteral("watcher")));
    ASSERT_TRUE(watcher.isRegistered());
    startWatchingRepository();

    ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher.items().isEmpty(); }, kTimeoutMs));
    std::optional<QStringList> labels;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            labels = watcher.menuLabels(watcher.items().first());
            return labels && std::any_of(labels->begin(), labels->end(),
                                         [&](const QString& label) { return label.contains(m_name); });
        },
        kTimeoutMs))
        << (labels ? labels->join(QStringLiteral(" | ")).toStdString() : std::string("no menu"));

    // A repository's submenu is filled when the host opens it.
    ASSERT_TRUE(labels);
    EXPECT_FALSE(labels->contains(QStringLiteral("Remove reference")));
    ASSERT_TRUE(watcher.openSubmenus(watcher.items().first()));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            labels = watcher.menuLabels(watcher.items().first());
            return labels && labels->contains(QStringLiteral("Remove reference"));
        },
        kTimeoutMs))
        << (labels ? labels->join(QStringLiteral(" | ")).toStdString() : std::string("no menu"));
}

TEST_F(ProgramsTest, WidgetShowsWhatTheApplicationPublishedAndOpensItOnAClick) {
    if (!hasDisplay() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "clicking the widget needs a display and xdotool";
    // Uncommitted work: the repository is published for the widget.
    m_repo.write(QStringLiteral("a.txt"), "changed");
    startWatchingRepository();
    const QString published = m_root + QStringLiteral("/config/Trelling");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QStringList suites =
                QDir(published).entryList({QStringLiteral("*.group.*.json")}, QDir::Files);
            return !suites.isEmpty() && readFile(published + u'/' + suites.first()).contains(m_name.toUtf8());
        },
        kTimeoutMs));

    QProcess& widget = start("today/trelling-today", {});
    QString window;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QProcess search;
            search.start(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                          QString::number(widget.processId())});
            search.waitForFinished(kTimeoutMs);
            window = QString::fromUtf8(search.readAllStandardOutput()).section(u'\n', 0, 0).trimmed();
            return !window.isEmpty();
        },
        kTimeoutMs));
    // The first row, near the window's top left corner.
    const auto click = [&] {
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"),
                                                      window, QStringLiteral("40"), QStringLiteral("12"),
                                                      QStringLiteral("click"), QStringLiteral("1")});
    };
    click();
    // The link names the repository; its host comes lower-cased, as any URL's.
    const QString wanted = QStringLiteral("trelling://openclient/") + m_name;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            if (QString::fromUtf8(readFile(m_root + QStringLiteral("/bin/xdg-open.log")))
                    .split(u'\n')
                    .contains(wanted))
                return true;
            click();
            return false;
        },
        kTimeoutMs))
        << readFile(m_root + QStringLiteral("/bin/xdg-open.log")).toStdString();
}
