#pragma once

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
};
