#pragma once

#include <chrono>

// For a client that waits for the instance to start: an inotify watch on the channel's directory,
// set before the client looks, so an instance that starts in between is not missed. Blocking; needs
// no event loop.
class InstanceWatch {
public:
    // How long wait() sleeps when no watch could be set, and at most when one is (a safety net for a
    // directory replaced under the watch).
    static constexpr std::chrono::seconds retryInterval{5};
    static constexpr std::chrono::seconds safetyInterval{60};

    InstanceWatch();
    ~InstanceWatch();
    InstanceWatch(const InstanceWatch&) = delete;
    InstanceWatch& operator=(const InstanceWatch&) = delete;

    // Returns once the instance's socket appears in the directory, or the interval has passed; the
    // caller then looks again.
    void wait();

private:
    void watch();

    int m_fd = -1;
    int m_watch = -1;
};
