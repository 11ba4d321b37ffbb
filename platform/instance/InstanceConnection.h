#pragma once

#include "platform/instance/InstanceFrame.h"
#include "platform/instance/InstanceReply.h"
#include "platform/instance/InstanceRequest.h"
#include "platform/instance/InstanceResponder.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class OneShotTimer;
class QLocalSocket;

// One client of the instance socket, from accept to close: reads one request, has it answered,
// writes the reply and closes. Reading the request has a deadline, and so has taking the reply once
// it is written, so a peer that stays silent, sends slowly or never reads its reply is dropped; the
// work between them has none, so a long request is answered when it is done. Anything wrong is refused with
// one line on standard output. Deletes itself once finished.
//
// A request that asks to follow, given to a follower that takes it, keeps the connection open instead:
// the follower push()es a reply whenever what it would say changes, until the peer goes away.
class InstanceConnection : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<InstanceReply(const InstanceRequest&)>;
    // Takes a request to answer through the responder later (true), or leaves it to the handler.
    using LaterHandler = std::function<bool(const InstanceRequest&, const InstanceResponder&)>;
    // Takes a request that asks to follow, pushing its replies to the connection from now on; or
    // leaves it (false) to the handler, which answers once.
    using Follower = std::function<bool(const InstanceRequest&, InstanceConnection&)>;

    // A follower that does not read what is pushed is dropped once this much waits to be written.
    static constexpr qint64 maxUnreadFollowing = qint64{1024} * 1024;

    // Takes the socket over. The handlers are called on this thread with the well-formed request.
    InstanceConnection(QLocalSocket* socket, Clock& clock, std::chrono::milliseconds deadline,
                       quint32 messageLimit, Handler handler, LaterHandler later = {},
                       QObject* parent = nullptr);
    ~InstanceConnection() override;

    // Before the request is in.
    void setFollower(Follower follower) { m_follower = std::move(follower); }
    // Writes one more reply to a follower, unless it is the same as the last one written.
    void push(const InstanceReply& reply);
    // Whether a follower took the request.
    bool following() const { return m_following; }
    // For a process about to end: a request still being worked on gets `reply` now, written out
    // within `bound`. Then the connection is closed.
    void answerBeforeEnding(const InstanceReply& reply, std::chrono::milliseconds bound);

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
    Follower m_follower;
    bool m_following = false;
    std::optional<InstanceReply> m_lastPushed;
    InstanceFrame m_frame;
    std::chrono::milliseconds m_deadline;
    std::unique_ptr<OneShotTimer> m_timer;
    Phase m_phase = Phase::reading;
    // The reply is written (or being written): nothing more is.
    bool m_replied = false;
};
