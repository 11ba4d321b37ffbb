/*
 * Tests the two global-shortcut binders, one speaking to Plasma's shortcut service and one to the
 * GlobalShortcuts portal, each against a fake service on a private session bus. Each fixture opens
 * the bus, puts the fake on one connection and the real binder on another, then drives the binder
 * with setShortcut and watches its state. Replies cross the bus asynchronously, so most checks
 * spin the event loop until the expected state appears.
 */
#include "platform/desktop/KGlobalAccelShortcut.h"
#include "platform/desktop/PortalGlobalShortcut.h"
#include "support/FakeGlobalShortcutsPortal.h"
#include "support/FakeKGlobalAccel.h"
#include "support/PrivateSessionBus.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using State = GlobalShortcut::State;

// Plasma's shortcut service played by a fake on a private bus, spoken to by the real binder.
class KGlobalAccelShortcutTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_service.isRegistered()); }

    // Spins the event loop for up to 10000 ms until the binder reaches `state`, returning false on
    // timeout; states only change once bus replies are processed.
    bool waitFor(State state) {
        return QTest::qWaitFor([&] { return m_binder.state() == state; }, 10000);
    }

    // Members are built in declaration order, so the bus must come first: both connections below
    // are opened on it.
    PrivateSessionBus m_bus;
    FakeKGlobalAccel m_service{m_bus.connect(QStringLiteral("kglobalaccel"))};
    KGlobalAccelShortcut m_binder{m_bus.connect(QStringLiteral("trelling"))};
};

TEST_F(KGlobalAccelShortcutTest, BoundAndPressedThroughTheService) {
    EXPECT_TRUE(KGlobalAccelShortcut::isAvailable(m_bus.connect(QStringLiteral("probe"))));
    m_binder.setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+T")));
    ASSERT_TRUE(waitFor(State::bound));
    EXPECT_EQ(m_binder.shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+T")));
    EXPECT_EQ(m_service.registered().value(0), KGlobalAccelShortcut::actionId());

    QSignalSpy activated(&m_binder, &GlobalShortcut::activated);
    // The first press names another action and must be ignored; a count of exactly one, checked
    // after a short extra wait for late signals, shows only the binder's own action fires.
    m_service.press(QStringLiteral("trelling"), QStringLiteral("other-action"));
    m_service.press(QStringLiteral("trelling"), QStringLiteral("popup-menu"));
    ASSERT_TRUE(activated.wait(5000));
    QTest::qWait(100);
    EXPECT_EQ(activated.count(), 1);

    // Recording a new key rests every global shortcut, through the service's own switch.
    m_binder.setSuspended(true);
    m_binder.setSuspended(false);
    // The fake records each block request in order, so suspending then resuming yields exactly
    // true followed by false.
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_service.blocks() == QList<bool>{true, false}; }, 5000));

    m_binder.setShortcut({});
    EXPECT_TRUE(waitFor(State::off));
}

TEST_F(KGlobalAccelShortcutTest, TakenChangedInSettingsAndNoAnswer) {
    // Reserving the key's combined code makes the fake refuse it, which the binder must report as
    // taken.
    m_service.reserve(QKeySequence(QStringLiteral("Meta+E"))[0].toCombined());
    m_binder.setShortcut(QKeySequence(QStringLiteral("Meta+E")));
    EXPECT_TRUE(waitFor(State::taken));

    m_binder.setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+T")));
    ASSERT_TRUE(waitFor(State::bound));
    // The desktop has the last word: the key set in System Settings is the one reported.
    m_service.changeInSettings(KGlobalAccelShortcut::actionId(),
                               QKeySequence(QStringLiteral("Meta+G"))[0].toCombined());
    ASSERT_TRUE(waitFor(State::changedElsewhere));
    EXPECT_EQ(m_binder.shortcut(), QKeySequence(QStringLiteral("Meta+G")));

    // With the fake silent, setShortcut leaves the state pending at once, and only the binder's
    // own timeout turns it unavailable.
    m_service.setSilent(true);
    m_binder.setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+Y")));
    EXPECT_EQ(m_binder.state(), State::pending);
    ASSERT_TRUE(waitFor(State::unavailable));
    EXPECT_TRUE(m_binder.reason().contains(QStringLiteral("did not answer")));
}

// No fake is registered on this fresh bus, so the probe finds nothing to talk to.
TEST(KGlobalAccelAvailabilityTest, AbsentWithoutTheService) {
    PrivateSessionBus bus;
    EXPECT_FALSE(KGlobalAccelShortcut::isAvailable(bus.connect(QStringLiteral("probe"))));
}

// The GlobalShortcuts portal played by a fake on a private bus.
class PortalGlobalShortcutTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_portal.isRegistered()); }

    bool waitFor(State state) {
        return QTest::qWaitFor([&] { return m_binder.state() == state; }, 10000);
    }

    PrivateSessionBus m_bus;
    FakeGlobalShortcutsPortal m_portal{m_bus.connect(QStringLiteral("portal"))};
    PortalGlobalShortcut m_binder{m_bus.connect(QStringLiteral("trelling"))};
};

TEST_F(PortalGlobalShortcutTest, BoundWithThePreferredTriggerAndActivated) {
    EXPECT_TRUE(PortalGlobalShortcut::isAvailable(m_bus.connect(QStringLiteral("probe"))));
    m_binder.setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+T")));
    ASSERT_TRUE(waitFor(State::bound));
    ASSERT_EQ(m_portal.lastBound().size(), 1);
    EXPECT_EQ(m_portal.lastBound().first().id, QStringLiteral("popup-menu"));
    // The trigger is sent in the portal's notation, while shortcutText keeps Qt's notation of the
    // key asked for.
    EXPECT_EQ(m_portal.lastBound().first().properties.value(QStringLiteral("preferred_trigger")),
              QStringLiteral("CTRL+ALT+t"));
    EXPECT_EQ(m_binder.shortcutText(), QStringLiteral("Ctrl+Alt+T"));

    QSignalSpy activated(&m_binder, &GlobalShortcut::activated);
    m_portal.press(QStringLiteral("popup-menu"));
    ASSERT_TRUE(activated.wait(5000));

    m_binder.setShortcut({});
    // Unlike the Plasma binder, clearing here is checked immediately, without waiting for the bus.
    EXPECT_EQ(m_binder.state(), State::off);
}

TEST_F(PortalGlobalShortcutTest, TheDesktopsChoiceChangesAndRefusalsAreReported) {
    // The desktop binds another key than the one asked for: its key is shown.
    m_portal.setTrigger(QStringLiteral("Super+M"));
    m_binder.setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+T")));
    ASSERT_TRUE(waitFor(State::bound));
    EXPECT_EQ(m_binder.shortcutText(), QStringLiteral("Super+M"));

    m_portal.changeInSettings(QStringLiteral("Super+P"));
    ASSERT_TRUE(waitFor(State::changedElsewhere));
    EXPECT_EQ(m_binder.shortcutText(), QStringLiteral("Super+P"));

    // Bound without a key: taken.
    m_portal.setTrigger(QString());
    m_binder.setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+U")));
    EXPECT_TRUE(waitFor(State::taken));

    // A cancelled request and a silent portal both end unavailable; only silence is checked for
    // its reason.
    m_portal.setCancel(true);
    m_binder.setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+V")));
    EXPECT_TRUE(waitFor(State::unavailable));

    m_portal.setSilent(true);
    m_binder.setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+W")));
    ASSERT_TRUE(waitFor(State::unavailable));
    EXPECT_TRUE(m_binder.reason().contains(QStringLiteral("did not answer")));
}

} // namespace
