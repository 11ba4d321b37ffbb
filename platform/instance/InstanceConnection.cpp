#include "platform/instance/InstanceConnection.h"

#include "platform/Clock.h"
#include "platform/Log.h"

#include <QLocalSocket>
#include <QPointer>

InstanceConnection::InstanceConnection(QLocalSocket* socket, Clock& clock, std::chrono::milliseconds deadline,
                                       quint32 messageLimit, Handler handler, LaterHandler later,
                                       QObject* parent)
    : QObject(parent), m_socket(socket), m_clock(clock), m_handler(std::move(handler)),
      m_later(std::move(later)), m_frame(messageLimit), m_deadline(deadline) {
    m_socket->setParent(this);
    // Qt stops taking bytes from the kernel past this, so a flood never grows our memory.
    m_socket->setReadBufferSize(InstanceFrame::prefixSize + messageLimit + 1);
    connect(m_socket, &QLocalSocket::readyRead, this, &InstanceConnection::readAvailable);
    connect(m_socket, &QLocalSocket::disconnected, this, &InstanceConnection::peerClosed);
    m_timer = clock.singleShot(deadline, [this] { deadlinePassed(); });
    // Bytes may have come with the connection itself.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &InstanceConnection::readAvailable, Qt::QueuedConnection);
}

InstanceConnection::~InstanceConnection() = default;

void InstanceConnection::readAvailable() {
    if (m_phase != Phase::reading) {
        m_socket->readAll();
        return;
    }
    switch (m_frame.append(m_socket->readAll())) {
    case InstanceFrame::State::Incomplete:
        return;
    case InstanceFrame::State::TooLarge:
        refuse(QStringLiteral("refused a message of %1 bytes (limit %2)")
                   .arg(m_frame.declaredLength())
                   .arg(m_frame.limit()));
        return;
    case InstanceFrame::State::Complete:
        break;
    }
    if (m_frame.trailingBytes() > 0 || m_socket->bytesAvailable() > 0) {
        refuse(QStringLiteral("refused a message followed by more bytes"));
        return;
    }
    QString why;
    const auto request = InstanceRequest::fromJson(m_frame.payload(), &why);
    if (!request) {
        refuse(QStringLiteral("refused a request: ") + why);
        return;
    }
    answer(*request);
}

void InstanceConnection::answer(const InstanceRequest& request) {
    m_phase = Phase::replying;
    // The work has no deadline (a dialog, hundreds of directories); only taking the reply has.
    m_timer.reset();
    if (m_later && m_later(request, responder(request.progress)))
        return;
    const QPointer<InstanceConnection> self(this);
    if (request.follow && m_follower) {
        // Set first: the follower may push at once.
        m_following = true;
        if (m_follower(request, *this))
            return;
        m_following = false;
        if (!self || m_phase != Phase::replying)
            return;
    }
    const InstanceReply reply = m_handler(request);
    // The handler may run a nested event loop (a dialog), in which the peer can go away.
    if (self)
        sendReply(reply);
}

InstanceResponder InstanceConnection::responder(bool progress) {
    const QPointer<InstanceConnection> self(this);
    InstanceResponder responder;
    responder.progress = [self, progress](const QString& line) {
        if (self && progress)
            self->sendProgress(line);
    };
    responder.reply = [self](const InstanceReply& reply) {
        if (self)
            self->sendReply(reply);
    };
    responder.whenClosed = [self](QObject* context, std::function<void()> closed) {
        if (self)
            connect(self, &InstanceConnection::finished, context, std::move(closed));
        else
            closed();
    };
    return responder;
}

void InstanceConnection::sendProgress(const QString& line) {
    if (m_phase == Phase::replying)
        m_socket->write(InstanceFrame::encode(InstanceReply::progressJson(line)));
}

void InstanceConnection::sendReply(const InstanceReply& reply) {
    if (m_phase != Phase::replying || m_replied)
        return;
    m_replied = true;
    // The time to take the reply counts from now, not from the connection.
    m_timer = m_clock.singleShot(m_deadline, [this] { deadlinePassed(); });
    m_socket->write(InstanceFrame::encode(reply.toJson()));
    // Closes once the reply is written; `disconnected` then finishes the connection.
    m_socket->disconnectFromServer();
    if (m_socket->state() == QLocalSocket::UnconnectedState)
        finish();
}

void InstanceConnection::answerBeforeEnding(const InstanceReply& reply, std::chrono::milliseconds bound) {
    if (m_phase != Phase::replying || m_replied)
        return;
    m_replied = true;
    m_timer.reset();
    m_socket->write(InstanceFrame::encode(reply.toJson()));
    // No event loop will run again: the bytes go out here or not at all.
    m_socket->waitForBytesWritten(int(bound.count()));
    m_socket->flush();
    finish();
}

void InstanceConnection::push(const InstanceReply& reply) {
    if (!m_following || m_phase != Phase::replying || reply == m_lastPushed)
        return;
    // A peer that stopped reading would otherwise grow our memory with every change.
    if (m_socket->bytesToWrite() > maxUnreadFollowing) {
        refuse(QStringLiteral("dropped a follower that does not read what it is sent"));
        return;
    }
    m_lastPushed = reply;
    m_socket->write(InstanceFrame::encode(reply.toJson()));
}

void InstanceConnection::peerClosed() {
    switch (m_phase) {
    case Phase::reading:
        // Whatever came just before the close is read first: it may complete the request.
        if (m_socket->bytesAvailable() > 0) {
            readAvailable();
            if (m_phase != Phase::reading)
                return;
        }
        if (!m_frame.prefixComplete())
            refuse(QStringLiteral("refused a connection that closed before its request"));
        else
            refuse(QStringLiteral("refused a message cut short at %1 of %2 bytes")
                       .arg(m_frame.bodyReceived())
                       .arg(m_frame.declaredLength()));
        return;
    case Phase::replying:
        finish();
        return;
    case Phase::done:
        return;
    }
}

void InstanceConnection::deadlinePassed() {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_deadline).count();
    switch (m_phase) {
    case Phase::reading:
        refuse(QStringLiteral("refused a connection that sent no complete request within %1 s").arg(seconds));
        return;
    case Phase::replying:
        refuse(QStringLiteral("dropped a connection that did not take its reply within %1 s").arg(seconds));
        return;
    case Phase::done:
        return;
    }
}

void InstanceConnection::refuse(const QString& reason) {
    if (m_phase == Phase::done)
        return;
    Log::line(QStringLiteral("instance channel: ") + reason);
    finish();
}

void InstanceConnection::finish() {
    if (m_phase == Phase::done)
        return;
    m_phase = Phase::done;
    m_timer.reset();
    m_socket->disconnect(this);
    m_socket->abort();
    emit finished();
    deleteLater();
}
