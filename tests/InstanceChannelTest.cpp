/*
 * Tests the channel that keeps one running instance per user: the first start claims a lock and
 * listens on a local socket in a private directory, and later starts send it length-prefixed JSON
 * requests and read framed replies back. The fixture points XDG_RUNTIME_DIR at a fresh scratch
 * folder per test. A child launched through ChildProcess runs the same test body with the parent's
 * runtime path, so both meet at one socket. ManualClock drives the connection deadlines, and
 * RawClient writes arbitrary bytes to probe framing and validation. Parameter tables cover refused
 * messages, unsafe directories and leftover lock files.
 */
#include "platform/instance/InstanceChannel.h"

#include "platform/SystemClock.h"
#include "platform/instance/CommandLine.h"
#include "platform/instance/InstanceFrame.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <functional>

using namespace std::chrono_literals;

namespace {

// Read, write and execute for the owner only, mode 0700, the mode a private directory is checked
// for below.
constexpr auto owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// A peer that sends exactly the bytes it is given, as a broken or hostile client would, and collects
// whatever the instance sends back. Waiting turns the event loop, so the instance in the same
// process keeps serving.
class RawClient {
public:
    // Waits up to five seconds for the connection; the outcome is stored for connected() rather
    // than asserted, so a peer the instance refuses can still be observed.
    explicit RawClient(const QString& socketPath) {
        m_socket.connectToServer(socketPath);
        // A connection the instance closes at once, such as one over the limit, can still report
        // true here.
        m_connected = m_socket.waitForConnected(5000);
    }

    bool connected() const { return m_connected; }
    // Flushes at once so the bytes are on their way before the caller starts waiting. The instance
    // runs on this same thread and reads nothing until the event loop turns.
    void write(const QByteArray& bytes) {
        m_socket.write(bytes);
        m_socket.flush();
    }
    // Closes our end once what was written has gone out.
    void close() { m_socket.disconnectFromServer(); }

    // Polls for up to ten seconds and drains any bytes on every pass, so bytes written just before
    // the close are collected along with it. Returns false if the instance has not closed the
    // connection by then.
    bool waitUntilClosed() {
        return QTest::qWaitFor(
            [this] {
                m_received += m_socket.readAll();
                return m_socket.state() == QLocalSocket::UnconnectedState;
            },
            10000);
    }
    // Everything drained so far: reply frames and any bytes after them together.
    QByteArray received() const { return m_received; }

    // The reply the instance sent before closing, if it was one.
    std::optional<InstanceReply> reply() const {
        // Parsed against the largest reply the channel sends.
        InstanceFrame frame(InstanceChannel::maxReplySize);
        // Anything but exactly one complete frame, such as a partial frame or extra bytes after
        // it, gives nullopt. Tests that expect nothing back can then tell silence from a reply.
        if (frame.append(m_received) != InstanceFrame::State::Complete || frame.trailingBytes() != 0)
            return std::nullopt;
        return InstanceReply::fromJson(frame.payload());
    }

private:
    // Lives as long as the RawClient, so destroying a client closes its connection.
    QLocalSocket m_socket;
    // Set once, by the constructor.
    bool m_connected = false;
    // Grows across every waitUntilClosed call and is never cleared.
    QByteArray m_received;
};

// Builds only the big-endian length prefix of a frame, with no payload, so a test can declare a
// length the body never meets. For example, prefix(100) followed by 10 bytes is a message cut
// short at 10 of 100 bytes.
QByteArray prefix(quint32 length) {
    // Uninitialized is fine here because qToBigEndian writes the length over the start of the
    // buffer.
    QByteArray bytes(InstanceFrame::prefixSize, Qt::Uninitialized);
    qToBigEndian(length, bytes.data());
    return bytes;
}

// The smallest valid request: the status command, with every other field left at its default.
InstanceRequest statusRequest() {
    InstanceRequest request;
    request.command = InstanceRequest::Command::status;
    return request;
}

// Each test has its own runtime directory; a child process (ChildProcess) is handed its parent's, so
// both meet at the same socket.
class InstanceChannelTest : public ::testing::Test {
protected:
    // In the parent, ChildProcess::argument() is empty and a new "runtime" folder in scratch is
    // used. In a child it carries the parent's runtime path, so the child finds the parent's
    // socket.
    void SetUp() override {
        ASSERT_TRUE(m_scratch.isValid());
        // Saved so TearDown can put it back. Some tests replace or unset the variable themselves.
        m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        m_runtime = ChildProcess::argument().value_or(m_scratch.filePath(QStringLiteral("runtime")));
        QDir().mkpath(m_runtime);
        // Owner-only, like a per-user runtime directory.
        QFile::setPermissions(m_runtime, owner);
        // encodeName gives the local 8-bit form of the path, which is what environment readers get
        // back.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime));
    }
    // Restores the value from before the test, including after tests that unset XDG_RUNTIME_DIR or
    // point it at another folder.
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", m_savedRuntime); }

    // Socket and lock both live in this fixed subfolder of the runtime directory.
    QString channelDirectory() const { return m_runtime + QStringLiteral("/trelling"); }
    QString socketPath() const { return channelDirectory() + QStringLiteral("/instance.sock"); }
    QString lockPath() const { return channelDirectory() + QStringLiteral("/instance.lock"); }
    // The child's own scratch space, kept apart from the runtime folder the two processes share.
    QString childScratch() const { return m_scratch.filePath(QStringLiteral("child")); }

    // Starts `channel` as the instance, answering every request with the command's name and
    // arguments, and exit status 3 for "add".
    void startRecording(InstanceChannel& channel) {
        // Records each request in m_handled in arrival order, then answers with the command name
        // and its arguments joined by " | ". A status request with no arguments gives "handled
        // status: \n".
        channel.setHandler([this](const InstanceRequest& request) {
            m_handled.push_back(request);
            const QString name = InstanceRequest::commandName(request.command);
            return InstanceReply{
                QStringLiteral("handled %1: %2\n").arg(name, request.arguments.join(QStringLiteral(" | "))),
                request.command == InstanceRequest::Command::add ? 3 : 0};
        });
        // start() claims the lock and also begins listening. Any role but instance means something
        // in the test's own setup already holds the lock.
        ASSERT_EQ(channel.start(), InstanceChannel::Role::instance);
    }

    // Sends raw bytes as one connection and waits for the instance to close it.
    std::optional<InstanceReply> exchange(const QByteArray& bytes) {
        // Each exchange opens a new connection, because the instance closes a connection after
        // answering one request.
        RawClient client(socketPath());
        // EXPECT rather than ASSERT: gtest's fatal assertions cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(client.connected());
        client.write(bytes);
        EXPECT_TRUE(client.waitUntilClosed());
        // nullopt when the instance closed without sending back exactly one well-formed reply
        // frame.
        return client.reply();
    }

    // Removed, with everything the test made inside it, when the fixture is destroyed.
    QTemporaryDir m_scratch;
    QString m_runtime;
    QByteArray m_savedRuntime;
    // The time the channels under test read. It moves only when a test advances it, so deadlines
    // pass exactly when a test says so.
    ManualClock m_clock;
    // Every request the recording handler saw, in order. The later and follower hooks do not add
    // to it.
    std::vector<InstanceRequest> m_handled;
};

// lstat rather than stat, so a symbolic link reports its own mode and not its target's. Gives 0
// when the path cannot be examined, which fails every mode check below.
mode_t modeOf(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

} // namespace

// This body runs twice: the parent runs it as the instance, and the child started by ChildProcess
// runs it again and takes the branch below.
TEST_F(InstanceChannelTest, SecondStartHandsItsUrlAndDirectoriesToTheInstance) {
    if (ChildProcess::argument()) {
        // Child: what a second `trelling URL` and `trelling --add ...` do.
        SystemClock clock;
        // The child waits on real time, so it uses SystemClock; only the parent's channel runs on
        // ManualClock.
        InstanceChannel second(clock);
        // The parent holds the lock, so a start in the child must come out secondary. The role is
        // printed so the parent can check it from the child's output.
        std::printf("role %s\n", second.start() == InstanceChannel::Role::secondary ? "secondary" : "other");
        // Sent as cwd so the relative "project" resolves against it to /home/user/src/project. The
        // absolute "/srv/other/../api" is expected back normalised to /srv/api.
        const QString cwd = QStringLiteral("/home/user/src");
        for (const QStringList& argv : {QStringList{QStringLiteral("trelling://openClient/my%20repo")},
                                        QStringList{QStringLiteral("--add"), QStringLiteral("project"),
                                                    QStringLiteral("/srv/other/../api")}}) {
            // The result of request(cwd) is dereferenced without a check, so both argv forms have
            // to parse. Each send waits up to 60 s for the reply.
            const auto reply = InstanceChannel::send(*CommandLine::parse(argv).request(cwd), 60s);
            if (reply)
                std::printf("reply %d %s", reply->exitCode, qPrintable(reply->output));
            else
                std::printf("reply none\n");
        }
        // The child's stdout goes to the parent and may be buffered; flushing before returning
        // makes sure every printed line reaches it.
        std::fflush(stdout);
        return;
    }

    InstanceChannel channel(m_clock);
    startRecording(channel);
    ChildProcess child(m_runtime, childScratch());
    // Waiting here turns the parent's event loop, which is what lets its instance answer the
    // child. The child is allowed up to two minutes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !child.isRunning(); }, 120000));
    // On failure, the child's stderr is printed with the message.
    EXPECT_TRUE(child.exitedNormally()) << child.standardError().toStdString();

    EXPECT_EQ(child.waitForLine(QStringLiteral("role ")), QStringLiteral("role secondary"));
    // The reply output already ends with a newline, so the child's printf adds none and the line
    // matches whole.
    EXPECT_EQ(child.waitForLine(QStringLiteral("reply ")),
              QStringLiteral("reply 0 handled url: trelling://openClient/my%20repo"));
    EXPECT_EQ(child.waitForLine(QStringLiteral("reply ")),
              QStringLiteral("reply 3 handled add: /home/user/src/project | /srv/api"));

    // Both requests reached the handler, in the order the child sent them.
    ASSERT_EQ(m_handled.size(), 2u);
    EXPECT_EQ(m_handled[0].command, InstanceRequest::Command::url);
    EXPECT_EQ(m_handled[0].arguments, QStringList{QStringLiteral("trelling://openClient/my%20repo")});
    EXPECT_EQ(m_handled[1].command, InstanceRequest::Command::add);
    // The cwd travels with the request as given, apart from the arguments it was used to resolve.
    EXPECT_EQ(m_handled[1].cwd, QStringLiteral("/home/user/src"));
}

TEST_F(InstanceChannelTest, SendGivesUpAtOnceWithoutInstanceAndAtTheDeadlineBeforeItListens) {
    QElapsedTimer elapsed;
    elapsed.start();
    // No process holds the lock, so send returns false long before its 60 s limit. The 30 s bound
    // leaves room for a slow machine.
    EXPECT_FALSE(InstanceChannel::send(statusRequest(), 60s));
    EXPECT_LT(elapsed.elapsed(), 30000) << "no process holds the lock: nothing to wait for";

    // The instance holds the lock before it has an application object and listens.
    InstanceChannel first(m_clock);
    // claim() only takes the lock; no socket exists until the channel starts listening.
    ASSERT_EQ(first.claim(), InstanceChannel::Role::instance);
    EXPECT_FALSE(QFileInfo::exists(socketPath()));
    InstanceChannel second(m_clock);
    // start() on a second channel sees the live holder and comes out secondary without making a
    // socket.
    EXPECT_EQ(second.start(), InstanceChannel::Role::secondary);
    // The lock is held but nobody listens yet, so send keeps trying and gives up only at its 300
    // ms deadline instead of returning at once.
    EXPECT_FALSE(InstanceChannel::send(statusRequest(), 300ms));

    // start() after claim() brings the same channel to listening, and startRecording checks that
    // it is still the instance.
    startRecording(first);
    EXPECT_TRUE(exchange(InstanceFrame::encode(statusRequest().toJson())));
}

TEST_F(InstanceChannelTest, KilledInstanceLeavesSocketAndLockThatTheNextInstanceTakesOver) {
    if (ChildProcess::argument()) {
        SystemClock clock;
        InstanceChannel channel(clock);
        // Printed once the child holds the lock and listens. It then keeps its event loop turning
        // until the parent kills it.
        std::printf("role %s\n", channel.start() == InstanceChannel::Role::instance ? "instance" : "other");
        std::fflush(stdout);
        QTest::qWait(120000);
        return;
    }

    {
        // The scope ends the ChildProcess object once its instance has been killed.
        ChildProcess child(m_runtime, childScratch());
        ASSERT_EQ(child.waitForLine(QStringLiteral("role ")), QStringLiteral("role instance"))
            << child.standardError().toStdString();
        // A kill leaves the child no chance to clean up, so its socket and lock stay on disk.
        child.kill();
    }
    ASSERT_TRUE(QFileInfo::exists(socketPath()));
    ASSERT_TRUE(QFileInfo::exists(lockPath()));

    {
        // The new instance must take over both leftover files; nothing removes them beforehand.
        InstanceChannel channel(m_clock);
        startRecording(channel);
        const auto reply = exchange(InstanceFrame::encode(statusRequest().toJson()));
        ASSERT_TRUE(reply);
        // Status has no arguments, so the joined list is empty, giving "handled status: \n" with
        // exit code 0.
        EXPECT_EQ(*reply, (InstanceReply{QStringLiteral("handled status: \n"), 0}));
        // Only the user may reach the socket.
        EXPECT_EQ(modeOf(channelDirectory()) & 07777, 0700u);
        // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
        // sticky bits. For the directory only owner rwx, 0700, may be set, and for the socket only
        // owner read and write, 0600.
        EXPECT_EQ(modeOf(socketPath()) & 07777, 0600u);
    }
    // A channel that closes takes its socket and lock with it.
    EXPECT_FALSE(QFileInfo::exists(socketPath()));
    // The lock goes too, once the channel's scope ends.
    EXPECT_FALSE(QFileInfo::exists(lockPath()));
}

TEST_F(InstanceChannelTest, RequestsAtTheLimitsAreAnswered) {
    InstanceChannel channel(m_clock);
    startRecording(channel);

    // JSON allows the padding, so the body is exactly the largest accepted.
    QByteArray largest = statusRequest().toJson();
    largest += QByteArray(qsizetype(InstanceChannel::maxRequestSize) - largest.size(), ' ');
    EXPECT_TRUE(exchange(InstanceFrame::encode(largest)));

    InstanceRequest many;
    many.command = InstanceRequest::Command::add;
    // Exactly maxArguments distinct arguments, /d0, /d1 and so on; the refusal table shows that
    // one more is refused.
    for (int i = 0; i < InstanceRequest::maxArguments; ++i)
        many.arguments << QStringLiteral("/d%1").arg(i);
    const auto reply = exchange(InstanceFrame::encode(many.toJson()));
    ASSERT_TRUE(reply);
    // Exit code 3 is what the recording handler gives to add.
    EXPECT_EQ(reply->exitCode, 3);
    // The padded status request above is the first entry, the add the second.
    ASSERT_EQ(m_handled.size(), 2u);
    EXPECT_EQ(m_handled[1].arguments.size(), InstanceRequest::maxArguments);
}

// Work longer than the deadline (hundreds of directories to add) is answered when it is done.
TEST_F(InstanceChannelTest, LongWorkIsAnsweredWhenDone) {
    InstanceChannel channel(m_clock);
    channel.setHandler([this](const InstanceRequest&) {
        // The handler moves the clock three deadlines forward while it runs, as long work would.
        // The reply must still be sent, so the deadline does not cut off a request that is already
        // being handled.
        m_clock.advance(InstanceChannel::connectionDeadline * 3);
        return InstanceReply{QStringLiteral("done\n"), 0};
    });
    ASSERT_EQ(channel.start(), InstanceChannel::Role::instance);
    const auto reply = exchange(InstanceFrame::encode(statusRequest().toJson()));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->output, QStringLiteral("done\n"));
}

// Work answered later: progress lines reach a client that asks for them, before the reply and in
// order; a client that does not ask gets the reply alone; a client that leaves stops the work.
TEST_F(InstanceChannelTest, WorkAnsweredLaterSendsProgressToAClientThatAsks) {
    // Child branch: sends the same add request twice, first asking for progress lines and then
    // not.
    if (ChildProcess::argument()) {
        for (const bool withProgress : {true, false}) {
            InstanceRequest request;
            request.command = InstanceRequest::Command::add;
            request.arguments = {QStringLiteral("/srv/api")};
            const auto printLine = [](const QString& line) {
                std::printf("line progress %s\n", qPrintable(line));
            };
            // An empty ProgressLine means the client does not ask for progress, so only the reply
            // should arrive.
            const auto delivery =
                InstanceChannel::deliver(request, 60s, InstanceChannel::replyTimeout,
                                         withProgress ? printLine : InstanceChannel::ProgressLine());
            // The reply output already ends with a newline; "none\n" supplies one when there was
            // no reply.
            std::printf("line reply %s", delivery.reply ? qPrintable(delivery.reply->output) : "none\n");
        }
        std::fflush(stdout);
        return;
    }
    InstanceChannel channel(m_clock);
    // The plain recording handler is installed as well, so m_handled shows whether any request
    // fell through to it.
    startRecording(channel);
    int closed = 0;
    // Returning false leaves a request to the plain handler. Returning true means this hook took
    // it and will answer through the responder.
    channel.setLaterHandler([&](const InstanceRequest& request, const InstanceResponder& responder) {
        if (request.command != InstanceRequest::Command::add)
            return false;
        // The callback runs once this request's connection closes, whether after the reply or
        // because the client left. closed counts across both child requests and the early close
        // below.
        responder.whenClosed(&channel, [&closed] { ++closed; });
        // Answered from the event loop, as work on a worker is.
        QTimer::singleShot(0, &channel, [responder] {
            responder.progress(QStringLiteral("1 of 2"));
            responder.progress(QStringLiteral("2 of 2"));
            // Deferred one more turn, so both progress lines are written before the reply.
            QTimer::singleShot(0, [responder] { responder.reply({QStringLiteral("added\n"), 0}); });
        });
        return true;
    });
    ChildProcess child(m_runtime, childScratch());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !child.isRunning(); }, 120000));
    EXPECT_TRUE(child.exitedNormally()) << child.standardError().toStdString();
    // Only the first delivery asked for progress, so its two lines come first; each delivery then
    // prints the same reply.
    EXPECT_EQ(child.waitForLine(QStringLiteral("line ")), QStringLiteral("line progress 1 of 2"));
    EXPECT_EQ(child.waitForLine(QStringLiteral("line ")), QStringLiteral("line progress 2 of 2"));
    EXPECT_EQ(child.waitForLine(QStringLiteral("line ")), QStringLiteral("line reply added"));
    EXPECT_EQ(child.waitForLine(QStringLiteral("line ")), QStringLiteral("line reply added"));
    // One close callback per request that was answered.
    EXPECT_EQ(closed, 2);
    EXPECT_TRUE(m_handled.empty()) << "the plain handler never saw what was answered later";

    // A client that goes away before the reply (Ctrl-C): the work hears of it, and a late reply
    // goes nowhere.
    std::optional<InstanceResponder> kept;
    // Takes every request and never answers it; a copy of the responder is kept to answer after
    // the client has gone.
    channel.setLaterHandler([&](const InstanceRequest&, const InstanceResponder& responder) {
        kept = responder;
        responder.whenClosed(&channel, [&closed] { ++closed; });
        return true;
    });
    {
        RawClient client(socketPath());
        client.write(InstanceFrame::encode(statusRequest().toJson()));
        // Closing only after the request reached the hook, since an earlier close counts as a
        // connection that closed before its request.
        ASSERT_TRUE(QTest::qWaitFor([&] { return kept.has_value(); }, 10000));
        client.close();
        // closed goes from 2 to 3 only through this connection's close callback.
        ASSERT_TRUE(QTest::qWaitFor([&] { return closed == 3; }, 10000));
    }
    // The connection is gone, so these calls must send nothing and must not fail.
    kept->progress(QStringLiteral("late"));
    kept->reply({QStringLiteral("late\n"), 0});
}

// A follower keeps its connection and is written each new reply once; followers take none of the
// slots of the other connections.
TEST_F(InstanceChannelTest, FollowersAreWrittenEachNewReplyOnceAndLeaveTheSlotsFree) {
    // Held by unique_ptr so the channel can be destroyed mid-test while its clients stay open.
    auto channel = std::make_unique<InstanceChannel>(m_clock);
    startRecording(*channel);
    // QPointer turns null if a connection object is deleted, so the list never points at a freed
    // connection.
    std::vector<QPointer<InstanceConnection>> followers;
    // The follower hook keeps the connection open instead of answering once. Its first push names
    // the requested format, so format "line" gives "first line".
    channel->setFollower([&](const InstanceRequest& request, InstanceConnection& connection) {
        followers.emplace_back(&connection);
        connection.push({QStringLiteral("first ") + request.format, 0});
        return true;
    });
    InstanceRequest follow = statusRequest();
    follow.format = QStringLiteral("line");
    // follow only goes with a format; the refusal table shows follow without format is refused.
    follow.follow = true;

    std::vector<std::unique_ptr<RawClient>> clients;
    // One connection more than maxConnections, all of them followers. Each must be kept, so
    // followers cannot be taking connection slots.
    for (int i = 0; i < InstanceChannel::maxConnections + 1; ++i) {
        clients.push_back(std::make_unique<RawClient>(socketPath()));
        clients.back()->write(InstanceFrame::encode(follow.toJson()));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return followers.size() == clients.size(); }, 10000));
    // Past the deadline of a request, a follower is still there.
    m_clock.advance(InstanceChannel::connectionDeadline * 2);
    // The clock is first moved two deadlines on, which would close a peer that never sent a
    // request. "first line" repeats what was already pushed and "second" is pushed twice, so the
    // follower should be written only "second" and "third".
    for (const char* text : {"first line", "second", "second", "third"})
        followers.front()->push({QString::fromUtf8(text), 0});
    // And a second start is served beside them all.
    EXPECT_TRUE(exchange(InstanceFrame::encode(statusRequest().toJson())));
    // Only the status exchange reached the plain handler; every follow request went to the
    // follower hook.
    EXPECT_EQ(m_handled.size(), 1u);

    // The instance going away closes every follower.
    channel.reset();
    // Holds the output of each frame the first follower received.
    QStringList written;
    // The channel has just been destroyed, which must close the first client's connection as well.
    ASSERT_TRUE(clients.front()->waitUntilClosed());
    QByteArray bytes = clients.front()->received();
    // Splits the received bytes into consecutive frames: each pass parses the frame at the front,
    // then removes prefixSize plus its declared length. A 30-byte payload removes prefixSize + 30
    // bytes.
    while (!bytes.isEmpty()) {
        InstanceFrame frame(InstanceChannel::maxReplySize);
        // append is given the whole remainder, so it must report Complete even when more frames
        // follow.
        ASSERT_EQ(frame.append(bytes), InstanceFrame::State::Complete);
        written << InstanceReply::fromJson(frame.payload())->output;
        bytes.remove(0, InstanceFrame::prefixSize + frame.declaredLength());
    }
    // Each distinct reply appears once, in the order pushed.
    EXPECT_EQ(written, (QStringList{"first line", "second", "third"}));
}

// A program that ends while requests are still being worked on answers each with why; a late
// answer after that sends nothing more.
TEST_F(InstanceChannelTest, ThePendingRequestsAreAnsweredWhenTheProgramEnds) {
    InstanceChannel channel(m_clock);
    std::vector<InstanceResponder> waiting;
    // Takes every request and keeps its responder without ever answering.
    channel.setLaterHandler([&waiting](const InstanceRequest&, const InstanceResponder& responder) {
        waiting.push_back(responder);
        return true;
    });
    ASSERT_EQ(channel.start(), InstanceChannel::Role::instance);
    RawClient cutShort(socketPath());
    cutShort.write(InstanceFrame::encode(statusRequest().toJson()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiting.size() == 1; }, 10000));
    // Each request still pending gets this reply with exit code 1, with up to one second for the
    // writes.
    channel.answerBeforeEnding({QStringLiteral("ending\n"), 1}, std::chrono::milliseconds(1000));
    // If this late reply added a second frame, the reply check below would fail, because reply()
    // accepts only one frame with nothing after it.
    waiting[0].reply({QStringLiteral("too late\n"), 0});
    ASSERT_TRUE(cutShort.waitUntilClosed());
    ASSERT_TRUE(cutShort.reply()) << cutShort.received().toStdString();
    EXPECT_EQ(cutShort.reply()->output, QStringLiteral("ending\n"));
    EXPECT_EQ(cutShort.reply()->exitCode, 1);
}

TEST_F(InstanceChannelTest, SilentPeersHoldTheirSlotOnlyUntilTheDeadline) {
    InstanceChannel channel(m_clock);
    startRecording(channel);
    // Collects the channel's log lines from here on.
    LogCapture log;

    std::vector<std::unique_ptr<RawClient>> silent;
    // A connection that writes nothing at all.
    silent.push_back(std::make_unique<RawClient>(socketPath()));
    // One peer saying nothing holds up nobody else.
    EXPECT_TRUE(exchange(InstanceFrame::encode(statusRequest().toJson())));

    // Fills the remaining slots with silent peers, up to maxConnections, which the log message
    // gives as 16.
    while (silent.size() < size_t(InstanceChannel::maxConnections))
        silent.push_back(std::make_unique<RawClient>(socketPath()));
    // Over the limit: the instance closes this connection at once and logs one line.
    RawClient oneTooMany(socketPath());
    ASSERT_TRUE(oneTooMany.waitUntilClosed());
    EXPECT_EQ(log.lines(),
              QStringList{QStringLiteral("instance channel: refused a connection: 16 already open")});
    // Refusing the extra connection leaves the silent peers open.
    for (const auto& client : silent)
        EXPECT_TRUE(client->connected());

    log.clear();
    // Advancing the clock by exactly one deadline, given in the log as 5 s, is enough to close
    // every silent peer.
    m_clock.advance(InstanceChannel::connectionDeadline);
    for (const auto& client : silent)
        EXPECT_TRUE(client->waitUntilClosed());
    // One line per silent peer, and nothing else is logged.
    EXPECT_EQ(log.count(QStringLiteral(
                  "instance channel: refused a connection that sent no complete request within 5 s")),
              InstanceChannel::maxConnections);
    EXPECT_EQ(log.lines().size(), InstanceChannel::maxConnections);

    // The slots are free again.
    EXPECT_TRUE(exchange(InstanceFrame::encode(statusRequest().toJson())));
    // Only the two status exchanges, before and after, were handled; the silent peers never
    // reached the handler.
    EXPECT_EQ(m_handled.size(), 2u);
}

// Anything but a well-formed request is refused with one line, answered with nothing and never
// reaches the handler.
struct Refusal {
    // Names the case, in test names and in gtest's printouts.
    const char* label;
    // Written to the socket verbatim.
    QByteArray bytes;
    // The expected log line after the "instance channel: " prefix.
    QString line;
    // The peer closes after writing, instead of waiting for the instance to close.
    bool peerCloses = false;
};

// Lets gtest print a parameter by its label instead of dumping its raw bytes.
void PrintTo(const Refusal& refusal, std::ostream* os) {
    *os << refusal.label;
}

class InstanceChannelRefusalTest : public InstanceChannelTest,
                                   public ::testing::WithParamInterface<Refusal> {};

TEST_P(InstanceChannelRefusalTest, RefusesWithOneLineAndCloses) {
    const Refusal& refusal = GetParam();
    InstanceChannel channel(m_clock);
    startRecording(channel);
    LogCapture log;

    RawClient client(socketPath());
    ASSERT_TRUE(client.connected());
    client.write(refusal.bytes);
    // For the "cut short" and "half a length" cases the instance would still be waiting for bytes.
    // The peer closes, so the refusal comes from the close; the manual clock never reaches the
    // deadline here.
    if (refusal.peerCloses)
        client.close();
    ASSERT_TRUE(client.waitUntilClosed());
    // The log line can come after the close is seen, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.lines().isEmpty(); }, 10000));

    // Exactly one line, with nothing logged besides it.
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("instance channel: ") + refusal.line});
    // Nothing is written back to a refused peer, not even an error reply.
    EXPECT_TRUE(client.received().isEmpty());
    EXPECT_TRUE(m_handled.empty());
    // And the instance goes on answering.
    EXPECT_TRUE(exchange(InstanceFrame::encode(statusRequest().toJson())));
}

namespace {

// Wraps literal text, valid JSON or not, in a correct frame, so only validation of the body is
// tested.
QByteArray framed(const char* json) {
    return InstanceFrame::encode(QByteArray(json));
}

// The loop runs with <=, making maxArguments + 1 arguments, which is 1001 given the expected "more
// than 1000 arguments".
QByteArray tooManyArguments() {
    InstanceRequest request;
    request.command = InstanceRequest::Command::add;
    for (int i = 0; i <= InstanceRequest::maxArguments; ++i)
        request.arguments << QStringLiteral("/d");
    return InstanceFrame::encode(request.toJson());
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Messages, InstanceChannelRefusalTest,
    ::testing::Values(
        Refusal{"huge length", prefix(0xFFFFFFFF),
                QStringLiteral("refused a message of 4294967295 bytes (limit 65536)")},
        Refusal{"one byte over", prefix(InstanceChannel::maxRequestSize + 1),
                QStringLiteral("refused a message of 65537 bytes (limit 65536)")},
        Refusal{"cut short", prefix(100) + QByteArray(10, '{'),
                QStringLiteral("refused a message cut short at 10 of 100 bytes"), true},
        Refusal{"half a length", QByteArray(2, '\0'),
                QStringLiteral("refused a connection that closed before its request"), true},
        Refusal{"bytes after the message", framed(R"({"command":"status"})") + "x",
                QStringLiteral("refused a message followed by more bytes")},
        Refusal{"garbage", InstanceFrame::encode(QByteArray::fromHex("00ff13fe8081c0")),
                QStringLiteral("refused a request: not UTF-8")},
        Refusal{"invalid UTF-8 in a string", framed("{\"command\":\"url\",\"arguments\":[\"\xc3\x28\"]}"),
                QStringLiteral("refused a request: not UTF-8")},
        Refusal{"lone surrogate", framed(R"({"command":"url","arguments":["\ud800"]})"),
                QStringLiteral("refused a request: an argument is not valid text")},
        Refusal{"NUL in a path", framed(R"({"command":"add","arguments":["/a\u0000b"]})"),
                QStringLiteral("refused a request: an argument is not valid text")},
        Refusal{"empty", framed(""), QStringLiteral("refused a request: not a JSON object")},
        Refusal{"array", framed(R"(["status"])"), QStringLiteral("refused a request: not a JSON object")},
        Refusal{"no command", framed(R"({"arguments":[]})"),
                QStringLiteral("refused a request: \"command\" is missing or not a string")},
        Refusal{"command a number", framed(R"({"command":5})"),
                QStringLiteral("refused a request: \"command\" is missing or not a string")},
        Refusal{"unknown command, quoted on one line", framed(R"({"command":"quit\nreq: forged"})"),
                QStringLiteral("refused a request: unknown command \"quit\\nreq: forged\"")},
        Refusal{"arguments a string", framed(R"({"command":"url","arguments":"trelling://x"})"),
                QStringLiteral("refused a request: \"arguments\" is not an array of strings")},
        Refusal{"argument a number", framed(R"({"command":"url","arguments":[1]})"),
                QStringLiteral("refused a request: \"arguments\" is not an array of strings")},
        Refusal{"too many arguments", tooManyArguments(),
                QStringLiteral("refused a request: more than 1000 arguments")},
        Refusal{"json a string", framed(R"({"command":"status","json":"yes"})"),
                QStringLiteral("refused a request: \"json\" is not a boolean")},
        Refusal{"cwd a number", framed(R"({"command":"status","cwd":3})"),
                QStringLiteral("refused a request: \"cwd\" is not a string")},
        Refusal{"cwd relative", framed(R"({"command":"add","arguments":["a"],"cwd":"src"})"),
                QStringLiteral("refused a request: \"cwd\" is not an absolute path")},
        Refusal{"two URLs", framed(R"({"command":"url","arguments":["trelling://a","trelling://b"]})"),
                QStringLiteral("refused a request: \"url\" takes one URL")},
        Refusal{"add nothing", framed(R"({"command":"add","arguments":[]})"),
                QStringLiteral("refused a request: \"add\" takes at least one directory")},
        Refusal{"relative directory without cwd", framed(R"({"command":"add","arguments":["src"]})"),
                QStringLiteral("refused a request: relative directory \"src\" without \"cwd\"")},
        Refusal{"status with arguments", framed(R"({"command":"status","arguments":["x"]})"),
                QStringLiteral("refused a request: \"status\" takes no arguments")},
        Refusal{"unknown format", framed(R"({"command":"status","format":"xml"})"),
                QStringLiteral("refused a request: unknown format \"xml\"")},
        Refusal{"format of another command", framed(R"({"command":"popup-menu","format":"line"})"),
                QStringLiteral("refused a request: unknown format \"line\"")},
        Refusal{"follow without format", framed(R"({"command":"status","follow":true})"),
                QStringLiteral("refused a request: \"follow\" goes with \"format\"")}),
    [](const ::testing::TestParamInfo<Refusal>& instance) {
        // Test names may hold only letters, digits and underscores, so every other character
        // becomes '_'; "huge length" becomes huge_length.
        std::string name;
        for (const char* c = instance.param.label; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// A directory someone else could enter, or could have put there, is not used: the private folder in
// the temporary directory takes its place, where every start of this user looks next, so there is
// still one instance.
struct UnsafeDirectory {
    // Names the case; the labels are already valid test names.
    const char* label;
    // Spoils the runtime channel directory before the channel starts. It is given that directory
    // and the scratch root.
    std::function<void(const QString& directory, const QString& scratch)> prepare;
    // %1: the directory
    QString line;
    // Cases that give a directory to another user are skipped unless the test runs as root.
    bool needsRoot = false;
};

void PrintTo(const UnsafeDirectory& unsafe, std::ostream* os) {
    *os << unsafe.label;
}

// TMPDIR pointed elsewhere for one scope.
class ScopedTmpDir {
public:
    // Saves TMPDIR, which stays null if the variable was unset, then creates the folder and points
    // TMPDIR at it.
    explicit ScopedTmpDir(const QString& path) : m_saved(qgetenv("TMPDIR")) {
        QDir().mkpath(path);
        qputenv("TMPDIR", QFile::encodeName(path));
    }
    ~ScopedTmpDir() {
        // A null saved value means TMPDIR was unset before, so it is unset again rather than set
        // to empty.
        if (m_saved.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_saved);
    }
    static QString channelDirectoryIn(const QString& tmp) {
        // The fallback name ends in the effective user id, so each user gets their own folder:
        // with user id 1000 it ends in "-1000".
        return tmp + QStringLiteral("/trelling-%1").arg(::geteuid());
    }

private:
    QByteArray m_saved;
};

class InstanceChannelDirectoryTest : public InstanceChannelTest,
                                     public ::testing::WithParamInterface<UnsafeDirectory> {};

TEST_P(InstanceChannelDirectoryTest, IsPassedOverForThePrivateTemporaryFolder) {
    const UnsafeDirectory& unsafe = GetParam();
    if (unsafe.needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "giving a directory to another user needs root";
    // Runs before TMPDIR is redirected, so each case spoils only the runtime side.
    unsafe.prepare(channelDirectory(), m_scratch.path());
    const QString tmp = m_scratch.filePath(QStringLiteral("tmp"));
    // The fallback folder lands inside scratch and goes away with it.
    ScopedTmpDir scopedTmp(tmp);
    LogCapture log;

    InstanceChannel channel(m_clock);
    startRecording(channel);
    // Read back from the environment because the long-path case replaces XDG_RUNTIME_DIR inside
    // prepare.
    const QString runtimeChannel = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/trelling");
    // Exactly one log line, naming what was wrong with the runtime choice.
    EXPECT_EQ(log.lines(),
              QStringList{QStringLiteral("instance channel: ") + unsafe.line.arg(runtimeChannel)});
    // No socket was made under the fixture's runtime folder.
    EXPECT_FALSE(QFileInfo::exists(socketPath()));
    const QString fallback = ScopedTmpDir::channelDirectoryIn(tmp);
    EXPECT_TRUE(QFileInfo::exists(fallback + QStringLiteral("/instance.sock")));
    // The fallback folder was made private, 0700, like the runtime one.
    EXPECT_EQ(modeOf(fallback) & 07777, 0700u);
    // The next start makes the same choice and finds the instance there.
    InstanceChannel second(m_clock);
    // A second channel in the same environment passes over the runtime folder the same way, finds
    // the lock held in the fallback and comes out secondary.
    EXPECT_EQ(second.claim(), InstanceChannel::Role::secondary);
}

INSTANTIATE_TEST_SUITE_P(
    Directories, InstanceChannelDirectoryTest,
    ::testing::Values(
        UnsafeDirectory{"group_readable",
                        [](const QString& directory, const QString&) {
                            QDir().mkpath(directory);
                            // Group read and search bits are enough to make the directory not
                            // private.
                            QFile::setPermissions(directory, owner | QFile::ReadGroup | QFile::ExeGroup);
                        },
                        QStringLiteral("%1 is not a directory private to this user")},
        UnsafeDirectory{"other_user",
                        [](const QString& directory, const QString&) {
                            QDir().mkpath(directory);
                            QFile::setPermissions(directory, owner);
                            // Owned by a different user while its mode is still 0700. chown needs
                            // root, hence needsRoot.
                            ASSERT_EQ(::chown(QFile::encodeName(directory).constData(), 65534, 65534), 0);
                        },
                        QStringLiteral("%1 is not a directory private to this user"), true},
        UnsafeDirectory{"symbolic_link",
                        [](const QString& directory, const QString& scratch) {
                            const QString target = scratch + QStringLiteral("/elsewhere");
                            QDir().mkpath(target);
                            QFile::setPermissions(target, owner);
                            // The channel path becomes a link to a directory that is itself 0700;
                            // the link is refused all the same.
                            ASSERT_TRUE(QFile::link(target, directory));
                        },
                        QStringLiteral("%1 is not a directory private to this user")},
        UnsafeDirectory{"a_file",
                        [](const QString& directory, const QString&) {
                            // An empty regular file where the directory should be.
                            QFile file(directory);
                            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                        },
                        QStringLiteral("%1 is not a directory private to this user")},
        UnsafeDirectory{"runtime_directory_missing",
                        [](const QString& directory, const QString&) {
                            // Removes the runtime folder itself, so the channel directory cannot
                            // be created inside it.
                            QDir(QFileInfo(directory).path()).removeRecursively();
                        },
                        QStringLiteral("cannot create %1: No such file or directory")},
        UnsafeDirectory{"socket_path_too_long",
                        [](const QString&, const QString& scratch) {
                            // A runtime path of more than 100 characters, which with the subfolder
                            // and socket name is longer than a Unix socket address can hold.
                            const QString runtime = scratch + QLatin1Char('/') + QString(100, u'r');
                            QDir().mkpath(runtime);
                            QFile::setPermissions(runtime, owner);
                            // TearDown restores the variable after the test.
                            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
                        },
                        QStringLiteral("socket path too long: %1/instance.sock")}),
    [](const ::testing::TestParamInfo<UnsafeDirectory>& instance) {
        return std::string(instance.param.label);
    });

// With no private place at all, nothing can tell one instance from two: no start becomes one, and a
// client says why it cannot reach it.
TEST_F(InstanceChannelTest, WithNoPrivatePlaceNothingRunsAndTheClientSaysWhy) {
    QDir().mkpath(channelDirectory());
    // Readable and enterable by others, so the runtime choice is not private.
    QFile::setPermissions(channelDirectory(), owner | QFile::ReadOther | QFile::ExeOther);
    const QString tmp = m_scratch.filePath(QStringLiteral("tmp"));
    ScopedTmpDir scopedTmp(tmp);
    // A file in place of the fallback directory spoils the second choice as well.
    QFile blocker(ScopedTmpDir::channelDirectoryIn(tmp));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    LogCapture log;

    InstanceChannel channel(m_clock);
    // With both places spoiled the channel neither claims nor listens.
    EXPECT_EQ(channel.start(), InstanceChannel::Role::unavailable);
    // Both reasons, joined with "; " in the order the places are tried.
    const QString problem = QStringLiteral("%1 is not a directory private to this user; "
                                           "%2 is not a directory private to this user")
                                .arg(channelDirectory(), ScopedTmpDir::channelDirectoryIn(tmp));
    EXPECT_EQ(channel.problem(), problem);
    // deliver makes the same checks in the same environment and reports unreachable, not
    // notRunning.
    const auto delivery = InstanceChannel::deliver(statusRequest(), 1s);
    EXPECT_EQ(delivery.outcome, InstanceChannel::Delivery::Outcome::unreachable);
    // describe adds the program prefix and a final newline to the problem.
    EXPECT_EQ(InstanceChannel::describe(delivery),
              QStringLiteral("trelling: cannot reach the running instance: ") + problem + QLatin1Char('\n'));
    EXPECT_FALSE(QFileInfo::exists(socketPath()));
}

// Whatever a crash or a mishap left where the lock is, the next start takes it over: only a live
// holder of the lock counts.
struct Leftover {
    const char* label;
    // Leaves something at the lock path before the channel starts. It is given the lock path and
    // the scratch root.
    std::function<void(const QString& lockPath, const QString& scratch)> prepare;
};

void PrintTo(const Leftover& leftover, std::ostream* os) {
    *os << leftover.label;
}

// Truncates any existing file. A failed ASSERT in a void helper returns only from the helper; the
// test records the failure and carries on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class InstanceChannelLeftoverTest : public InstanceChannelTest,
                                    public ::testing::WithParamInterface<Leftover> {};

TEST_P(InstanceChannelLeftoverTest, IsTakenOver) {
    QDir().mkpath(channelDirectory());
    // A private channel directory, so the leftover lock is the only thing out of place.
    QFile::setPermissions(channelDirectory(), owner);
    GetParam().prepare(lockPath(), m_scratch.path());

    InstanceChannel channel(m_clock);
    startRecording(channel);
    // The lock is recreated as a regular file, not left as the directory, pipe or link it was.
    EXPECT_TRUE(QFileInfo(lockPath()).isFile());
    EXPECT_FALSE(QFileInfo(lockPath()).isSymLink());
    const auto reply = exchange(InstanceFrame::encode(statusRequest().toJson()));
    EXPECT_TRUE(reply);
    // What a link pointed at is left alone.
    if (QFileInfo::exists(m_scratch.filePath(QStringLiteral("target")))) {
        // The link's target still holds its four bytes, "keep", so taking over the lock did not
        // write through the link.
        EXPECT_EQ(QFileInfo(m_scratch.filePath(QStringLiteral("target"))).size(), 4);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Locks, InstanceChannelLeftoverTest,
    ::testing::Values(Leftover{"empty",
                               [](const QString& lock, const QString&) {
                                   // A zero-length lock.
                                   writeFile(lock, {});
                               }},
                      Leftover{"garbage",
                               [](const QString& lock, const QString&) {
                                   writeFile(lock, QByteArray("\xff\x00zz\n", 5));
                               }},
                      Leftover{"other_host",
                               [](const QString& lock, const QString&) {
                                   // Names a process on another host, which no check on this
                                   // machine can find alive.
                                   writeFile(lock, "4242\ntrelling\nelsewhere.example\n");
                               }},
                      Leftover{"this_process",
                               [](const QString& lock, const QString&) {
                                   // Names this very process, which does not hold the lock through
                                   // any channel, so a matching process id alone does not make a
                                   // holder live.
                                   writeFile(lock, QByteArray::number(qint64(::getpid())) + "\ntrelling\n");
                               }},
                      Leftover{"unreadable",
                               [](const QString& lock, const QString&) {
                                   writeFile(lock, "1\n");
                                   // Mode 0, so an ordinary user cannot read it; root can, which
                                   // the test below covers.
                                   QFile::setPermissions(lock, {});
                               }},
                      Leftover{"directory",
                               [](const QString& lock, const QString&) {
                                   // A directory where the lock file should be.
                                   QDir().mkpath(lock);
                               }},
                      Leftover{"fifo",
                               [](const QString& lock, const QString&) {
                                   // A named pipe at the lock path.
                                   ASSERT_EQ(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
                               }},
                      Leftover{"symbolic_link",
                               [](const QString& lock, const QString& scratch) {
                                   // Four bytes, checked again after the takeover.
                                   writeFile(scratch + QStringLiteral("/target"), "keep");
                                   ASSERT_TRUE(QFile::link(scratch + QStringLiteral("/target"), lock));
                               }}),
    [](const ::testing::TestParamInfo<Leftover>& instance) { return std::string(instance.param.label); });

// As root the unreadable lock above is readable all the same; the same leftover for an ordinary user.
TEST_F(InstanceChannelTest, AnUnreadableLockIsTakenOverByAnOrdinaryUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as an ordinary user already: covered by the leftover table";
    // Used as the id of the ordinary user the forked child becomes.
    constexpr uid_t nobody = 65534;
    // Reachable for that user: every folder on the way lets it through.
    QTemporaryDir shared(QDir::tempPath() + QStringLiteral("/trelling-nobody-XXXXXX"));
    // Created by root in the system temporary directory; the XXXXXX becomes a unique suffix.
    ASSERT_TRUE(shared.isValid());
    // Others may pass through but not list, so the child reaches runtime only by its full path.
    QFile::setPermissions(shared.path(), owner | QFile::ExeOther);
    const QString runtime = shared.filePath(QStringLiteral("runtime"));
    const QString dir = runtime + QStringLiteral("/trelling");
    QDir().mkpath(dir);
    writeFile(dir + QStringLiteral("/instance.lock"), "1\n");
    // Runtime folder, channel folder and lock all belong to the target user, so they pass the
    // privacy check for that user.
    for (const QString& path : {runtime, dir, dir + QStringLiteral("/instance.lock")})
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), nobody, nobody), 0);
    QFile::setPermissions(runtime, owner);
    QFile::setPermissions(dir, owner);
    // Mode 0 on the lock: its owner cannot read it without root.
    QFile::setPermissions(dir + QStringLiteral("/instance.lock"), {});

    // Encoded before the fork, so the child only has to call setenv.
    const QByteArray runtimeNative = QFile::encodeName(runtime);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Groups first, then the group id, then the user id: once the user id is dropped the
        // process may no longer change its groups. Exit 3 marks a failed switch.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0)
            ::_exit(3);
        ::setenv("XDG_RUNTIME_DIR", runtimeNative.constData(), 1);
        // Built in the child, after the switch, with the fixture's clock as copied by fork.
        InstanceChannel channel(m_clock);
        ::_exit(channel.claim() == InstanceChannel::Role::instance ? 0 : 1);
    }
    int status = 0;
    // The parent stays root and collects the child's verdict from its exit status.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: could not become the ordinary user; 1: the lock was not taken";
}

// A live holder is what makes a start secondary, and asking whether one runs takes nothing from it.
TEST_F(InstanceChannelTest, ALiveHolderMakesEveryOtherStartSecondary) {
    InstanceChannel first(m_clock);
    ASSERT_EQ(first.claim(), InstanceChannel::Role::instance);
    // Three channels in turn, each destroyed at the end of its pass; none may take the lock from
    // the live holder.
    for (int i = 0; i < 3; ++i) {
        InstanceChannel other(m_clock);
        EXPECT_EQ(other.claim(), InstanceChannel::Role::secondary);
        // With a zero wait, deliver finds the lock held but nobody listening and reports noAnswer
        // rather than notRunning.
        EXPECT_EQ(InstanceChannel::deliver(statusRequest(), 0ms).outcome,
                  InstanceChannel::Delivery::Outcome::noAnswer);
    }
}

TEST_F(InstanceChannelTest, RequestsBeyondTheLimitsAreNotSentAndTheClientSaysWhichLimit) {
    InstanceRequest many;
    many.command = InstanceRequest::Command::add;
    // One past maxArguments, which is 1001; refused on the client side before anything is sent.
    for (int i = 0; i <= InstanceRequest::maxArguments; ++i)
        many.arguments << QStringLiteral("/d");
    auto delivery = InstanceChannel::deliver(many, 1s);
    EXPECT_EQ(delivery.outcome, InstanceChannel::Delivery::Outcome::refused);
    EXPECT_EQ(InstanceChannel::describe(delivery),
              QStringLiteral("trelling: not sent to the running instance: too many arguments (1001; at most "
                             "1000 at a time)\n"));

    InstanceRequest large;
    large.command = InstanceRequest::Command::add;
    // One path of 70001 characters; its JSON is larger than the 65536-byte limit although it is a
    // single argument.
    large.arguments << QLatin1Char('/') + QString(70000, u'x');
    delivery = InstanceChannel::deliver(large, 1s);
    EXPECT_EQ(delivery.outcome, InstanceChannel::Delivery::Outcome::refused);
    // Only the ends are checked, since the exact byte count depends on how the request is encoded.
    EXPECT_TRUE(delivery.problem.startsWith(QStringLiteral("the request is too large (")))
        << delivery.problem.toStdString();
    EXPECT_TRUE(delivery.problem.endsWith(QStringLiteral(" bytes; at most 65536)")));

    // Within the limits, but nothing holds the lock in this test, so the outcome is notRunning.
    EXPECT_EQ(InstanceChannel::deliver(statusRequest(), 1s).outcome,
              InstanceChannel::Delivery::Outcome::notRunning);
}

TEST_F(InstanceChannelTest, WithoutRuntimeDirectoryAPrivateFolderInTheTemporaryDirectoryIsUsed) {
    // Saved here because this test changes TMPDIR directly rather than through ScopedTmpDir.
    const QByteArray savedTmp = qgetenv("TMPDIR");
    // Without XDG_RUNTIME_DIR, the temporary directory is the only place left; TearDown restores
    // the variable.
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(m_scratch.path()));
    // The scratch path plus the user id suffix, as in channelDirectoryIn.
    const QString expected = m_scratch.path() + QStringLiteral("/trelling-%1").arg(::geteuid());
    {
        InstanceChannel channel(m_clock);
        startRecording(channel);
        // directory() reports the directory the channel chose.
        EXPECT_EQ(InstanceChannel::directory(), expected);
        EXPECT_EQ(modeOf(expected) & 07777, 0700u);
        EXPECT_EQ(modeOf(expected + QStringLiteral("/instance.sock")) & 07777, 0600u);
    }
    // A null saved value means TMPDIR was unset before, so it is unset again.
    if (savedTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTmp);
}
