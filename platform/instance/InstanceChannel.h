#pragma once

#include "platform/Clock.h"
#include "platform/instance/InstanceConnection.h"
#include "platform/instance/InstanceReply.h"
#include "platform/instance/InstanceRequest.h"

#include <QLocalServer>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLockFile;

// Keeps the program to one instance per user, and carries what a second start asks over to it.
//
// The lock file and the socket live in a directory only the user can enter: $XDG_RUNTIME_DIR/trelling,
// or <temp>/trelling-<uid> without a runtime directory. The process that holds the lock is the
// instance; it listens on the socket and answers each request through its handler on the main thread.
// Other starts hand their request over with send() and print the reply.
//
// A message is a 4-byte big-endian length and a JSON body (InstanceRequest, InstanceReply), one
// request and one reply per connection. The instance refuses, with one line on standard output and
// without waiting on the peer: other users, more than maxConnections at once, a body over
// maxRequestSize, anything that is not a well-formed request, and a peer that has not sent its
// request (or taken its reply) within connectionDeadline.
class InstanceChannel : public QObject {
    Q_OBJECT
public:
    enum class Role {
        instance,   // holds the lock (and listens, once listen() succeeded)
        secondary,  // another process holds the lock: send() the request there
        standalone, // the channel cannot be used (said on standard output): run without it
    };

    using Handler = InstanceConnection::Handler;

    static constexpr quint32 maxRequestSize = 64 * 1024;
    static constexpr quint32 maxReplySize = 16 * 1024 * 1024;
    static constexpr int maxConnections = 16;
    static constexpr std::chrono::milliseconds connectionDeadline{5000};
    static constexpr std::chrono::milliseconds sendTimeout{5000};

    explicit InstanceChannel(Clock& clock, QObject* parent = nullptr);
    // Stops listening, removes the socket and releases the lock.
    ~InstanceChannel() override;

    // Answers each well-formed request, on the main thread. Best set before listen(); a request that
    // comes without a handler is answered with exit status 1.
    void setHandler(Handler handler);

    // Takes the lock, once: instance (held), secondary (another process holds it) or standalone.
    // Needs no application object, so a second start can hand its request over and exit without
    // ever connecting to the display.
    Role claim();
    // After claim() gave instance, with the application object alive, on the main thread: listens
    // on the socket. On failure (said on standard output) the role becomes standalone and the lock
    // stays held.
    bool listen();
    // claim(), then listen() when this process is the instance.
    Role start();
    Role role() const { return m_role; }

    // For a second start: connects to the instance, sends one request and waits for its reply, all
    // within `timeout`. While the lock holder is alive and not yet listening, it keeps trying until
    // then. Nothing when there is no instance, on timeout or on a malformed reply. Blocks; needs no
    // event loop and no application object.
    static std::optional<InstanceReply> send(const InstanceRequest& request,
                                             std::chrono::milliseconds timeout = sendTimeout);

    // Where the lock and the socket are, made if missing (mode 0700). Nothing, with a line on
    // standard output, when it cannot be made or is not a directory owned by this user and closed to
    // everyone else.
    static std::optional<QString> directory();
    static QString socketName() { return QStringLiteral("instance.sock"); }
    static QString lockName() { return QStringLiteral("instance.lock"); }

private:
    void acceptPending();
    InstanceReply answer(const InstanceRequest& request);

    Clock& m_clock;
    Handler m_handler;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
    int m_openConnections = 0;
    QString m_socketPath;
    Role m_role = Role::standalone;
    bool m_claimed = false;
};
