/*
 * Checks the crash reporter end to end by letting a child process, the same test binary run again,
 * start the reporter and die in one of several ways, then inspecting from the parent what it left
 * behind. The parent points the child at a cache home inside its own temporary directory through
 * XDG_CACHE_HOME. It waits for the child, checks that it died by the expected signal, and reads
 * the report file or the child's standard error. Further tests reuse a left-over report to check
 * that the next start announces it once and renames it, and that an installed starter takes the
 * place of the real start.
 */
#include "platform/desktop/CrashReporter.h"

#include "support/ChildProcess.h"
#include "support/LogCapture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>

namespace {

// Passed to every start; the report's identifier line must repeat it exactly.
const QString identifier = QStringLiteral("0123456789abcdef0123456789abcdef");

// Ways to die. The null store is a real fault: UBSan would otherwise end the process first.
__attribute__((no_sanitize("undefined"))) void storeThroughNull() {
    // Both the pointer and what it points to are volatile, so the compiler can neither prove the
    // store dead nor fold it away; the write has to happen and fault with SIGSEGV.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1; // NOLINT(clang-analyzer-core.NullDereference): the fault this test needs
}

// Never set, but the compiler cannot know: no warning, and the recursion stays a recursion.
volatile bool g_stopRecursion = false;

int overflowStack(int depth) {
    // At 4096 bytes a frame, the stack runs out after a few thousand calls; volatile keeps the
    // array from being optimised out.
    volatile char frame[4096];
    frame[0] = char(depth);
    if (g_stopRecursion)
        return depth;
    // Adding frame[0] after the call keeps this from being a tail call, so every level keeps its
    // own frame until the overflow raises SIGSEGV.
    return overflowStack(depth + 1) + frame[0];
}

// One way to die: the name that becomes the test's suffix, the signal the parent expects the child
// to end with, and the function that kills it.
struct Crash {
    const char* name;
    int signal;
    void (*run)();
};

// Lets gtest print a failing parameter by its name instead of as raw bytes.
void PrintTo(const Crash& crash, std::ostream* os) {
    *os << crash.name;
}

// Each entry becomes one instance of CrashReporterCrashTest. The raise entries send their signal
// directly, while nullStore, abort and stackOverflow reach theirs through a real fault or a
// library call, which the reporter must handle the same way.
const Crash crashes[] = {
    {"raiseSIGSEGV", SIGSEGV,
     [] {
         std::raise(SIGSEGV);
     }},
    {"raiseSIGBUS", SIGBUS,
     [] {
         std::raise(SIGBUS);
     }},
    {"raiseSIGFPE", SIGFPE,
     [] {
         std::raise(SIGFPE);
     }},
    {"raiseSIGILL", SIGILL,
     [] {
         std::raise(SIGILL);
     }},
    {"raiseSIGABRT", SIGABRT,
     [] {
         std::raise(SIGABRT);
     }},
    {"nullStore", SIGSEGV, storeThroughNull},
    {"abort", SIGABRT,
     [] {
         std::abort();
     }},
    {"stackOverflow", SIGSEGV,
     [] {
         overflowStack(0);
     }},
};

// Covers only the signals used in crashes; any other yields an empty string, which no report line
// would match.
QString signalName(int signal) {
    switch (signal) {
    case SIGSEGV:
        return QStringLiteral("SIGSEGV");
    case SIGBUS:
        return QStringLiteral("SIGBUS");
    case SIGFPE:
        return QStringLiteral("SIGFPE");
    case SIGILL:
        return QStringLiteral("SIGILL");
    case SIGABRT:
        return QStringLiteral("SIGABRT");
    }
    return {};
}

// Each crash happens in a child process (the same test run again) with its cache home in the parent's
// scratch directory, where the parent then finds the report.
class CrashReporterTest : public ::testing::Test {
protected:
    // The scratch directory must exist before any child is started into it; the caller's
    // XDG_CACHE_HOME is kept so TearDown can put it back.
    void SetUp() override {
        ASSERT_TRUE(m_scratch.isValid());
        m_savedCacheHome = qgetenv("XDG_CACHE_HOME");
    }
    void TearDown() override {
        // Stops what the parent itself started in tests that call start, so the next test begins
        // with the reporter stopped.
        CrashReporter::stop();
        qputenv("XDG_CACHE_HOME", m_savedCacheHome);
    }

    // In the child: starts reporting into the parent's cache home and dies by `crash`.
    static void crashInChild(const QString& cacheHome, void (*crash)()) {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore); // dying must not leave a core file behind
        // Set before start, because the report directory is found under this cache home, which is
        // what reportDirectory() in the parent assumes.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome));
        CrashReporter::start(identifier);
        crash();
        // Reached only if the crash function returned; the child then exits normally and the
        // parent's exit checks fail as well.
        ADD_FAILURE() << "still alive after the crash";
    }

    // In the parent: runs the current test as a child that crashes into `cacheHome`.
    void runCrashingChild(const QString& cacheHome, int expectedSignal) {
        // Runs the current test again with cacheHome as its argument and its own scratch folder
        // under child.
        ChildProcess child(cacheHome, m_scratch.filePath(QStringLiteral("child")));
        ASSERT_TRUE(child.waitForFinished());
        // Kept for failure messages and for the tests that look for the report on standard error.
        m_childError = QString::fromUtf8(child.standardError());
        EXPECT_FALSE(child.exitedNormally()) << m_childError.toStdString();
        // For a child killed by a signal, exitCode is expected to give that signal's number.
        EXPECT_EQ(child.exitCode(), expectedSignal) << m_childError.toStdString();
    }

    QString cacheHome() const { return m_scratch.filePath(QStringLiteral("cache")); }
    // The folder the reporter is expected to write into: the program's folder and then crashes,
    // below the cache home.
    QString reportDirectory() const { return cacheHome() + QStringLiteral("/Trelling/crashes"); }
    QStringList reports(const QString& pattern) const {
        // Only plain files, sorted by name; a directory that does not exist gives an empty list.
        return QDir(reportDirectory()).entryList({pattern}, QDir::Files, QDir::Name);
    }

    QTemporaryDir m_scratch;
    QByteArray m_savedCacheHome;
    QString m_childError;
};

class CrashReporterCrashTest : public CrashReporterTest, public ::testing::WithParamInterface<Crash> {};

TEST_P(CrashReporterCrashTest, DiesByTheSignalAndLeavesAReport) {
    const Crash& crash = GetParam();
    // In the child run the argument is the parent's cache home and the test only crashes; the
    // parent run has no argument and goes on to check the result.
    if (const auto childCacheHome = ChildProcess::argument())
        return crashInChild(*childCacheHome, crash.run);

    // The report's time line must fall between these two readings, in whole seconds.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    runCrashingChild(cacheHome(), crash.signal);
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    const QStringList files = reports(QStringLiteral("*.crash"));
    // Exactly one report must appear for the one crash.
    ASSERT_EQ(files.size(), 1) << m_childError.toStdString();
    QFile file(reportDirectory() + u'/' + files.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString report = QString::fromUtf8(file.readAll());
    const QStringList lines = report.split(u'\n');
    EXPECT_EQ(lines.value(0), QStringLiteral("Trelling crash report"));
    EXPECT_TRUE(lines.contains(QStringLiteral("identifier: ") + identifier)) << report.toStdString();
    EXPECT_TRUE(
        lines.contains(QStringLiteral("signal: %1 (%2)").arg(signalName(crash.signal)).arg(crash.signal)))
        << report.toStdString();

    const QRegularExpressionMatch time =
        QRegularExpression(QStringLiteral("^time: (\\d+)$"), QRegularExpression::MultilineOption)
            .match(report);
    ASSERT_TRUE(time.hasMatch()) << report.toStdString();
    EXPECT_GE(time.captured(1).toLongLong(), before);
    EXPECT_LE(time.captured(1).toLongLong(), after);

    // Frames as backtrace_symbols_fd writes them: "binary(symbol+offset) [address]".
    const qsizetype backtrace = lines.indexOf(QStringLiteral("backtrace:"));
    ASSERT_GE(backtrace, 0) << report.toStdString();
    const QStringList frames =
        lines.mid(backtrace + 1).filter(QRegularExpression(QStringLiteral("\\[0x[0-9a-f]+\\]$")));
    EXPECT_GE(frames.size(), 3) << report.toStdString();
    // The child's standard error must also name the report's full path.
    EXPECT_TRUE(m_childError.contains(file.fileName())) << m_childError.toStdString();
}

// Test names end in the crash's name, e.g.
// Crashes/CrashReporterCrashTest.DiesByTheSignalAndLeavesAReport/abort.
INSTANTIATE_TEST_SUITE_P(Crashes, CrashReporterCrashTest, ::testing::ValuesIn(crashes),
                         [](const auto& instance) { return std::string(instance.param.name); });

TEST_F(CrashReporterTest, TheNextStartAnnouncesAReportOnceAndMarksItSent) {
    if (const auto childCacheHome = ChildProcess::argument())
        return crashInChild(*childCacheHome, [] { std::abort(); });

    // Leaves exactly one pending .crash report in the parent's cache home.
    runCrashingChild(cacheHome(), SIGABRT);
    const QStringList pending = reports(QStringLiteral("*.crash"));
    ASSERT_EQ(pending.size(), 1);
    // The name the report should have once a start has announced it: the same file with .sent
    // appended.
    const QString sent = reportDirectory() + u'/' + pending.first() + QStringLiteral(".sent");

    // The parent now starts the reporter itself on the same cache home, as the program's next run
    // would.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome()));
    LogCapture log;
    CrashReporter::start(identifier);
    CrashReporter::stop();
    // Exactly one log line: the announcement carrying the crash time and the renamed path.
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^Crash report from \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: (.*)$"))
                    .match(log.lines().first())
                    .captured(1) == sent)
        << log.lines().first().toStdString();
    // Only the .sent file remains, so the .crash was renamed rather than copied.
    EXPECT_EQ(reports(QStringLiteral("*")), QStringList{QFileInfo(sent).fileName()});

    log.clear();
    // A second start finds no .crash left and logs nothing.
    CrashReporter::start(identifier);
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u'\n').toStdString();
}

TEST_F(CrashReporterTest, WithoutAFolderForReportsTheReportGoesToStandardError) {
    if (const auto childCacheHome = ChildProcess::argument())
        return crashInChild(*childCacheHome, [] { std::raise(SIGSEGV); });

    // A file where the cache folder should be.
    const QString blocked = m_scratch.filePath(QStringLiteral("not-a-folder"));
    // A plain file standing where the cache home should be means no folder can be made beneath it,
    // so the reporter has to fall back to standard error.
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    runCrashingChild(blocked, SIGSEGV);
    // The report's own lines show up on the child's standard error.
    EXPECT_TRUE(m_childError.contains(QStringLiteral("signal: SIGSEGV (11)"))) << m_childError.toStdString();
    EXPECT_TRUE(m_childError.contains(QStringLiteral("backtrace:"))) << m_childError.toStdString();
}

TEST_F(CrashReporterTest, AStarterPutInPlaceTakesTheCall) {
    QStringList started;
    // The starter is handed the identifier in place of the real start, and it is cleared right
    // after so later tests get the real start again.
    CrashReporter::setStarter([&](const QString& id) { started << id; });
    CrashReporter::start(identifier);
    CrashReporter::setStarter({});
    EXPECT_EQ(started, QStringList{identifier});
    // The report directory stays absent, because the call went only to the starter.
    EXPECT_FALSE(QFileInfo::exists(CrashReporter::reportDirectory()));
}

} // namespace
