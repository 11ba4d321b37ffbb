#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <chrono>
#include <optional>

// The current test run once more in a child process of the same test program, for what can only be
// seen from outside: a process that ends itself, or one killed on purpose. The test body asks
// argument() to tell which side it is on.
class ChildProcess {
public:
    // In the child: the text its parent passed. In the parent (any ordinary run): nothing.
    static std::optional<QString> argument();

    // Starts the current test in a child that sees `argument`. The child's own temporary home is
    // made under `scratchDir`, which the caller removes: a child that is killed or ends itself
    // cannot clean up after itself.
    ChildProcess(const QString& argument, const QString& scratchDir);
    // Kills the child if it still runs.
    ~ChildProcess();

    // Waits for a line on the child's standard output that starts with `prefix`, and returns it.
    std::optional<QString> waitForLine(const QString& prefix,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Whether the child still runs. Polled with the event loop turning (QTest::qWaitFor), it waits
    // for the child without blocking what the test process serves meanwhile.
    bool isRunning() const;
    // SIGKILL, then waits for the child to be gone.
    void kill();
    bool waitForFinished(std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // After it finished: whether it exited by itself (not by a signal), and with what code.
    bool exitedNormally() const;
    int exitCode() const;
    QByteArray standardError();

private:
    QProcess m_process;
};
