#include "platform/instance/InstanceChannel.h"

#include "platform/Log.h"
#include "platform/instance/InstanceFrame.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QString offLine(const QString& reason) {
    return QStringLiteral("instance channel off: ") + reason;
}

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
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

// A write lock on the whole file, owned by the open file description: released when the process
// ends, however it ends, and never confused with a lock of another descriptor of this process.
struct flock wholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

// Whether some process holds the lock, asked without taking it (so asking never makes a starting
// instance think another one runs).
bool lockHeld(const QString& lockPath) {
    const int fd =
        ::open(QFile::encodeName(lockPath).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct flock probe = wholeFile(F_WRLCK);
    const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

// Takes away what is in the way of a lock file at `path`: a file that cannot be opened, a symbolic
// link, a directory or anything else that is not a plain file. The directory is private to this
// user, so whatever is there was left by this user's own processes.
bool clearLockPath(const QByteArray& path) {
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0)
        return errno == ENOENT;
    if (S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
        (status.st_mode & S_IRWXU) != (S_IRUSR | S_IWUSR))
        return ::chmod(path.constData(), S_IRUSR | S_IWUSR) == 0;
    if (S_ISDIR(status.st_mode))
        return ::rmdir(path.constData()) == 0;
    return ::unlink(path.constData()) == 0;
}

enum class LockResult { taken, held, failed };

// Opens (making it if needed) and locks the file at `path`; `fd` is the locked descriptor.
LockResult takeLock(const QString& path, int& fd, QString& problem) {
    const QByteArray native = QFile::encodeName(path);
    for (int attempt = 0; attempt < 4; ++attempt) {
        fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                    0600);
        if (fd < 0) {
            const int error = errno;
            if ((error == EACCES || error == EPERM || error == ELOOP || error == EISDIR || error == ENXIO) &&
                clearLockPath(native))
                continue;
            problem = QStringLiteral("cannot open %1: %2").arg(path, errorText(error));
            return LockResult::failed;
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            if (clearLockPath(native))
                continue;
            problem = QStringLiteral("%1 is not a file").arg(path);
            return LockResult::failed;
        }
        struct flock lock = wholeFile(F_WRLCK);
        if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
            const int error = errno;
            ::close(fd);
            fd = -1;
            if (error == EAGAIN || error == EACCES)
                return LockResult::held;
            problem = QStringLiteral("cannot lock %1: %2").arg(path, errorText(error));
            return LockResult::failed;
        }
        // An instance that just ended removed the file it held; the lock must be on the file that
        // is there now, or a third start could lock a new one beside us.
        struct stat current {};
        if (::stat(native.constData(), &current) != 0 || current.st_ino != opened.st_ino ||
            current.st_dev != opened.st_dev) {
            ::close(fd);
            fd = -1;
            continue;
        }
        // For people looking: which process holds it. Nothing reads it back.
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        if (::ftruncate(fd, 0) == 0 && ::write(fd, pid.constData(), size_t(pid.size())) < 0) {
            // Only informative.
        }
        return LockResult::taken;
    }
    problem = QStringLiteral("cannot take the lock %1: it keeps changing").arg(path);
    return LockResult::failed;
}

int remainingMs(const QDeadlineTimer& deadline) {
    return int(qMin<qint64>(deadline.remainingTime(), std::numeric_limits<int>::max()));
}

// Why `path` cannot hold the lock and the socket, after making it if it is missing; empty when it can.
QString unusableBecause(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("cannot create %1: %2").arg(path, errorText(errno));
    // lstat: a symbolic link is refused, whoever it points to.
    struct stat status {};
    if (::lstat(native.constData(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid() || (status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return QStringLiteral("%1 is not a directory private to this user").arg(path);
    if (::access(native.constData(), R_OK | W_OK | X_OK) != 0)
        return QStringLiteral("cannot write in %1: %2").arg(path, errorText(errno));
    const QString socketPath = path + QLatin1Char('/') + InstanceChannel::socketName();
    if (!fitsSocketAddress(socketPath))
        return QStringLiteral("socket path too long: %1").arg(socketPath);
    return {};
}

} // namespace

InstanceChannel::InstanceChannel(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {
    connect(&m_server, &QLocalServer::newConnection, this, &InstanceChannel::acceptPending);
}

InstanceChannel::~InstanceChannel() {
    // close() removes the socket file; the lock file goes while still locked, so a new instance
    // never finds our socket once it holds the lock.
    m_server.close();
    if (m_lockFd >= 0) {
        ::unlink(QFile::encodeName(m_lockPath).constData());
        ::close(m_lockFd);
    }
}

void InstanceChannel::answerBeforeEnding(const InstanceReply& reply, std::chrono::milliseconds bound) {
    for (InstanceConnection* connection : findChildren<InstanceConnection*>(Qt::FindDirectChildrenOnly))
        connection->answerBeforeEnding(reply, bound);
}

void InstanceChannel::setHandler(Handler handler) {
    m_handler = std::move(handler);
}

void InstanceChannel::setLaterHandler(LaterHandler handler) {
    m_later = std::move(handler);
}

void InstanceChannel::setFollower(Follower follower) {
    m_follower = std::move(follower);
}

std::optional<QString> InstanceChannel::directory(QString* problem) {
    QStringList candidates;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime))
        candidates << QDir::cleanPath(runtime) + QStringLiteral("/trelling");
    candidates << QDir::tempPath() + QStringLiteral("/trelling-%1").arg(::geteuid());
    QStringList reasons;
    for (const QString& candidate : candidates) {
        const QString reason = unusableBecause(candidate);
        if (reason.isEmpty())
            return candidate;
        Log::line(QStringLiteral("instance channel: ") + reason);
        reasons << reason;
    }
    if (problem)
        *problem = reasons.join(QStringLiteral("; "));
    return std::nullopt;
}

bool InstanceChannel::isRunning() {
    const auto dir = directory();
    return dir && lockHeld(*dir + QLatin1Char('/') + lockName());
}

InstanceChannel::Role InstanceChannel::claim() {
    if (m_claimed)
        return m_role;
    m_claimed = true;
    const auto dir = directory(&m_problem);
    if (!dir)
        return m_role = Role::unavailable;
    const QString lockPath = *dir + QLatin1Char('/') + lockName();
    int fd = -1;
    switch (takeLock(lockPath, fd, m_problem)) {
    case LockResult::held:
        return m_role = Role::secondary;
    case LockResult::failed:
        Log::line(offLine(m_problem));
        return m_role = Role::unavailable;
    case LockResult::taken:
        break;
    }
    m_lockFd = fd;
    m_lockPath = lockPath;
    m_socketPath = *dir + QLatin1Char('/') + socketName();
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
        m_problem = QStringLiteral("cannot listen on %1: %2").arg(m_socketPath, m_server.errorString());
        Log::line(offLine(m_problem));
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
            [this](const InstanceRequest& request) { return answer(request); },
            [this](const InstanceRequest& request, const InstanceResponder& responder) {
                return m_later && m_later(request, responder);
            },
            this);
        connection->setFollower([this](const InstanceRequest& request, InstanceConnection& follower) {
            if (!m_follower || m_followers >= maxFollowers)
                return false;
            // Counted first: the follower may push, and a push may drop the connection.
            --m_openConnections;
            ++m_followers;
            if (m_follower(request, follower))
                return true;
            ++m_openConnections;
            --m_followers;
            return false;
        });
        connect(connection, &InstanceConnection::finished, this, [this, connection] {
            if (connection->following())
                --m_followers;
            else
                --m_openConnections;
        });
    }
}

InstanceReply InstanceChannel::answer(const InstanceRequest& request) {
    // Answered once, the follower would read the close as the instance quitting.
    if (request.follow && m_followers >= maxFollowers)
        return {QStringLiteral("trelling: the running instance follows %1 status lines already.\n")
                    .arg(maxFollowers),
                1};
    if (!m_handler || request.follow)
        return {QStringLiteral("Trelling is starting; try again.\n"), 1};
    return m_handler(request);
}

std::unique_ptr<QLocalSocket> InstanceChannel::hand(const InstanceRequest& request,
                                                    std::chrono::milliseconds timeout, Delivery& delivery) {
    using Outcome = Delivery::Outcome;
    // Said here rather than found out as a dropped connection, which would read as no answer.
    if (request.arguments.size() > InstanceRequest::maxArguments) {
        delivery.outcome = Outcome::refused;
        delivery.problem = QStringLiteral("too many arguments (%1; at most %2 at a time)")
                               .arg(request.arguments.size())
                               .arg(InstanceRequest::maxArguments);
        return nullptr;
    }
    const QByteArray body = request.toJson();
    if (quint32(body.size()) > maxRequestSize) {
        delivery.outcome = Outcome::refused;
        delivery.problem = QStringLiteral("the request is too large (%1 bytes; at most %2)")
                               .arg(body.size())
                               .arg(maxRequestSize);
        return nullptr;
    }
    QString problem;
    const auto dir = directory(&problem);
    if (!dir) {
        delivery.outcome = Outcome::unreachable;
        delivery.problem = problem;
        return nullptr;
    }
    const QString socketPath = *dir + QLatin1Char('/') + socketName();
    const QString lockPath = *dir + QLatin1Char('/') + lockName();
    const QDeadlineTimer deadline(timeout);

    auto socket = std::make_unique<QLocalSocket>();
    for (;;) {
        socket->connectToServer(socketPath);
        if (socket->waitForConnected(remainingMs(deadline)))
            break;
        socket->abort();
        // The instance may hold the lock and not listen yet: it is launching.
        if (!lockHeld(lockPath)) {
            delivery.outcome = Outcome::notRunning;
            return nullptr;
        }
        if (deadline.hasExpired()) {
            delivery.outcome = Outcome::noAnswer;
            delivery.problem = QStringLiteral("it does not take requests");
            return nullptr;
        }
        QThread::msleep(ulong(qMin(50, remainingMs(deadline))));
    }
    delivery.outcome = Outcome::noAnswer;
    // The directory is ours alone, so this is ours too; checked all the same.
    const auto uid = peerUid(socket->socketDescriptor());
    if (!uid || *uid != ::geteuid()) {
        delivery.problem = QStringLiteral("its socket belongs to someone else");
        return nullptr;
    }

    socket->write(InstanceFrame::encode(body));
    while (socket->bytesToWrite() > 0) {
        if (!socket->waitForBytesWritten(remainingMs(deadline))) {
            delivery.problem = QStringLiteral("it did not take the request");
            return nullptr;
        }
    }
    return socket;
}

InstanceChannel::Delivery InstanceChannel::deliver(const InstanceRequest& request,
                                                   std::chrono::milliseconds timeout,
                                                   std::chrono::milliseconds replyTimeout,
                                                   const ProgressLine& progress) {
    Delivery delivery;
    InstanceRequest asked = request;
    asked.progress = bool(progress);
    const std::unique_ptr<QLocalSocket> socket = hand(asked, timeout, delivery);
    if (!socket)
        return delivery;

    // The instance has the request; from here on it is doing the work.
    QDeadlineTimer replyDeadline(replyTimeout);
    // Bytes read past the frame at hand: the start of the next one.
    QByteArray unread;
    for (;;) {
        InstanceFrame frame(maxReplySize);
        frame.append(unread);
        while (frame.state() == InstanceFrame::State::Incomplete) {
            if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(remainingMs(replyDeadline))) {
                delivery.problem =
                    replyDeadline.hasExpired()
                        ? QStringLiteral("no answer within %1 s")
                              .arg(std::chrono::duration_cast<std::chrono::seconds>(replyTimeout).count())
                        : QStringLiteral("it closed the connection without an answer");
                return delivery;
            }
            const QByteArray bytes = socket->readAll();
            unread += bytes;
            frame.append(bytes);
        }
        if (frame.state() != InstanceFrame::State::Complete)
            break;
        unread.remove(0, InstanceFrame::prefixSize + frame.declaredLength());
        if (progress) {
            if (const auto line = InstanceReply::progressFromJson(frame.payload())) {
                progress(*line);
                replyDeadline = QDeadlineTimer(replyTimeout);
                continue;
            }
        }
        delivery.reply = InstanceReply::fromJson(frame.payload());
        break;
    }
    if (!delivery.reply) {
        delivery.problem = QStringLiteral("its answer was malformed");
        return delivery;
    }
    delivery.outcome = Delivery::Outcome::answered;
    return delivery;
}

InstanceChannel::Delivery InstanceChannel::follow(const InstanceRequest& request,
                                                  const std::function<void(const InstanceReply&)>& onReply,
                                                  std::chrono::milliseconds timeout) {
    Delivery delivery;
    const std::unique_ptr<QLocalSocket> socket = hand(request, timeout, delivery);
    if (!socket)
        return delivery;
    QByteArray pending;
    // Waits in the kernel for the next change: nothing runs between two of them.
    while (socket->waitForReadyRead(-1) || socket->bytesAvailable() > 0) {
        pending += socket->readAll();
        // Several replies may come in one read, and one may come in several.
        for (;;) {
            InstanceFrame frame(maxReplySize);
            const InstanceFrame::State state = frame.append(pending);
            if (state == InstanceFrame::State::Incomplete)
                break;
            std::optional<InstanceReply> reply;
            if (state == InstanceFrame::State::Complete)
                reply = InstanceReply::fromJson(frame.payload());
            if (!reply) {
                delivery.outcome = Delivery::Outcome::noAnswer;
                delivery.problem = QStringLiteral("its answer was malformed");
                return delivery;
            }
            pending.remove(0, InstanceFrame::prefixSize + frame.declaredLength());
            delivery.outcome = Delivery::Outcome::answered;
            delivery.reply = reply;
            onReply(*reply);
        }
        if (socket->state() != QLocalSocket::ConnectedState && socket->bytesAvailable() == 0)
            break;
    }
    if (delivery.outcome != Delivery::Outcome::answered)
        delivery.problem = QStringLiteral("it closed the connection without an answer");
    return delivery;
}

std::optional<InstanceReply> InstanceChannel::send(const InstanceRequest& request,
                                                   std::chrono::milliseconds timeout) {
    return deliver(request, timeout).reply;
}

QString InstanceChannel::describe(const Delivery& delivery) {
    using Outcome = Delivery::Outcome;
    switch (delivery.outcome) {
    case Outcome::answered:
        return {};
    case Outcome::notRunning:
        return QStringLiteral("Trelling is not running.\n");
    case Outcome::noAnswer:
        return QStringLiteral("trelling: the running instance did not answer: %1\n").arg(delivery.problem);
    case Outcome::refused:
        return QStringLiteral("trelling: not sent to the running instance: %1\n").arg(delivery.problem);
    case Outcome::unreachable:
        return QStringLiteral("trelling: cannot reach the running instance: %1\n").arg(delivery.problem);
    }
    return {};
}
