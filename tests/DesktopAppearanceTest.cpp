/*
 * Tests DesktopAppearance, which reads the settings portal's color-scheme over D-Bus, against a
 * fake portal exported on a private session bus. The fake's public answer field picks how its Read
 * replies, and it counts every read. Its announce method sends the SettingChanged signal that the
 * reader follows. Each test connects the portal and the reader under separate connection names on
 * the same bus. Reads are asynchronous, so results only arrive while a QSignalSpy wait runs the
 * event loop, and settles is what lets each step wait for the value it expects.
 */
#include "platform/desktop/DesktopAppearance.h"
#include "support/PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// The reader addresses this well-known name and path. The fake registers both and its destructor
// withdraws them, which is how a portal disappears in the no-portal test.
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// The settings portal, as much of it as the reader uses, served on a connection of its own.
class FakeSettingsPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // With wrapped, the scheme comes back inside two nested variants; with plain, inside one. With
    // error, the reply is a NotFound error. With never, the reply is delayed and never sent, so
    // only the reader's own timeout ends the call.
    enum class Answer { wrapped, plain, error, never };

    explicit FakeSettingsPortal(const QDBusConnection& bus) : m_bus(bus) {}
    ~FakeSettingsPortal() override {
        m_bus.unregisterObject(portalPath);
        m_bus.unregisterService(portalService);
    }

    // Because of the short-circuit, the service name is taken only after the object is exported at
    // the path.
    bool start() {
        return m_bus.registerObject(portalPath, this,
                                    QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
               m_bus.registerService(portalService);
    }

    Answer answer = Answer::wrapped;
    uint scheme = 0;
    // This counts every Read call, including error and unanswered ones. The change test compares
    // it to show that a signal triggers no new read.
    int reads = 0;

    void announce(uint value) {
        QDBusMessage signal = QDBusMessage::createSignal(
            portalPath, QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(value));
        m_bus.send(signal);
    }

public slots:
    // Taking the incoming QDBusMessage as the last argument lets the slot reply later or with an
    // error. Once setDelayedReply is set, QtDBus discards the returned value and sends nothing
    // itself. Any group or key other than appearance/color-scheme gets NotFound, whatever answer
    // is set.
    QDBusVariant Read(const QString& group, const QString& key, const QDBusMessage& message) {
        ++reads;
        if (group != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme") ||
            answer == Answer::error) {
            message.setDelayedReply(true);
            m_bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                QStringLiteral("Requested setting not found")));
            return {};
        }
        if (answer == Answer::never) {
            message.setDelayedReply(true); // and no reply ever comes
            return {};
        }
        if (answer == Answer::wrapped)
            return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
        return QDBusVariant(scheme);
    }

private:
    QDBusConnection m_bus;
};

// If the value is already there, this returns at once. Otherwise it waits for one changed signal
// and compares again, so a change to some other value fails instead of waiting longer.
bool settles(DesktopAppearance& reader, std::optional<bool> expected, int timeoutMs = 3000) {
    QSignalSpy spy(&reader, &DesktopAppearance::changed);
    return reader.prefersDark() == expected || (spy.wait(timeoutMs) && reader.prefersDark() == expected);
}

// Reader and portal meet on a bus of the test's own.
class DesktopAppearanceTest : public ::testing::Test {
protected:
    // Asserting here stops the test before its body if the private bus could not start.
    void SetUp() override { ASSERT_TRUE(m_bus.isValid()); }

    PrivateSessionBus m_bus;
};

} // namespace

// The expected values are as follows. Any depth of variant wrapping is unwrapped. Unsigned or
// signed 1 means dark, while 0 and 2 do not. A string or an empty variant gives nullopt.
TEST(DesktopAppearanceValueTest, UnwrapsAndMapsTheScheme) {
    const auto wrapped = [](const QVariant& v) {
        return QVariant::fromValue(QDBusVariant(v));
    };
    EXPECT_EQ(DesktopAppearance::prefersDarkFrom(QVariant(1u)), true);
    EXPECT_EQ(DesktopAppearance::prefersDarkFrom(wrapped(QVariant(1u))), true);
    EXPECT_EQ(DesktopAppearance::prefersDarkFrom(wrapped(wrapped(QVariant(1u)))), true);
    EXPECT_EQ(DesktopAppearance::prefersDarkFrom(wrapped(QVariant(2u))), false);
    EXPECT_EQ(DesktopAppearance::prefersDarkFrom(wrapped(QVariant(0u))), false);
    EXPECT_EQ(DesktopAppearance::prefersDarkFrom(QVariant(1)), true);
    EXPECT_EQ(DesktopAppearance::prefersDarkFrom(wrapped(QVariant(QStringLiteral("dark")))), std::nullopt);
    EXPECT_EQ(DesktopAppearance::prefersDarkFrom(QVariant()), std::nullopt);
}

TEST_F(DesktopAppearanceTest, ReadsThePortalInEitherWrappingAndFollowsItsChanges) {
    FakeSettingsPortal portal(m_bus.connect(QStringLiteral("portal")));
    ASSERT_TRUE(portal.start());

    portal.answer = FakeSettingsPortal::Answer::wrapped;
    portal.scheme = 1;
    DesktopAppearance reader(m_bus.connect(QStringLiteral("reader")));
    EXPECT_EQ(reader.prefersDark(), std::nullopt); // nothing is read before the event loop runs
    EXPECT_TRUE(settles(reader, true));

    portal.answer = FakeSettingsPortal::Answer::plain;
    portal.scheme = 2;
    reader.refresh();
    EXPECT_TRUE(settles(reader, false));

    // The portal announces a change: no new read is needed.
    const int reads = portal.reads;
    portal.announce(1);
    EXPECT_TRUE(settles(reader, true));
    EXPECT_EQ(portal.reads, reads);
}

TEST_F(DesktopAppearanceTest, ErrorsSilenceAndTimeoutsCountAsNothing) {
    FakeSettingsPortal portal(m_bus.connect(QStringLiteral("portal")));
    ASSERT_TRUE(portal.start());
    portal.scheme = 1;
    // The second argument, 200, is the short timeout the never case relies on. It is well inside
    // the 3000 ms that settles waits.
    DesktopAppearance reader(m_bus.connect(QStringLiteral("reader")), 200);
    ASSERT_TRUE(settles(reader, true));

    portal.answer = FakeSettingsPortal::Answer::error;
    reader.refresh();
    // A failed read turns the known true back into nullopt rather than keeping the old value.
    EXPECT_TRUE(settles(reader, std::nullopt));

    portal.answer = FakeSettingsPortal::Answer::wrapped;
    reader.refresh();
    ASSERT_TRUE(settles(reader, true));

    // A portal that never answers: the short timeout gives up, and the caller never waited for it.
    portal.answer = FakeSettingsPortal::Answer::never;
    QElapsedTimer clock;
    clock.start();
    reader.refresh();
    // refresh must return within 100 ms even though the portal never replies, so the call is sent
    // without blocking. The 200 ms timeout later turns it into nullopt.
    EXPECT_LT(clock.elapsed(), 100);
    EXPECT_TRUE(settles(reader, std::nullopt));
}

TEST_F(DesktopAppearanceTest, NoPortalMeansNothingUntilOneAppears) {
    DesktopAppearance reader(m_bus.connect(QStringLiteral("reader")));
    QSignalSpy changes(&reader, &DesktopAppearance::changed);
    // readFinished fires even when prefersDark stays nullopt, whereas changed does not. The test
    // therefore waits on it to know that the failed read has ended.
    QSignalSpy reads(&reader, &DesktopAppearance::readFinished);
    // The read fails at once without a portal on the bus; nothing changes.
    ASSERT_TRUE(reads.wait(3000));
    EXPECT_EQ(reader.prefersDark(), std::nullopt);
    EXPECT_EQ(changes.count(), 0);

    // A portal that starts later is read as soon as it takes its name, and forgotten when it goes.
    const QDBusConnection portalConnection = m_bus.connect(QStringLiteral("portal"));
    {
        FakeSettingsPortal portal(portalConnection);
        portal.scheme = 1;
        ASSERT_TRUE(portal.start());
        EXPECT_TRUE(settles(reader, true));
    }
    // Leaving the block destroys the fake, which unregisters its name. The reader then falls back
    // to nullopt.
    EXPECT_TRUE(settles(reader, std::nullopt));

    // Without any bus at all.
    DesktopAppearance unconnected(QDBusConnection(QStringLiteral("no-such-connection")));
    // A named connection that was never opened is not connected. Even so, a read still finishes
    // and reports nothing.
    QSignalSpy unconnectedReads(&unconnected, &DesktopAppearance::readFinished);
    ASSERT_TRUE(unconnectedReads.wait(3000));
    EXPECT_EQ(unconnected.prefersDark(), std::nullopt);
}

#include "DesktopAppearanceTest.moc"
