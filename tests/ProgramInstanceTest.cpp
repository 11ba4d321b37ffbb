// The built program, started from outside as a user would: which start becomes the instance, what
// the others say, and when the instance ends.

#include "support/FakeNotificationServer.h"
#include "support/ForkedProcess.h"
#include "support/GitFixtures.h"
#include "support/PrivateSessionBus.h"
#include "support/QtPrinters.h"
#include "support/ScopedXdgHome.h"
#include "support/TempGitRepo.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

const QString program = QStringLiteral(TRELLING_BINARY_DIR "/app/trelling");

struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

class ProgramInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFileInfo(program).isExecutable()) << "build the trelling target first";
        m_runtime = m_home.path() + QStringLiteral("/runtime");
        QDir().mkpath(m_runtime);
        QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
        m_environment.insert(QStringLiteral("TMPDIR"), m_home.path() + QStringLiteral("/tmp"));
        QDir().mkpath(m_home.path() + QStringLiteral("/tmp"));
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_environment.remove(QStringLiteral("DISPLAY"));
        m_environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    }

    void TearDown() override {
        for (auto& process : m_started) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
    }

    QProcess* start(const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_environment);
        process->setProgram(program);
        process->setArguments(arguments);
        startWithFork(*process);
        process->start();
        m_started.push_back(std::move(process));
        return m_started.back().get();
    }

    static Outcome finish(QProcess* process, int timeoutMs = 30000) {
        Outcome outcome;
        if (process->state() != QProcess::NotRunning && !process->waitForFinished(timeoutMs)) {
            outcome.err = QStringLiteral("(still running)");
            return outcome;
        }
        outcome.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -2;
        outcome.out = QString::fromUtf8(process->readAllStandardOutput());
        outcome.err = QString::fromUtf8(process->readAllStandardError());
        return outcome;
    }

    Outcome run(const QStringList& arguments) { return finish(start(arguments)); }

    QString socketPath() const { return m_runtime + QStringLiteral("/trelling/instance.sock"); }

    // Waits for `process` to listen as the instance.
    bool listening(QProcess* process) {
        return QTest::qWaitFor(
                   [&] {
                       return QFileInfo::exists(socketPath()) || process->state() == QProcess::NotRunning;
                   },
                   30000) &&
               process->state() == QProcess::Running;
    }

    ScopedXdgHome m_home;
    QString m_runtime;
    QProcessEnvironment m_environment;
    std::vector<std::unique_ptr<QProcess>> m_started;
};

TEST_F(ProgramInstanceTest, AQueryWithNoInstanceSaysSoAndStartsNone) {
    for (const QStringList& query : {QStringList{QStringLiteral("--status")},
                                     QStringList{QStringLiteral("--status"), QStringLiteral("--json")},
                                     QStringList{QStringLiteral("--popup-menu")}}) {
        const Outcome outcome = run(query);
        EXPECT_EQ(outcome.exitCode, 1) << outcome.err.toStdString();
        EXPECT_EQ(outcome.err, QStringLiteral("Trelling is not running.\n"));
        EXPECT_FALSE(QFileInfo::exists(socketPath()));
    }
}

// Two starts at the same moment: one becomes the instance, the other's request is served by it.
TEST_F(ProgramInstanceTest, TwoStartsAtOnceMakeOneInstanceThatServesTheOther) {
    const QString repository = m_home.path() + QStringLiteral("/api");
    QDir().mkpath(repository);
    QProcess* first = start({QStringLiteral("--add"), repository});
    QProcess* second = start({QStringLiteral("--add"), repository});
    // Whichever ended is the one that handed its request over.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return first->state() == QProcess::NotRunning || second->state() == QProcess::NotRunning; },
        60000));
    QProcess* client = first->state() == QProcess::NotRunning ? first : second;
    QProcess* instance = client == first ? second : first;
    const Outcome handed = finish(client);
    EXPECT_EQ(handed.exitCode, 0) << handed.err.toStdString();
    // Both name the same folder: whichever request the instance serves second finds it watched.
    EXPECT_TRUE(handed.out == QStringLiteral("Watching api (%1)\n").arg(repository) ||
                handed.out == QStringLiteral("Already watching api\n"))
        << handed.out.toStdString();
    ASSERT_TRUE(listening(instance));

    const Outcome status = run({QStringLiteral("--status")});
    EXPECT_EQ(status.exitCode, 0) << status.err.toStdString();
    EXPECT_TRUE(status.out.startsWith(QStringLiteral("api\t"))) << status.out.toStdString();
    EXPECT_EQ(status.out.count(QLatin1Char('\n')), 1) << status.out.toStdString();
    const Outcome plain = run({});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.out, QStringLiteral("Trelling is already running.\n"));
    EXPECT_EQ(instance->state(), QProcess::Running);
}

// Where no folder can be private, no start becomes an instance, and each says why.
TEST_F(ProgramInstanceTest, WithTheChannelOffEverywhereNoStartBecomesAnInstance) {
    QDir().mkpath(m_runtime + QStringLiteral("/trelling"));
    QFile::setPermissions(m_runtime + QStringLiteral("/trelling"), QFile::ReadOwner | QFile::WriteOwner |
                                                                       QFile::ExeOwner | QFile::ReadOther |
                                                                       QFile::ExeOther);
    QFile blocker(m_home.path() + QStringLiteral("/tmp/trelling-%1").arg(::geteuid()));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString reason = QStringLiteral("%1/trelling is not a directory private to this user; %2 is not a "
                                          "directory private to this user")
                               .arg(m_runtime, blocker.fileName());
    for (const QStringList& arguments :
         {QStringList{}, QStringList{QStringLiteral("trelling://openClient/api")}}) {
        const Outcome outcome = run(arguments);
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.err,
                  QStringLiteral("trelling: cannot make sure only one Trelling runs: %1\n").arg(reason));
    }
    const Outcome status = run({QStringLiteral("--status")});
    EXPECT_EQ(status.exitCode, 1);
    EXPECT_EQ(status.err, QStringLiteral("trelling: cannot reach the running instance: %1\n").arg(reason));
}

// A desktop instance ends with the session bus it was started on; its lock and socket go with it.
TEST_F(ProgramInstanceTest, TheInstanceEndsWhenItsSessionBusGoes) {
    auto bus = std::make_unique<PrivateSessionBus>();
    ASSERT_TRUE(bus->isValid());
    m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
    QProcess* instance = start({});
    ASSERT_TRUE(listening(instance));
    // Once it is up: a bus lost in the middle of the start-up calls is another matter.
    ASSERT_EQ(run({QStringLiteral("--status")}).exitCode, 0);
    bus.reset();
    const Outcome outcome = finish(instance, 30000);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.out.contains(QStringLiteral("The session bus is gone: quitting.")))
        << outcome.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(socketPath()));
}

// Without a session bus from the start, nothing is watched and the instance goes on.
TEST_F(ProgramInstanceTest, AnInstanceWithoutASessionBusKeepsRunning) {
    m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                         QStringLiteral("unix:path=") + m_home.path() + QStringLiteral("/no-bus"));
    QProcess* instance = start({});
    ASSERT_TRUE(listening(instance));
    QTest::qWait(1500);
    EXPECT_EQ(instance->state(), QProcess::Running);
    EXPECT_EQ(run({QStringLiteral("--status")}).exitCode, 0);
}

// A FIFO as a repository's index blocks whoever reads it, as a hung mount would. Adding it, asking
// for the status and checking the others all go on; the repository itself shows as an error.
TEST_F(ProgramInstanceTest, ARepositoryWhoseReadsBlockHoldsUpNothingElse) {
    TempGitRepo healthy;
    threeFiles(healthy);
    TempGitRepo blocked;
    threeFiles(blocked);
    const QByteArray fifo = QFile::encodeName(blocked.filePath(QStringLiteral(".git/index")));
    ASSERT_TRUE(QFile::remove(blocked.filePath(QStringLiteral(".git/index"))));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    const QString healthyName = QFileInfo(healthy.path()).fileName();
    const QString blockedName = QFileInfo(blocked.path()).fileName();

    QProcess* instance = start({QStringLiteral("--add"), healthy.path()});
    ASSERT_TRUE(listening(instance));
    const auto statusLines = [&](const QString& name) {
        const Outcome status = run({QStringLiteral("--status")});
        QStringList lines;
        for (const QString& line : status.out.split(QLatin1Char('\n')))
            if (line.startsWith(name + QLatin1Char('\t')))
                lines << line;
        return lines;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusLines(healthyName).size() == 1; }, 30000));

    // Adding it takes one bound of its git calls; the instance answers meanwhile, and other adds
    // (two of one directory at once among them) go on and make one repository.
    QElapsedTimer elapsed;
    elapsed.start();
    QProcess* add = start({QStringLiteral("--add"), blocked.path()});
    QTest::qWait(500);
    const Outcome during = run({QStringLiteral("--status")});
    EXPECT_EQ(during.exitCode, 0);
    EXPECT_LT(elapsed.elapsed(), 5000) << "--status waited for the add";
    EXPECT_EQ(add->state(), QProcess::Running) << "the add was not pending during --status";
    TempGitRepo other;
    threeFiles(other);
    QProcess* first = start({QStringLiteral("--add"), other.path()});
    QProcess* second = start({QStringLiteral("--add"), other.path() + QStringLiteral("/")});
    const Outcome one = finish(first);
    const Outcome two = finish(second);
    EXPECT_EQ(one.exitCode + two.exitCode, 0) << one.err.toStdString() << two.err.toStdString();
    EXPECT_EQ((one.out + two.out).count(QStringLiteral("Already watching")), 1)
        << one.out.toStdString() << two.out.toStdString();
    EXPECT_EQ(statusLines(QFileInfo(other.path()).fileName()).size(), 1);
    const Outcome added = finish(add, 60000);
    EXPECT_EQ(added.exitCode, 0) << added.err.toStdString();
    EXPECT_TRUE(added.out.startsWith(QStringLiteral("Watching ") + blockedName)) << added.out.toStdString();
    EXPECT_LT(elapsed.elapsed(), 60000);

    const auto statusOf = [&](const QString& name) {
        const Outcome status = run({QStringLiteral("--status")});
        for (const QString& line : status.out.split(QLatin1Char('\n')))
            if (line.startsWith(name + QLatin1Char('\t')))
                return line.section(QLatin1Char('\t'), 2, 2);
        return QString();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return statusOf(blockedName) == QLatin1String("error"); }, 60000));
    EXPECT_EQ(statusOf(healthyName), QStringLiteral("ok"));
    elapsed.restart();
    statusOf(healthyName);
    EXPECT_LT(elapsed.elapsed(), 5000) << "the instance answers at once while a repository is stuck";
    EXPECT_EQ(instance->state(), QProcess::Running);

    // Let the stuck reader go before the directory is removed.
    instance->kill();
    instance->waitForFinished(10000);
}

// What the desktop would show as one log line is, for a command, its output and a failing exit.
TEST_F(ProgramInstanceTest, AFailedOpenOrMenuTellsTheCommandWhyAndExitsNonZero) {
    const QString repository = m_home.path() + QStringLiteral("/api");
    QDir().mkpath(repository);
    // The client is a desktop entry whose contents each case rewrites: it is read at every open.
    const QString bin = m_home.path() + QStringLiteral("/bin");
    QDir().mkpath(bin);
    const QString entry = m_home.path() + QStringLiteral("/client.desktop");
    const QString config = m_home.path() + QStringLiteral("/config/Trelling");
    QDir().mkpath(config);
    QFile defaults(config + QStringLiteral("/defaults.json"));
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
    defaults.write(QStringLiteral("{\"gitApp2\": \"%1\"}").arg(entry).toUtf8());
    defaults.close();
    // A file marked executable that is no program: the kernel refuses to start it.
    const QString broken = bin + QStringLiteral("/broken-client");
    QFile brokenFile(broken);
    ASSERT_TRUE(brokenFile.open(QIODevice::WriteOnly));
    brokenFile.write("not a program\n");
    brokenFile.close();
    brokenFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // No terminal emulator anywhere the instance looks.
    m_environment.insert(QStringLiteral("PATH"), bin);
    m_environment.remove(QStringLiteral("TERMINAL"));

    QProcess* instance = start({QStringLiteral("--add"), repository});
    ASSERT_TRUE(listening(instance));
    // The first start's add is done off the main thread: a second add of it answers once it is in.
    EXPECT_EQ(run({QStringLiteral("--add"), repository}).exitCode, 0);

    struct Case {
        const char* entry;
        QString reason;
    };
    const Case cases[] = {
        {"Exec=tig\nTerminal=true\n", QStringLiteral("no terminal emulator found")},
        {"Exec=no-such-client %f\n", QStringLiteral("program no-such-client not found")},
        {"Exec=broken-client %f\n", QStringLiteral("cannot start %1: ").arg(broken)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        QFile file(entry);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("[Desktop Entry]\nType=Application\nName=Client\n") + c.entry);
        file.close();
        const Outcome outcome = run({QStringLiteral("trelling://openClient/api")});
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_TRUE(outcome.out.startsWith(QStringLiteral("Cannot open api: ") + c.reason))
            << outcome.out.toStdString();
    }
    const Outcome unknown = run({QStringLiteral("trelling://openClient/NOSUCH")});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(unknown.out, QStringLiteral("No repository named NOSUCH\n"));

    const Outcome menu = run({QStringLiteral("--popup-menu")});
    EXPECT_EQ(menu.exitCode, 1);
    EXPECT_EQ(menu.out, QStringLiteral("Trelling runs without a display: there is no menu to show.\n"));
    EXPECT_EQ(instance->state(), QProcess::Running);
}

// `--add --discover` from a second start: one line per working tree found, what was registered before
// said so, progress on standard error, and a folder that is missing or holds none is an error.
TEST_F(ProgramInstanceTest, AddDiscoverRegistersTheWorkingTreesBelowAFolder) {
    const QString src = m_home.path() + QStringLiteral("/src");
    for (const char* relative : {"api", "group/web", "group/web/vendored", "tools/node_modules/dep"}) {
        const QString path = src + QLatin1Char('/') + QLatin1String(relative);
        QDir().mkpath(path);
        TempGitRepo::gitIn(path, {QStringLiteral("init"), QStringLiteral("-q")});
    }
    QDir().mkpath(m_home.path() + QStringLiteral("/empty"));

    // The first start registers one of them itself, as a plain --add.
    QProcess* instance = start({QStringLiteral("--add"), src + QStringLiteral("/api")});
    ASSERT_TRUE(listening(instance));
    const Outcome found = run({QStringLiteral("--add"), QStringLiteral("--discover"), src});
    EXPECT_EQ(found.exitCode, 0) << found.err.toStdString();
    EXPECT_EQ(found.out, QStringLiteral("Already watching api\nWatching web (%1/group/web)\n").arg(src));
    EXPECT_TRUE(found.err.startsWith(QStringLiteral("Searching %1: ").arg(src))) << found.err.toStdString();
    EXPECT_TRUE(found.err.endsWith(QStringLiteral(", 2 repositories found\n"))) << found.err.toStdString();

    const Outcome none =
        run({QStringLiteral("--discover"), QStringLiteral("--add"), m_home.path() + QStringLiteral("/empty"),
             m_home.path() + QStringLiteral("/missing")});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.out, QStringLiteral("No repositories found below %1/empty\nNot a directory: %1/missing\n")
                            .arg(m_home.path()));

    const Outcome status = run({QStringLiteral("--status")});
    EXPECT_EQ(status.out.count(QLatin1Char('\n')), 2) << status.out.toStdString();

    // A long plain --add shows how far it got, on standard error, apart from its one line each.
    QStringList many{QStringLiteral("--add")};
    for (int i = 0; i < 60; ++i) {
        many << m_home.path() + QStringLiteral("/many/%1").arg(i);
        QDir().mkpath(many.back());
    }
    const Outcome added = run(many);
    EXPECT_EQ(added.exitCode, 0) << added.err.toStdString();
    EXPECT_EQ(added.err, QStringLiteral("Added 50 of 60\n"));
    EXPECT_EQ(added.out.count(QStringLiteral("Watching ")), 60);
}

// A panel's follower: a line at once while nothing runs, one line for each change the instance
// makes of what it shows (and none for checks that change nothing of it), and the not-running line
// again when the instance goes.
TEST_F(ProgramInstanceTest, FollowingPrintsOneLinePerChangeOfWhatThePanelShows) {
#if defined(__SANITIZE_THREAD__)
    // A whole check cycle of the instance built with ThreadSanitizer does not fit this test's bounds;
    // the channel's following is covered under ThreadSanitizer by InstanceChannelTest.
    GTEST_SKIP() << "too slow under ThreadSanitizer";
#endif
    const Outcome none = run({QStringLiteral("--status"), QStringLiteral("--format=waybar")});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.err, QStringLiteral("Trelling is not running.\n"));
    EXPECT_TRUE(none.out.isEmpty());

    // A clone with work left uncommitted for hours, under a name that needs care in JSON and markup.
    TempGitRepo origin;
    threeFiles(origin);
    const QString name = QStringLiteral("it's \"Grüße\" & 日本");
    TempGitRepo::gitIn(m_home.path(), {QStringLiteral("clone"), QStringLiteral("-q"), origin.path(), name});
    const QString dirty = m_home.path() + QLatin1Char('/') + name;
    QFile file(dirty + QStringLiteral("/a.txt"));
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("more\n");
    file.close();
    // Left for hours: every file of the tree is old.
    for (const char* path : {"a.txt", "dir/b.txt", "dir/sub/c.txt"})
        setModified(dirty + QLatin1Char('/') + QString::fromUtf8(path), kBase);
    TempGitRepo clean;
    threeFiles(clean);
    const QString cleanName = QFileInfo(clean.path()).fileName();

    QProcess* follower =
        start({QStringLiteral("--status"), QStringLiteral("--format=waybar"), QStringLiteral("--follow")});
    QList<QJsonObject> lines;
    QByteArray pending;
    const auto read = [&] {
        pending += follower->readAllStandardOutput();
        while (pending.contains('\n')) {
            const qsizetype end = pending.indexOf('\n');
            const QJsonDocument document = QJsonDocument::fromJson(pending.left(end));
            EXPECT_TRUE(document.isObject()) << pending.left(end).toStdString();
            lines << document.object();
            pending.remove(0, end + 1);
        }
        return lines.size();
    };
    const auto classOf = [](const QJsonObject& line) {
        return line.value(QStringLiteral("class")).toString();
    };
    const auto waitForClass = [&](const QString& wanted) {
        return QTest::qWaitFor([&] { return read() > 0 && classOf(lines.back()) == wanted; }, 60000);
    };
    ASSERT_TRUE(waitForClass(QStringLiteral("stopped"))) << follower->readAllStandardError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(socketPath())) << "a follower never becomes the instance";

    QProcess* instance = start({QStringLiteral("--add"), dirty, clean.path()});
    const auto seen = [&] {
        QStringList texts;
        for (const QJsonObject& line : lines)
            texts << QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact));
        return (texts.join(QLatin1Char('\n')) + QStringLiteral("\n---\n") +
                QString::fromUtf8(instance->readAllStandardOutput()))
            .toStdString();
    };
    // The directories of one --add come in one after the other: the line may show the first alone
    // for a moment before it shows both.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return read() > 0 && classOf(lines.back()) == QLatin1String("toCommit") &&
                   lines.back().value(QStringLiteral("percentage")).toInt() == 50;
        },
        60000))
        << seen();
    const QJsonObject toCommit = lines.back();
    EXPECT_EQ(toCommit.value(QStringLiteral("text")).toString(), QStringLiteral("1"));
    EXPECT_EQ(toCommit.value(QStringLiteral("tooltip")).toString(),
              QStringLiteral("it's \"Grüße\" &amp; 日本: to commit"));
    EXPECT_EQ(toCommit.value(QStringLiteral("percentage")).toInt(), 50);

    // Putting the tree back as committed is one change, one line.
    TempGitRepo::gitIn(dirty, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("--"),
                               QStringLiteral("a.txt")});
    ASSERT_TRUE(waitForClass(QStringLiteral("ok"))) << seen();
    const qsizetype afterClean = lines.size();
    EXPECT_EQ(lines.back().value(QStringLiteral("text")).toString(), QStringLiteral("0"));

    // Fresh work is checked but is not what a panel shows: no line.
    clean.write(QStringLiteral("a.txt"), "changed\n");
    const auto statusOf = [&](const QString& repository) {
        for (const QString& line : run({QStringLiteral("--status")}).out.split(QLatin1Char('\n')))
            if (line.startsWith(repository + QLatin1Char('\t')))
                return line.section(QLatin1Char('\t'), 2, 2);
        return QString();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusOf(cleanName) == QLatin1String("working"); }, 60000));
    QTest::qWait(1000);
    EXPECT_EQ(read(), afterClean);
    // Never the same line twice in a row.
    for (qsizetype i = 1; i < lines.size(); ++i)
        EXPECT_NE(lines[i], lines[i - 1]) << i;

    instance->kill();
    instance->waitForFinished(10000);
    ASSERT_TRUE(waitForClass(QStringLiteral("stopped")));
    EXPECT_EQ(follower->state(), QProcess::Running) << "it waits for the next instance";
}

// A store that cannot be written any more ends the instance, as before; the command waiting on it
// prints why and fails, and the desktop is told.
TEST_F(ProgramInstanceTest, AFailedSaveIsToldToTheWaitingCommandAndTheDesktop) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "as root a read-only directory can still be written: run as an ordinary user";
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.isValid());
    FakeNotificationServer server(bus.connect(QStringLiteral("notification server")));
    ASSERT_TRUE(server.isRegistered());
    m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    TempGitRepo first;
    threeFiles(first);
    TempGitRepo second;
    threeFiles(second);

    QProcess* instance = start({QStringLiteral("--add"), first.path()});
    ASSERT_TRUE(listening(instance));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return run({QStringLiteral("--status")}).out.startsWith(QFileInfo(first.path()).fileName()); },
        30000));
    const QString store = m_environment.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Trelling");
    ASSERT_TRUE(QFile::setPermissions(store, QFile::ReadOwner | QFile::ExeOwner));

    QProcess* add = start({QStringLiteral("--add"), second.path()});
    // The fake server answers from this event loop, so the waits below keep it running.
    EXPECT_TRUE(QTest::qWaitFor([&] { return add->state() == QProcess::NotRunning; }, 30000));
    const Outcome outcome = finish(add);
    EXPECT_NE(outcome.exitCode, 0);
    EXPECT_TRUE(outcome.out.contains(QStringLiteral("Trelling has to quit: Error saving the store")) &&
                outcome.out.contains(QStringLiteral("cannot be written")))
        << outcome.out.toStdString() << outcome.err.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !server.notifyCalls().isEmpty(); }, 10000));
    bool told = false;
    for (const auto& call : server.notifyCalls())
        told = told || (call.summary == QStringLiteral("Trelling has to quit") &&
                        call.body.contains(QStringLiteral("cannot be written")));
    EXPECT_TRUE(told);
    EXPECT_TRUE(QTest::qWaitFor([&] { return instance->state() == QProcess::NotRunning; }, 10000));
    EXPECT_NE(instance->exitCode(), 0);
    QFile::setPermissions(store, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace
