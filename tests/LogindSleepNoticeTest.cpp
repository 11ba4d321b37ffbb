/*
 * Tests LogindSleepNotice against a fake logind on a private D-Bus: it should take a "delay" sleep
 * inhibitor, emit willSleep while still holding it, release it once the receivers return, then
 * emit didWake and take a new inhibitor on waking. Each fixture test starts logind (when wanted)
 * before the notice, and the notice's signal spies are made as it is built so no early signal is
 * missed. Further cases cover a refused inhibitor, a logind that appears late, a sleep signal from
 * another sender and an unreachable bus, with the log captured to check what gets reported.
 */
#include "platform/desktop/LogindSleepNotice.h"

#include "support/FakeLogind.h"
#include "support/LogCapture.h"
#include "support/PrivateSessionBus.h"
#include "support/WaitUntil.h"

#include <QDBusMessage>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Readable failure messages for the Inhibit arguments.
static void PrintTo(const QStringList& value, std::ostream* os) {
    *os << value.join(QStringLiteral(" | ")).toStdString();
}
// Prints every recorded Inhibit call joined by "; ", so a mismatch in inhibitCalls shows all four
// arguments of each call.
static void PrintTo(const QList<QStringList>& value, std::ostream* os) {
    for (const QStringList& call : value) {
        PrintTo(call, os);
        *os << "; ";
    }
}

namespace {

// The arguments of logind's Inhibit in order (what, who, why, mode); "delay" lets sleep wait until
// the descriptor is released, rather than blocking it.
const QStringList expectedInhibit{QStringLiteral("sleep"), QStringLiteral("Trelling"),
                                  QStringLiteral("Remind of uncommitted work before sleeping"),
                                  QStringLiteral("delay")};

// A private bus stands in for the system bus; logind, when there, has a connection of its own so its
// descriptors really travel through the daemon.
class LogindSleepNoticeTest : public ::testing::Test {
protected:
    // Every test needs the private bus, so the test stops here when it could not be started.
    void SetUp() override { ASSERT_TRUE(m_bus.isValid()); }

    // The returned reference stays valid while m_logind holds the fake; a failed registration is
    // reported but does not stop the test.
    FakeLogind& startLogind() {
        m_logind = std::make_unique<FakeLogind>(m_bus.connect(QStringLiteral("logind")));
        EXPECT_TRUE(m_logind->isRegistered());
        return *m_logind;
    }
    // The spies are made before returning, so willSleep or didWake emitted from the first
    // event-loop turns are still counted.
    std::unique_ptr<LogindSleepNotice> startNotice() {
        auto notice = std::make_unique<LogindSleepNotice>(m_bus.connect(QStringLiteral("app")));
        m_willSleep = std::make_unique<QSignalSpy>(notice.get(), &SleepNotice::willSleep);
        m_didWake = std::make_unique<QSignalSpy>(notice.get(), &SleepNotice::didWake);
        return notice;
    }
    // Only valid after startLogind, since it goes through m_logind.
    int inhibitCalls() const { return int(m_logind->inhibitCalls().size()); }

    PrivateSessionBus m_bus;
    std::unique_ptr<FakeLogind> m_logind;
    std::unique_ptr<QSignalSpy> m_willSleep;
    std::unique_ptr<QSignalSpy> m_didWake;
    LogCapture m_log;
};

TEST_F(LogindSleepNoticeTest, HoldsTheInhibitorUntilTheSleepReceiversRanAndTakesItAgainOnWaking) {
    FakeLogind& logind = startLogind();
    auto notice = startNotice();
    ASSERT_TRUE(waitUntil([&] { return notice->holdsInhibitor(); }));
    EXPECT_EQ(logind.inhibitCalls(), QList<QStringList>{expectedInhibit});
    EXPECT_EQ(logind.heldCount(), 1);

    // The system waits for the receivers: the inhibitor is still held while they run.
    int heldDuringReceivers = -1;
    // Records the held count at the moment a receiver runs; 1 here shows the release only follows
    // the receivers.
    QObject::connect(notice.get(), &SleepNotice::willSleep,
                     [&] { heldDuringReceivers = logind.heldCount(); });
    logind.prepareForSleep(true);
    ASSERT_TRUE(waitUntil([&] { return m_willSleep->size() == 1; }));
    EXPECT_EQ(heldDuringReceivers, 1);
    // The notice stops reporting the inhibitor at once, while the release through the bus is
    // awaited on the next line.
    EXPECT_FALSE(notice->holdsInhibitor());
    EXPECT_TRUE(waitUntil([&] { return logind.releasedCount() == 1; }));
    EXPECT_EQ(m_didWake->size(), 0);
    // Still one Inhibit call: going to sleep does not ask for a new inhibitor.
    EXPECT_EQ(inhibitCalls(), 1);

    logind.prepareForSleep(false);
    ASSERT_TRUE(waitUntil([&] { return m_didWake->size() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return notice->holdsInhibitor(); }));
    EXPECT_EQ(logind.inhibitCalls(), QList<QStringList>(2, expectedInhibit));
    EXPECT_EQ(logind.heldCount(), 1);
    EXPECT_EQ(m_willSleep->size(), 1);

    // A second night goes the same way, with the inhibitor taken on waking.
    logind.prepareForSleep(true);
    ASSERT_TRUE(waitUntil([&] { return m_willSleep->size() == 2; }));
    // The inhibitor taken on waking is released in turn, so the count falls to 0.
    EXPECT_TRUE(waitUntil([&] { return logind.heldCount() == 0; }));
    EXPECT_TRUE(m_log.lines().isEmpty()) << m_log.lines().join(u'\n').toStdString();
}

// With Inhibit refused, inhibitFinished still fires for each attempt, and both sleep notices
// arrive anyway.
TEST_F(LogindSleepNoticeTest, ARefusedInhibitorStillLeavesTheNotices) {
    FakeLogind& logind = startLogind();
    logind.setRefuseInhibit(true);
    auto notice = startNotice();
    QSignalSpy finished(notice.get(), &LogindSleepNotice::inhibitFinished);
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }));
    EXPECT_FALSE(notice->holdsInhibitor());

    logind.prepareForSleep(true);
    logind.prepareForSleep(false);
    ASSERT_TRUE(waitUntil([&] { return m_didWake->size() == 1; }));
    EXPECT_EQ(m_willSleep->size(), 1);
    // Asked again on waking, refused again, said once.
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 2; }));
    // Two refusals, one at start and one on waking, yet only one log line.
    EXPECT_EQ(m_log.lines(), QStringList{QStringLiteral("No delay before sleep: Permission denied")});
}

// Without logind the first attempt finishes with no inhibitor and one log line.
TEST_F(LogindSleepNoticeTest, WithoutLogindThereAreNoNoticesUntilItComes) {
    auto notice = startNotice();
    QSignalSpy finished(notice.get(), &LogindSleepNotice::inhibitFinished);
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }));
    EXPECT_FALSE(notice->holdsInhibitor());
    EXPECT_EQ(m_log.lines().size(), 1);

    // The signal from something that is not logind is not taken for logind's.
    QDBusConnection impostor = m_bus.connect(QStringLiteral("impostor"));
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForSleep"));
    signal << true;
    impostor.send(signal);

    FakeLogind& logind = startLogind();
    // The notice takes the inhibitor when logind registers later, without being built again.
    ASSERT_TRUE(waitUntil([&] { return notice->holdsInhibitor(); }));
    EXPECT_EQ(logind.inhibitCalls(), QList<QStringList>{expectedInhibit});
    EXPECT_EQ(m_willSleep->size(), 0);
    logind.prepareForSleep(true);
    ASSERT_TRUE(waitUntil([&] { return m_willSleep->size() == 1; }));
    EXPECT_EQ(m_didWake->size(), 0);
    // Logind's arrival adds nothing to the log.
    EXPECT_EQ(m_log.lines().size(), 1);
}

TEST(LogindSleepNoticeWithoutBus, NothingFailsAndNothingIsNoticed) {
    LogCapture log;
    const QString name = QStringLiteral("trelling-test-nowhere");
    LogindSleepNotice notice(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), name));
    QSignalSpy finished(&notice, &LogindSleepNotice::inhibitFinished);
    QSignalSpy willSleep(&notice, &SleepNotice::willSleep);
    EXPECT_TRUE(waitUntil([&] { return finished.size() == 1; }));
    EXPECT_FALSE(notice.holdsInhibitor());
    EXPECT_EQ(willSleep.size(), 0);
    EXPECT_LE(log.lines().size(), 1);
    // Drops the named connection so the name is free for another run.
    QDBusConnection::disconnectFromBus(name);
}

} // namespace
