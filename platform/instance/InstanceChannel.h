#pragma once

#include "platform/Clock.h"
#include "platform/instance/InstanceConnection.h"
#include "platform/instance/InstanceReply.h"
#include "platform/instance/InstanceRequest.h"

#include <QLocalServer>
#include <QObject>

class QLocalSocket;

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Keeps the program to one instance per user, and carries what a second start asks over to it.
//
// The lock file and the socket live in a directory only the user can enter: $XDG_RUNTIME_DIR/trelling,
// or <temp>/trelling-<uid> when there is no runtime directory or it cannot be used (not private, not
// writable, or a socket path in it would be too long). The process that holds the lock is the
// instance; it listens on the socket and answers each request through its handler on the main thread.
// Other starts hand their request over with send() and print the reply.
//
// The lock is a write lock on the open lock file (an open-file-description lock), which the kernel
// drops with the process: whatever a crash leaves in the file, or the file itself, is never taken
// for a running instance.
//
// A message is a 4-byte big-endian length and a JSON body (InstanceRequest, InstanceReply), one
// request and one reply per connection. The instance refuses, with one line on standard output and
// without waiting on the peer: other users, more than maxConnections at once, a body over
// maxRequestSize, anything that is not a well-formed request, and a peer that has not sent its
// request (or taken its reply) within connectionDeadline.
//
// A request that asks to follow (a panel's status line) is given to the follower, which keeps its
// connection open and pushes a reply on each change. Followers count apart from the other
// connections, up to maxFollowers, so panels left open never crowd out a second start.
class InstanceChannel : public QObject {
    Q_OBJECT
public:
    enum class Role {
        instance,    // holds the lock (and listens, once listen() succeeded)
        secondary,   // another process holds the lock: send() the request there
        unavailable, // no directory can hold the lock (problem() says why): nothing may run
    };

    // What became of a request handed to the instance.
    struct Delivery {
        enum class Outcome {
            answered,   // `reply` holds the instance's answer
            notRunning, // no process holds the lock
            noAnswer,   // the lock is held, but the instance did not take or answer the request
            refused,    // the request is beyond a limit of the channel (`problem` says which)
            unreachable // the channel cannot be used (`problem` says why)
        };
        Outcome outcome = Outcome::notRunning;
        std::optional<InstanceReply> reply;
        QString problem;
    };

    using Handler = InstanceConnection::Handler;
    using LaterHandler = InstanceConnection::LaterHandler;
    using ProgressLine = std::function<void(const QString& line)>;
    using Follower = InstanceConnection::Follower;

    static constexpr quint32 maxRequestSize = 64 * 1024;
    static constexpr quint32 maxReplySize = 16 * 1024 * 1024;
    static constexpr int maxConnections = 16;
    static constexpr int maxFollowers = 64;
    static constexpr std::chrono::milliseconds connectionDeadline{5000};
    static constexpr std::chrono::milliseconds sendTimeout{5000};
    // How long a second start waits for the answer once the instance has its request: long work
    // (adding hundreds of directories) answers when it is done, and only a hung instance hits this.
    static constexpr std::chrono::milliseconds replyTimeout{std::chrono::minutes(10)};

    explicit InstanceChannel(Clock& clock, QObject* parent = nullptr);
    // Stops listening, removes the socket and the lock file, and releases the lock.
    ~InstanceChannel() override;

    // Answers each well-formed request, on the main thread. Best set before listen(); a request that
    // comes without a handler is answered with exit status 1.
    void setHandler(Handler handler);
    // Offered each request first: the work that takes a while answers later, with progress.
    void setLaterHandler(LaterHandler handler);
    // Takes the requests that ask to follow; without one they are answered once by the handler.
    void setFollower(Follower follower);

    // For a process about to end: every request still being worked on is answered with `reply`,
    // each written out within `bound`, so the commands waiting on them can say why.
    void answerBeforeEnding(const InstanceReply& reply, std::chrono::milliseconds bound);

    // Takes the lock, once: instance (held), secondary (another process holds it) or unavailable.
    // A lock file left behind in any state (empty, garbage, unreadable, not a file) is taken over.
    // Needs no application object, so a second start can hand its request over and exit without
    // ever connecting to the display.
    Role claim();
    // After claim() gave instance, with the application object alive, on the main thread: listens
    // on the socket. On failure (said on standard output) the lock stays held, so that no second
    // instance starts: later starts are told the instance does not answer.
    bool listen();
    // claim(), then listen() when this process is the instance.
    Role start();
    Role role() const { return m_role; }
    // Why the role is unavailable, or why listen() failed; empty otherwise.
    QString problem() const { return m_problem; }

    // For a second start: connects to the instance and sends one request within `timeout`, then
    // waits up to `replyTimeout` for its answer. While the lock is held and nobody listens yet (the
    // instance is launching), it keeps trying until `timeout`. A request beyond the limits is not
    // sent. Blocks; needs no event loop and no application object. With `progress`, the request asks
    // for progress lines, each passed to it as it comes; each one restarts the wait for the answer.
    static Delivery deliver(const InstanceRequest& request, std::chrono::milliseconds timeout = sendTimeout,
                            std::chrono::milliseconds replyTimeout = InstanceChannel::replyTimeout,
                            const ProgressLine& progress = {});
    // For a client that follows: delivers `request` as deliver() does, then hands each reply the
    // instance pushes to `onReply` as it comes, until the instance closes the connection (outcome
    // answered, with the last reply) or cannot be reached (the other outcomes). Blocks meanwhile.
    static Delivery follow(const InstanceRequest& request,
                           const std::function<void(const InstanceReply&)>& onReply,
                           std::chrono::milliseconds timeout = sendTimeout);
    // deliver(), for callers that only want the answer.
    static std::optional<InstanceReply> send(const InstanceRequest& request,
                                             std::chrono::milliseconds timeout = sendTimeout);
    // Whether an instance holds the lock, asked without taking it or connecting: for a program that
    // only wants to say whether Trelling runs.
    static bool isRunning();
    // What a command-line client prints (on standard error) when `delivery` was not answered.
    static QString describe(const Delivery& delivery);

    // Where the lock and the socket are, made if missing (mode 0700): the first usable of the
    // runtime and the temporary locations. Nothing when neither is, with a line on standard output
    // for each and the reasons in `problem` when given.
    static std::optional<QString> directory(QString* problem = nullptr);
    static QString socketName() { return QStringLiteral("instance.sock"); }
    static QString lockName() { return QStringLiteral("instance.lock"); }

private:
    // Connects to the instance and writes `request`; nothing when not delivered (`delivery` says why).
    static std::unique_ptr<QLocalSocket> hand(const InstanceRequest& request,
                                              std::chrono::milliseconds timeout, Delivery& delivery);
    void acceptPending();
    InstanceReply answer(const InstanceRequest& request);

    Clock& m_clock;
    Handler m_handler;
    LaterHandler m_later;
    Follower m_follower;
    int m_followers = 0;
    int m_lockFd = -1;
    QString m_lockPath;
    QString m_problem;
    QLocalServer m_server;
    int m_openConnections = 0;
    QString m_socketPath;
    Role m_role = Role::unavailable;
    bool m_claimed = false;
};
