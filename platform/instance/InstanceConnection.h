#pragma once

#include "platform/instance/InstanceFrame.h"
#include "platform/instance/InstanceReply.h"
#include "platform/instance/InstanceRequest.h"
#include "platform/instance/InstanceResponder.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

class Clock;
class OneShotTimer;
class QLocalSocket;

// One client of the instance socket, from accept to close: reads one request, has it answered,
// writes the reply and closes. Reading the request has a deadline, and so has taking the reply once
// it is written, so a peer that stays silent, sends slowly or never reads its reply is dropped; the
// work between them has none, so a long request is answered when it is done. Anything wrong is refused with
// one line on standard output. Deletes itself once finished.
class InstanceConnection : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<InstanceReply(const InstanceRequest&)>;
    // Takes a request to answer through the responder later (true), or leaves it to the handler.
    using LaterHandler = std::function<bool(const InstanceRequest&, const InstanceResponder&)>;

    // Takes the socket over. The handlers are called on this thread with the well-formed request.
    InstanceConnection(QLocalSocket* socket, Clock& clock, std::chrono::milliseconds deadline,
                       quint32 messageLimit, Handler handler, LaterHandler later = {},
                       QObject* parent = nullptr);
    ~InstanceConnection() override;

signals:
    // Once, when the connection is closed, whatever the reason.
    void finished();

private:
    enum class Phase { reading, replying, done };

    void readAvailable();
    void peerClosed();
    void deadlinePassed();
    void answer(const InstanceRequest& request);
    InstanceResponder responder(bool progress);
    void sendProgress(const QString& line);
    void sendReply(const InstanceReply& reply);
    void refuse(const QString& reason);
    void finish();

    QLocalSocket* m_socket;
    Clock& m_clock;
    Handler m_handler;
    LaterHandler m_later;
    InstanceFrame m_frame;
    std::chrono::milliseconds m_deadline;
    std::unique_ptr<OneShotTimer> m_timer;
    Phase m_phase = Phase::reading;
};
