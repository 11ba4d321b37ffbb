#pragma once

#include <QtGlobal>

#include <functional>

// Hands work to the main thread's event loop from any thread, in the order posted.
//
// The queue is a std::mutex-guarded deque woken through an eventfd, rather than a queued Qt call:
// every hand-over between threads is then visible to ThreadSanitizer, whose view of the
// synchronisation inside the (uninstrumented) Qt libraries is blind.
class MainThread {
public:
    // Must have been called once on the main thread, with the application object alive, before
    // post() is used from another thread. Calling it again does nothing.
    static void initialize();

    // Runs `task` on the main thread. Safe from any thread; tasks posted after the application object
    // is gone are dropped.
    static void post(std::function<void()> task);

    static bool isMainThread();

    // Called first thing in a function that must only run on the main thread: a Debug build stops
    // there, naming the function and the place of the call, when it is called from any other thread.
    // Release builds compile it out. (The builtins rather than std::source_location, which the
    // clang-tidy of Debian 12 cannot parse with GCC 12's library.)
    static void assertCurrent(const char* function = __builtin_FUNCTION(),
                              const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
#ifdef QT_NO_DEBUG
        Q_UNUSED(function);
        Q_UNUSED(file);
        Q_UNUSED(line);
#else
        if (!isMainThread())
            qt_assert_x(function, "called off the main thread", file, line);
#endif
    }
};
