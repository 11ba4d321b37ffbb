/*
 * Blocks a client until the instance's socket appears. The constructor opens a non-blocking,
 * close-on-exec inotify descriptor and tries to watch the channel directory. wait() retries that
 * watch, sleeps retryInterval when none could be set, and otherwise polls up to safetyInterval,
 * reading batches of events until the socket's name is created or moved in, or the directory
 * itself goes.
 */
#include "platform/instance/InstanceWatch.h"

#include "platform/instance/InstanceChannel.h"

#include <QFile>

#include <array>
#include <cstring>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

InstanceWatch::InstanceWatch() : m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    watch();
}

InstanceWatch::~InstanceWatch() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void InstanceWatch::watch() {
    // Nothing is done when inotify could not be opened or a watch is already set. When the
    // directory is unknown, the next wait() tries again.
    if (m_fd < 0 || m_watch >= 0)
        return;
    const auto directory = InstanceChannel::directory();
    if (!directory)
        return;
    // The server binds its socket elsewhere and moves it in, or makes it in place.
    m_watch = ::inotify_add_watch(m_fd, QFile::encodeName(*directory).constData(),
                                  IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
}

void InstanceWatch::wait() {
    watch();
    if (m_watch < 0) {
        ::sleep(unsigned(retryInterval.count()));
        return;
    }
    const QByteArray socketName = QFile::encodeName(InstanceChannel::socketName());
    pollfd descriptor{m_fd, POLLIN, 0};
    const int safetyMs = int(std::chrono::milliseconds(safetyInterval).count());
    // poll() gives 0 on a timeout and -1 on an error; both end the loop and return, so the caller
    // looks again.
    while (::poll(&descriptor, 1, safetyMs) > 0) {
        alignas(inotify_event) std::array<char, 4096> buffer{};
        const ssize_t length = ::read(m_fd, buffer.data(), buffer.size());
        bool appeared = false;
        // Each record is a fixed header followed by event.len bytes of NUL-padded name. The header
        // is copied out because a record inside the buffer need not be aligned for it.
        for (ssize_t offset = 0; length > 0 && offset < length;) {
            inotify_event event{};
            std::memcpy(&event, buffer.data() + offset, sizeof event);
            const char* name = buffer.data() + offset + sizeof(inotify_event);
            // Clearing m_watch makes the next wait() call watch() again, which sets a watch on
            // whatever directory now has the path.
            if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                // The directory went: watch the one that takes its place next time.
                ::inotify_rm_watch(m_fd, m_watch);
                m_watch = -1;
                appeared = true;
            } else if (event.len > 0 && socketName == QByteArray(name)) {
                appeared = true;
            }
            offset += ssize_t(sizeof(inotify_event) + event.len);
        }
        if (appeared)
            return;
    }
}
