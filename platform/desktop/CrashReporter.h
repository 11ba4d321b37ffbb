#pragma once

#include <QString>

#include <functional>

// Crash reports. After start(), a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) leaves a
// report (signal, time, the application identifier, a backtrace) in reportDirectory(), and the process
// then still dies by that signal, so exit statuses and core dumps stay what they would have been.
// Reports are submitted at the next start: each is announced once on standard output and then kept
// with a ".sent" suffix.
class CrashReporter {
public:
    // Announces the reports earlier runs left, prepares the next one and installs the handlers. Call
    // early, on the main thread; a later call announces again and takes the new identifier. A stack
    // overflow is reported only on the thread that called this (the others have no spare stack).
    static void start(const QString& appIdentifier);
    // Puts the handlers that were there before start() back. For tests.
    static void stop();

    // Tests put a recorder in place of start(), which then installs and announces nothing; an empty
    // function gives the real one back.
    using Starter = std::function<void(const QString& appIdentifier)>;
    static void setStarter(Starter starter);

    // $XDG_CACHE_HOME/Trelling/crashes as the environment has it now.
    static QString reportDirectory();
};
