/*
 * Writes a crash report when a fatal signal arrives, and announces the reports of earlier runs at
 * the next start. start() renames and logs pending .crash files, copies the report prefix and the
 * identifier into fixed buffers, and installs one handler on an alternate stack. The first thread
 * that crashes claims g_reportingThread and writes its report through SignalSafeText. The handler
 * then resets the signal to its default and raises it again.
 */
#include "platform/desktop/CrashReporter.h"

#include "platform/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

struct FatalSignal {
    int number;
    const char* name;
};
constexpr FatalSignal fatalSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"}, {SIGILL, "SIGILL"}, {SIGABRT, "SIGABRT"}};
constexpr int fatalSignalCount = int(std::size(fatalSignals));

constexpr int maxFrames = 64;
const QString pendingSuffix = QStringLiteral(".crash");
const QString sentSuffix = QStringLiteral(".sent");

// Everything the handler needs is made ready here beforehand: it may not allocate, lock or format.
char g_reportPrefix[PATH_MAX]; // "<dir>/crash-"; empty: the report goes to standard error
char g_identifier[128];
bool g_installed = false;
// Indexed like fatalSignals; install() fills it and stop() puts its entries back.
struct sigaction g_previousActions[fatalSignalCount];
stack_t g_previousStack;
// Owns the memory handed to sigaltstack, so stop() frees it only after g_previousStack is back in
// place.
std::unique_ptr<char[]> g_alternateStack;
// The thread writing a report; others that crash meanwhile wait for it to end the process.
std::atomic<pid_t> g_reportingThread{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

// A function-local static, built on first use; it stays empty until setStarter() is given a
// function.
CrashReporter::Starter& replacementStarter() {
    static CrashReporter::Starter starter;
    return starter;
}

// Text put together on the stack, with only async-signal-safe work.
class SignalSafeText {
public:
    // Copies until one byte short of full and then stops without notice, so the text always ends
    // in a NUL and overlong input is cut.
    void add(const char* text) {
        while (*text && m_size < sizeof(m_data) - 1)
            m_data[m_size++] = *text++;
        m_data[m_size] = '\0';
    }
    // Digits come out least significant first: 305 gives '5','0','3', and addReversed turns that
    // back into "305". The do-while makes zero yield "0".
    void addDecimal(unsigned long long value) {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = char('0' + value % 10);
            value /= 10;
        } while (value != 0);
        addReversed(digits, count);
    }
    void addHex(unsigned long long value) {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value % 16];
            value /= 16;
        } while (value != 0);
        add("0x");
        addReversed(digits, count);
    }
    const char* text() const { return m_data; }
    // write may take less than it is asked, so the loop advances past what was written. An
    // interrupted call is retried, and any other failure or a zero write ends the loop quietly.
    void writeTo(int fd) const {
        const char* data = m_data;
        size_t left = m_size;
        while (left > 0) {
            const ssize_t written = ::write(fd, data, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return;
            data += written;
            left -= size_t(written);
        }
    }

private:
    void addReversed(const char* digits, int count) {
        char text[2] = {0, 0};
        while (count > 0) {
            text[0] = digits[--count];
            add(text);
        }
    }

    char m_data[PATH_MAX + 256];
    size_t m_size = 0;
};

const char* nameOf(int signal) {
    for (const FatalSignal& fatal : fatalSignals)
        if (fatal.number == signal)
            return fatal.name;
    return "signal";
}

// The file is named from the prefix, the time in seconds and the process id, e.g.
// <dir>/crash-100-42.crash. O_EXCL refuses an existing file, and a failed open sends the report to
// standard error.
void writeReport(int signal, const siginfo_t* info) {
    const time_t now = ::time(nullptr);
    SignalSafeText path;
    int fd = -1;
    if (g_reportPrefix[0] != '\0') {
        path.add(g_reportPrefix);
        path.addDecimal(static_cast<unsigned long long>(now));
        path.add("-");
        path.addDecimal(static_cast<unsigned long long>(::getpid()));
        path.add(".crash");
        fd = ::open(path.text(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    const int out = fd >= 0 ? fd : STDERR_FILENO;

    SignalSafeText header;
    header.add("Trelling crash report\nidentifier: ");
    header.add(g_identifier);
    header.add("\nsignal: ");
    header.add(nameOf(signal));
    header.add(" (");
    header.addDecimal(static_cast<unsigned long long>(signal));
    header.add(")\ntime: ");
    header.addDecimal(static_cast<unsigned long long>(now));
    header.add("\nprocess: ");
    header.addDecimal(static_cast<unsigned long long>(::getpid()));
    header.add("\nthread: ");
    header.addDecimal(static_cast<unsigned long long>(::gettid()));
    if (info && info->si_code > 0) { // a fault the kernel raised, not a signal sent
        header.add("\naddress: ");
        header.addHex(reinterpret_cast<uintptr_t>(info->si_addr));
    }
    header.add("\nbacktrace:\n");
    header.writeTo(out);
    void* frames[maxFrames];
    const int frameCount = ::backtrace(frames, maxFrames);
    ::backtrace_symbols_fd(frames, frameCount, out);

    // The notice is written only when a report file was written; otherwise the report itself
    // already went to standard error.
    if (fd >= 0) {
        ::close(fd);
        SignalSafeText notice;
        notice.add("Trelling crashed with ");
        notice.add(nameOf(signal));
        notice.add("; report in ");
        notice.add(path.text());
        notice.add("\n");
        notice.writeTo(STDERR_FILENO);
    }
}

[[noreturn]] void waitForTheEnd() {
    for (;;)
        ::pause();
}

// The compare-exchange stores this thread only when no thread has claimed the report yet. On
// failure it loads the current owner, which tells another thread's report apart from this thread
// crashing inside its own.
void onFatalSignal(int signal, siginfo_t* info, void*) {
    const pid_t thread = ::gettid();
    pid_t reporting = 0;
    if (g_reportingThread.compare_exchange_strong(reporting, thread))
        writeReport(signal, info);
    else if (reporting != thread)
        waitForTheEnd();
    // else: the report itself crashed; give up on it.

    // Die by the signal as if nobody had caught it. The signal is blocked in here, so it arrives
    // with the default action when the handler returns; a fault would recur anyway.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signal, &defaultAction, nullptr);
    ::raise(signal);
}

// The prefix is cleared first, so every early return leaves reports going to standard error.
void prepareReportPath(const QString& directory) {
    g_reportPrefix[0] = '\0';
    if (!QDir().mkpath(directory)) {
        Log::line(QStringLiteral("Crash reports cannot be kept: no folder %1").arg(directory));
        return;
    }
    const QByteArray prefix = QFile::encodeName(directory + QStringLiteral("/crash-"));
    // Room for the time, the process id and the suffix.
    if (prefix.size() + 48 >= PATH_MAX) {
        Log::line(QStringLiteral("Crash reports cannot be kept: path too long: %1").arg(directory));
        return;
    }
    std::memcpy(g_reportPrefix, prefix.constData(), size_t(prefix.size()) + 1);
}

void install() {
    // The first backtrace() loads the unwinder, which allocates: do that now, not in the handler.
    void* frame[1];
    ::backtrace(frame, 1);

    // A stack overflow leaves no stack to run the handler on.
    const size_t stackSize = std::max<size_t>(size_t{64} * 1024, size_t(SIGSTKSZ) * 4);
    g_alternateStack = std::make_unique<char[]>(stackSize);
    stack_t stack{};
    stack.ss_sp = g_alternateStack.get();
    stack.ss_size = stackSize;
    ::sigaltstack(&stack, &g_previousStack);

    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    // SA_SIGINFO passes the siginfo_t that the fault address is read from. SA_ONSTACK runs the
    // handler on the stack set up above, which holds only for the calling thread.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < fatalSignalCount; ++i)
        ::sigaction(fatalSignals[i].number, &action, &g_previousActions[i]);
    // start() checks this flag, so a second start() never records its own handler as the previous
    // action.
    g_installed = true;
}

// The time written in a report, else when the file was written.
QDateTime crashTime(const QString& path) {
    // Looks for the "time: " line that writeReport puts in the header and parses the seconds after
    // it; a missing or unparsable line falls back to the file's modification time.
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        while (!file.atEnd()) {
            const QByteArray line = file.readLine(256).trimmed();
            if (line.startsWith("time: ")) {
                bool ok = false;
                const qint64 seconds = line.mid(6).toLongLong(&ok);
                if (ok)
                    return QDateTime::fromSecsSinceEpoch(seconds);
            }
        }
    }
    return QFileInfo(path).lastModified();
}

// What a submission is here: the user is told once, and the report is kept as sent.
void submitPendingReports(const QString& directory) {
    const QStringList pending =
        QDir(directory).entryList({QStringLiteral("*") + pendingSuffix}, QDir::Files, QDir::Name);
    for (const QString& name : pending) {
        const QString path = directory + u'/' + name;
        const QString sent = path + sentSuffix;
        const QString when = crashTime(path).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // QFile::rename does not overwrite, so a stale .sent file of the same name is removed
        // first. If the rename still fails, the report keeps its .crash name and is announced
        // again at the next start.
        QFile::remove(sent);
        const bool marked = QFile::rename(path, sent);
        Log::line(QStringLiteral("Crash report from %1: %2").arg(when, marked ? sent : path));
    }
}

} // namespace

void CrashReporter::start(const QString& appIdentifier) {
    if (replacementStarter()) {
        replacementStarter()(appIdentifier);
        return;
    }
    // Reports are announced before the path is prepared, and a directory that does not exist yet
    // simply lists nothing.
    const QString directory = reportDirectory();
    submitPendingReports(directory);
    prepareReportPath(directory);
    // Cut to 127 bytes so that the copy below, with its NUL, fits g_identifier.
    const QByteArray identifier = appIdentifier.toUtf8().left(int(sizeof(g_identifier)) - 1);
    std::memcpy(g_identifier, identifier.constData(), size_t(identifier.size()) + 1);
    if (!g_installed)
        install();
}

void CrashReporter::stop() {
    if (!g_installed)
        return;
    // Restores every signal's action, then the previous alternate stack, and only then frees the
    // buffer the handler may have run on.
    for (int i = 0; i < fatalSignalCount; ++i)
        ::sigaction(fatalSignals[i].number, &g_previousActions[i], nullptr);
    ::sigaltstack(&g_previousStack, nullptr);
    g_alternateStack.reset();
    g_installed = false;
}

void CrashReporter::setStarter(Starter starter) {
    replacementStarter() = std::move(starter);
}

QString CrashReporter::reportDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Trelling/crashes");
}
