#include "platform/instance/InstanceChannel.h"

#include "platform/Log.h"
#include "platform/instance/InstanceFrame.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <limits>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QString offLine(const QString& reason) {
    return QStringLiteral("instance channel off: ") + reason;
}

// The user id of the process at the other end of a connected local socket.
std::optional<uid_t> peerUid(qintptr descriptor) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return credentials.uid;
}

bool fitsSocketAddress(const QString& path) {
    return size_t(QFile::encodeName(path).size()) < sizeof(sockaddr_un::sun_path);
}

// Whether the process named in the lock file is still there: then it is starting or listening.
bool lockHolderAlive(const QString& lockPath) {
    qint64 pid = 0;
    if (!QLockFile(lockPath).getLockInfo(&pid, nullptr, nullptr) || pid <= 0)
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

int remainingMs(const QDeadlineTimer& deadline) {
    return int(qMin<qint64>(deadline.remainingTime(), std::numeric_limits<int>::max()));
}

} // namespace

InstanceChannel::InstanceChannel(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {
    connect(&m_server, &QLocalServer::newConnection, this, &InstanceChannel::acceptPending);
}

InstanceChannel::~InstanceChannel() {
    // close() removes the socket file; the lock goes after it, so a new instance never finds our
    // socket once it holds the lock.
    m_server.close();
    m_lock.reset();
}

void InstanceChannel::setHandler(Handler handler) {
    m_handler = std::move(handler);
}

std::optional<QString> InstanceChannel::directory() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString path = QDir::isAbsolutePath(runtime)
                             ? QDir::cleanPath(runtime) + QStringLiteral("/trelling")
                             : QDir::tempPath() + QStringLiteral("/trelling-%1").arg(::geteuid());
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        Log::line(offLine(
            QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)))));
        return std::nullopt;
    }
    // lstat: a symbolic link is refused, whoever it points to.
    struct stat status {};
    if (::lstat(native.constData(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid() || (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        Log::line(offLine(QStringLiteral("%1 is not a directory private to this user").arg(path)));
        return std::nullopt;
    }
    return path;
}

InstanceChannel::Role InstanceChannel::claim() {
    if (m_claimed)
        return m_role;
    m_claimed = true;
    const auto dir = directory();
    if (!dir)
        return m_role = Role::standalone;
    const QString socketPath = *dir + QLatin1Char('/') + socketName();
    if (!fitsSocketAddress(socketPath)) {
        Log::line(offLine(QStringLiteral("socket path too long: %1").arg(socketPath)));
        return m_role = Role::standalone;
    }

    auto lock = std::make_unique<QLockFile>(*dir + QLatin1Char('/') + lockName());
    // Held for the life of the process: never stale by age, only when its holder is gone.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        if (lock->error() == QLockFile::LockFailedError)
            return m_role = Role::secondary;
        Log::line(offLine(QStringLiteral("cannot take the lock in %1").arg(*dir)));
        return m_role = Role::standalone;
    }
    m_lock = std::move(lock);
    m_socketPath = socketPath;
    return m_role = Role::instance;
}

bool InstanceChannel::listen() {
    if (m_role != Role::instance)
        return false;
    if (m_server.isListening())
        return true;
    // A socket left by a crashed instance would be in the way; holding the lock, it is ours.
    QLocalServer::removeServer(m_socketPath);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(m_socketPath)) {
        // The lock stays held: a second start then finds an instance that does not answer rather
        // than becoming a second instance.
        Log::line(
            offLine(QStringLiteral("cannot listen on %1: %2").arg(m_socketPath, m_server.errorString())));
        m_role = Role::standalone;
        return false;
    }
    QFile::setPermissions(m_socketPath, QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

InstanceChannel::Role InstanceChannel::start() {
    if (claim() == Role::instance)
        listen();
    return m_role;
}

void InstanceChannel::acceptPending() {
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        const auto uid = peerUid(socket->socketDescriptor());
        QString refusal;
        if (!uid)
            refusal = QStringLiteral("refused a connection whose peer is unknown");
        else if (*uid != ::geteuid())
            refusal = QStringLiteral("refused a connection from uid %1").arg(*uid);
        else if (m_openConnections >= maxConnections)
            refusal = QStringLiteral("refused a connection: %1 already open").arg(maxConnections);
        if (!refusal.isEmpty()) {
            Log::line(QStringLiteral("instance channel: ") + refusal);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_openConnections;
        auto* connection = new InstanceConnection(
            socket, m_clock, connectionDeadline, maxRequestSize,
            [this](const InstanceRequest& request) { return answer(request); }, this);
        connect(connection, &InstanceConnection::finished, this, [this] { --m_openConnections; });
    }
}

InstanceReply InstanceChannel::answer(const InstanceRequest& request) {
    if (!m_handler)
        return {QStringLiteral("Trelling is starting; try again.\n"), 1};
    return m_handler(request);
}

std::optional<InstanceReply> InstanceChannel::send(const InstanceRequest& request,
                                                   std::chrono::milliseconds timeout) {
    const auto dir = directory();
    if (!dir)
        return std::nullopt;
    const QString socketPath = *dir + QLatin1Char('/') + socketName();
    const QString lockPath = *dir + QLatin1Char('/') + lockName();
    const QDeadlineTimer deadline(timeout);

    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(remainingMs(deadline)))
            break;
        socket.abort();
        // The instance may hold the lock and not listen yet: it is launching.
        if (deadline.hasExpired() || !lockHolderAlive(lockPath))
            return std::nullopt;
        QThread::msleep(ulong(qMin(50, remainingMs(deadline))));
    }
    // The directory is ours alone, so this is ours too; checked all the same.
    const auto uid = peerUid(socket.socketDescriptor());
    if (!uid || *uid != ::geteuid())
        return std::nullopt;

    socket.write(InstanceFrame::encode(request.toJson()));
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(remainingMs(deadline)))
            return std::nullopt;

    InstanceFrame frame(maxReplySize);
    while (frame.state() == InstanceFrame::State::Incomplete) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(remainingMs(deadline)))
            return std::nullopt;
        frame.append(socket.readAll());
    }
    if (frame.state() != InstanceFrame::State::Complete)
        return std::nullopt;
    return InstanceReply::fromJson(frame.payload());
}
