/*
 * Runs the current gtest test again in a child copy of the test program and lets the parent watch
 * it from outside. The child learns that it is the child, and what its argument is, from an
 * environment variable. The parent reads its standard output line by line, polls or waits for its
 * end, kills it, and reads its exit status and standard error.
 */
#include "support/ChildProcess.h"

#include "support/ForkedProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {
// Set only in the child's environment, so argument() looks at presence, not content: an empty
// argument still marks the child.
constexpr const char* argumentVariable = "TRELLING_TEST_CHILD_ARGUMENT";
} // namespace

std::optional<QString> ChildProcess::argument() {
    if (!qEnvironmentVariableIsSet(argumentVariable))
        return std::nullopt;
    return qEnvironmentVariable(argumentVariable);
}

ChildProcess::ChildProcess(const QString& argument, const QString& scratchDir) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(argumentVariable), argument);
    // The test main makes the child's temporary home under TMPDIR.
    environment.insert(QStringLiteral("TMPDIR"), scratchDir);
    QDir().mkpath(scratchDir);
    m_process.setProcessEnvironment(environment);
    startWithFork(m_process);
    m_process.setProgram(QCoreApplication::applicationFilePath());
    // The filter selects exactly the suite and test that are running, so the child repeats only
    // this test.
    m_process.setArguments(
        {QStringLiteral("--gtest_filter=%1.%2")
             .arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()))});
    m_process.start();
}

ChildProcess::~ChildProcess() {
    if (m_process.state() != QProcess::NotRunning)
        kill();
}

// Output lines that do not start with the prefix are read and discarded. Buffered lines are
// checked before the exit test, so lines from a child that has already ended are still found.
std::optional<QString> ChildProcess::waitForLine(const QString& prefix, std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    for (;;) {
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            if (line.startsWith(prefix))
                return line;
        }
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return std::nullopt;
        m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    }
}

bool ChildProcess::isRunning() const {
    return m_process.state() != QProcess::NotRunning;
}

void ChildProcess::kill() {
    m_process.kill();
    // No timeout, so the child is gone when kill() returns and the destructor will not kill it
    // again.
    m_process.waitForFinished(-1);
}

bool ChildProcess::waitForFinished(std::chrono::milliseconds timeout) {
    return m_process.waitForFinished(static_cast<int>(timeout.count()));
}

bool ChildProcess::exitedNormally() const {
    return m_process.exitStatus() == QProcess::NormalExit;
}

int ChildProcess::exitCode() const {
    return m_process.exitCode();
}

QByteArray ChildProcess::standardError() {
    return m_process.readAllStandardError();
}
