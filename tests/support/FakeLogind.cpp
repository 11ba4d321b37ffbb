/*
 * Hands out logind-style inhibitors as the write ends of pipes and keeps the read ends. Reading a
 * read end tells whether every copy of its write end has been closed. Counting closes the released
 * read ends once they are found, and the destructor closes the rest.
 */
#include "support/FakeLogind.h"

#include <QDBusMessage>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
const QString service = QStringLiteral("org.freedesktop.login1");
const QString path = QStringLiteral("/org/freedesktop/login1");
const QString interface = QStringLiteral("org.freedesktop.login1.Manager");

// At end of file once no write end is left anywhere.
bool isReleased(int readEnd) {
    char byte;
    const ssize_t got = ::read(readEnd, &byte, 1);
    // EAGAIN on the non-blocking pipe means a write end is still open, and any other error counts
    // as released too.
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR);
}
} // namespace

FakeLogind::FakeLogind(const QDBusConnection& connection, QObject* parent)
    : QObject(parent), m_connection(connection) {
    m_registered = m_connection.registerObject(path, this, QDBusConnection::ExportAllSlots) &&
                   m_connection.registerService(service);
}

FakeLogind::~FakeLogind() {
    m_connection.unregisterService(service);
    m_connection.unregisterObject(path);
    for (int fd : std::as_const(m_readEnds))
        if (fd >= 0)
            ::close(fd);
}

QDBusUnixFileDescriptor FakeLogind::Inhibit(const QString& what, const QString& who, const QString& why,
                                            const QString& mode) {
    // Recorded before the refusal check, so refused calls appear in inhibitCalls() too.
    m_inhibitCalls << QStringList{what, who, why, mode};
    if (m_refuse) {
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Permission denied"));
        return {};
    }
    int ends[2];
    // Non-blocking, so isReleased never waits on a pipe that is still held.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        sendErrorReply(QDBusError::Failed, QStringLiteral("no pipe"));
        return {};
    }
    m_readEnds << ends[0];
    // The answer carries a copy; ours goes now, so the caller's copies are the only ones left.
    QDBusUnixFileDescriptor writeEnd(ends[1]);
    ::close(ends[1]);
    return writeEnd;
}

int FakeLogind::releasedCount() {
    int released = 0;
    for (int& fd : m_readEnds) {
        if (fd >= 0 && isReleased(fd)) {
            ::close(fd);
            // Marked -1 so later counts include it without reading a closed descriptor.
            fd = -1;
        }
        released += fd < 0;
    }
    return released;
}

int FakeLogind::heldCount() {
    // Runs a release check first: three handed out with one released gives two.
    return int(m_readEnds.size()) - releasedCount();
}

void FakeLogind::prepareForSleep(bool start) {
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, QStringLiteral("PrepareForSleep"));
    signal << start;
    m_connection.send(signal);
}
