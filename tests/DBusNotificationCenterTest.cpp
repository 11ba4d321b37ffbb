/*
 * Drives DBusNotificationCenter against FakeNotificationServer on a private session bus, with the
 * center and the server on separate connections of the same process and thread. Nearly every check
 * depends on the event loop, so the tests spin it with waitFor until a condition holds. They use
 * roundTrip, a call to the server and back, to be sure that whatever each side sent earlier has
 * been handled by the other. The tests cover what a Notify call carries, how activations and
 * closes from the server reach the center's list and its activated signal, and how removals close
 * on the server even when its answer comes late. They also cover the fallback to a log line when
 * no server or no bus is there.
 */
#include "platform/desktop/DBusNotificationCenter.h"

#include "support/FakeNotificationServer.h"
#include "support/LogCapture.h"
#include "support/PrivateSessionBus.h"

#include <QDBusPendingCallWatcher>
#include <QDebug>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Readable failure messages for the Qt values compared below.
template <typename T> static std::string debugText(const T& value) {
    // QDebug with nospace renders the value as qDebug output would, e.g. a QString in quotes,
    // which gtest could not print readably by itself.
    QString text;
    QDebug(&text).nospace() << value;
    return text.toStdString();
}
// Picked up by gtest for QString, QStringList and QVariant arguments of the EXPECT macros below.
static void PrintTo(const QString& value, std::ostream* os) {
    *os << debugText(value);
}
static void PrintTo(const QStringList& value, std::ostream* os) {
    *os << debugText(value);
}
static void PrintTo(const QVariant& value, std::ostream* os) {
    *os << debugText(value);
}

namespace {
using ActivationType = UserNotificationCenter::ActivationType;

// Generous: the bus runs in another process on a machine shared with other builds.
constexpr int waitMs = 10000;

template <typename Predicate> bool waitFor(Predicate predicate) {
    // Spins the event loop until predicate returns true or waitMs passes, and returns the
    // predicate's last result, so callers must assert on it.
    return QTest::qWaitFor(predicate, waitMs);
}

// A notification with both buttons, text, and a name in userInfo; the tests tell reminders apart
// by that name.
UserNotification reminder(const QString& name) {
    UserNotification notification;
    notification.setTitle(QStringLiteral("Did you forgot to commit ") + name + QStringLiteral("?"));
    notification.setInformativeText(QStringLiteral("Click to access the repository"));
    notification.setUserInfo({{QStringLiteral("name"), name}});
    notification.setActionButtonTitle(QStringLiteral("in an hour"));
    notification.setOtherButtonTitle(QStringLiteral("tomorrow"));
    return notification;
}

UserNotification allSafe() {
    UserNotification notification;
    notification.setTitle(QStringLiteral("Congratulations!"));
    notification.setInformativeText(QStringLiteral("All repositories are safe."));
    // No action button and no other button, so the center should offer no actions at all.
    notification.setHasActionButton(false);
    return notification;
}

QStringList identifiers(const QList<UserNotification>& notifications) {
    QStringList list;
    for (const UserNotification& notification : notifications)
        list << notification.identifier();
    return list;
}

class DBusNotificationCenterTest : public ::testing::Test {
protected:
    // The server and the client get separate connections so the server's signals cross the bus
    // like any other program's, and the fake server is registered before the center exists.
    void SetUp() override {
        ASSERT_TRUE(m_bus.isValid()) << "dbus-daemon did not start";
        m_serverConnection = m_bus.connect(QStringLiteral("server"));
        m_clientConnection = m_bus.connect(QStringLiteral("client"));
        ASSERT_TRUE(m_serverConnection.isConnected());
        ASSERT_TRUE(m_clientConnection.isConnected());
        m_server = std::make_unique<FakeNotificationServer>(m_serverConnection);
        ASSERT_TRUE(m_server->isRegistered());
        m_center = std::make_unique<DBusNotificationCenter>(m_clientConnection);
    }

    // Delivers and waits until the server has shown it and the center knows its id; returns the id.
    uint deliverAndWait(const UserNotification& notification) {
        // Counts the calls made before this delivery so that earlier notifications are not taken
        // for this one.
        const auto before = m_server->notifyCalls().size();
        m_center->deliver(notification);
        // 0 stands for a timeout, and callers assert that the result is not 0.
        if (!waitFor([&] { return m_server->notifyCalls().size() > before; }))
            return 0;
        // The Notify answer carries the id; the round trip makes sure the center has read it
        // before anything activates or closes by that id.
        roundTrip();
        return m_server->notifyCalls().last().id;
    }

    // A call to the server and back: what the client sent before has reached the server, and what
    // the server sent before (answers, signals) has been handled by the center.
    void roundTrip() { callAndWait(m_clientConnection, m_server->uniqueName(), "GetServerInformation"); }

    static void callAndWait(const QDBusConnection& connection, const QString& destination,
                            const QString& method) {
        // Only two destinations are used: the bus daemon itself, and otherwise a notification
        // server at the standard notifications path and interface.
        const bool toBus = destination == QStringLiteral("org.freedesktop.DBus");
        const QDBusMessage message = QDBusMessage::createMethodCall(
            destination,
            toBus ? QStringLiteral("/org/freedesktop/DBus")
                  : QStringLiteral("/org/freedesktop/Notifications"),
            toBus ? QStringLiteral("org.freedesktop.DBus") : QStringLiteral("org.freedesktop.Notifications"),
            method);
        // The watcher's signal comes through the event queue behind everything received before it.
        QDBusPendingCallWatcher watcher(connection.asyncCall(message, waitMs));
        bool answered = false;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&] { answered = true; });
        ASSERT_TRUE(waitFor([&] { return answered; }));
        // An error reply fails the test with the bus's message.
        ASSERT_FALSE(watcher.isError()) << watcher.error().message().toStdString();
    }

    PrivateSessionBus m_bus;
    // Placeholders with no name and no link to any bus, replaced in SetUp by the two named
    // connections.
    QDBusConnection m_serverConnection{QString()};
    QDBusConnection m_clientConnection{QString()};
    // Declared after the bus and the connections, so these are destroyed first, the center before
    // the server.
    std::unique_ptr<FakeNotificationServer> m_server;
    std::unique_ptr<DBusNotificationCenter> m_center;
};
} // namespace

TEST_F(DBusNotificationCenterTest, NotifyCarriesTitleTextButtonsAndHintsWithTheirDBusTypes) {
    // ARGB32 uses 4 bytes per pixel, so 16 pixels make a rowstride of 64 and 16 rows make 16*64 =
    // 1024 bytes of data, as checked below.
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(QColor(10, 20, 30, 200));
    UserNotification withImage = reminder(QStringLiteral("api"));
    withImage.setImage(icon);
    m_center->deliver(withImage);
    m_center->deliver(allSafe());
    // The two Notify calls arrive in delivery order, so index 0 is the reminder and index 1 the
    // plain one.
    ASSERT_TRUE(waitFor([&] { return m_server->notifyCalls().size() == 2; }));

    const FakeNotificationServer::NotifyCall call = m_server->notifyCalls().at(0);
    // The Notify signature of the desktop notifications spec: app name, replaces id, icon,
    // summary, body, actions, hints and timeout; a wrong D-Bus type anywhere would change it.
    EXPECT_EQ(call.signature, "susssasa{sv}i");
    EXPECT_EQ(call.appName, "Trelling");
    EXPECT_EQ(call.replacesId, 0u);
    EXPECT_EQ(call.summary, "Did you forgot to commit api?");
    EXPECT_EQ(call.body, "Click to access the repository");
    // Actions come in key and label pairs: default for a click on the notification, then the two
    // buttons with their titles.
    EXPECT_EQ(call.actions,
              QStringList({"default", "Open", "action-button", "in an hour", "other-button", "tomorrow"}));
    EXPECT_EQ(call.expireTimeout, 0);
    const QVariant urgency = call.hints.value("urgency");
    // Checked as a byte and not just as a number, because the hint's D-Bus type is part of what
    // the server reads.
    EXPECT_EQ(urgency.metaType(), QMetaType::fromType<uchar>());
    EXPECT_EQ(urgency.value<uchar>(), 1);
    EXPECT_EQ(call.hints.value("desktop-entry").metaType(), QMetaType::fromType<QString>());
    EXPECT_EQ(call.hints.value("desktop-entry").toString(), "trelling");

    const auto image = FakeNotificationServer::imageHint(call.hints);
    ASSERT_TRUE(image.has_value()) << "image-data missing or not (iiibiiay)";
    EXPECT_EQ(image->width, 16);
    EXPECT_EQ(image->height, 16);
    EXPECT_EQ(image->rowstride, 64);
    EXPECT_TRUE(image->hasAlpha);
    EXPECT_EQ(image->bitsPerSample, 8);
    EXPECT_EQ(image->channels, 4);
    // The first pixel must hold the fill colour's components 10, 20, 30 and 200 as they are;
    // premultiplied, the red would have come out as 10*200/255, about 8.
    ASSERT_EQ(image->data.size(), 16 * 64);
    // Byte order R, G, B, A, not premultiplied.
    EXPECT_EQ(QByteArray(image->data.constData(), 4), QByteArray("\x0a\x14\x1e\xc8", 4));

    // No action button, no other button, no picture, nothing to go to: no action at all.
    const FakeNotificationServer::NotifyCall plain = m_server->notifyCalls().at(1);
    EXPECT_EQ(plain.summary, "Congratulations!");
    EXPECT_EQ(plain.body, "All repositories are safe.");
    EXPECT_TRUE(plain.actions.isEmpty()) << plain.actions.join(',').toStdString();
    EXPECT_FALSE(plain.hints.contains("image-data"));
    EXPECT_EQ(plain.expireTimeout, 0);

    // Capabilities are asked once, not per notification.
    EXPECT_EQ(m_server->capabilityCalls(), 1);
}

TEST_F(DBusNotificationCenterTest, BodyIsEscapedOnlyForServersThatReadMarkup) {
    // Only the body-markup capability turns <, & and > into &lt;, &amp; and &gt;; without it the
    // text goes out as written.
    const struct {
        QStringList capabilities;
        QString body;
    } cases[] = {
        {{"actions", "body"}, "a < b & c > d"},
        {{"actions", "body", "body-markup"}, "a &lt; b &amp; c &gt; d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capabilities.join(',').toStdString());
        // A fresh center asks the capabilities again.
        m_server->setCapabilities(c.capabilities);
        m_center = std::make_unique<DBusNotificationCenter>(m_clientConnection);
        UserNotification notification = allSafe();
        notification.setInformativeText("a < b & c > d");
        // Waits for this case's Notify so the body checked is the one just delivered.
        ASSERT_NE(deliverAndWait(notification), 0u);
        EXPECT_EQ(m_server->notifyCalls().last().body, c.body);
    }
}

TEST_F(DBusNotificationCenterTest, EachActivationKindReachesTheSignalWithTheNotification) {
    // Maps each action key the server can send to the activation type the center must report; only
    // other-button carries the button's title as additionalActivationAction.
    const struct {
        QString key;
        ActivationType type;
        QString additionalAction;
    } cases[] = {
        {"default", ActivationType::contentsClicked, ""},
        {"action-button", ActivationType::actionButtonClicked, ""},
        {"other-button", ActivationType::additionalActionClicked, "tomorrow"},
    };
    // The server's signals are tried both broadcast and addressed to the caller, and the center
    // must handle each.
    for (auto addressing :
         {FakeNotificationServer::Addressing::broadcast, FakeNotificationServer::Addressing::toCaller}) {
        m_server->setAddressing(addressing);
        for (const auto& c : cases) {
            SCOPED_TRACE(
                (addressing == FakeNotificationServer::Addressing::toCaller ? "to caller " : "broadcast ") +
                c.key.toStdString());
            // Two reminders, so the activation has to pick the right one.
            const QString other = m_center->deliver(reminder("web"));
            const uint id = deliverAndWait(reminder("api"));
            ASSERT_NE(id, 0u);
            // The api reminder was delivered last, so it is last in the list.
            const QString identifier = m_center->deliveredNotifications().last().identifier();

            QSignalSpy spy(m_center.get(), &UserNotificationCenter::activated);
            // The third argument is the activation token the server passes along, e.g.
            // token-default, which the activated notification must carry.
            m_server->invokeAction(id, c.key, "token-" + c.key);
            ASSERT_TRUE(waitFor([&] { return spy.size() == 1; }));
            const auto notification = spy.at(0).at(0).value<UserNotification>();
            EXPECT_EQ(spy.at(0).at(1).value<ActivationType>(), c.type);
            EXPECT_EQ(notification.identifier(), identifier);
            EXPECT_EQ(notification.userInfo().value("name"), QVariant(QStringLiteral("api")));
            EXPECT_EQ(notification.title(), "Did you forgot to commit api?");
            EXPECT_EQ(notification.additionalActivationAction(), c.additionalAction);
            EXPECT_EQ(notification.activationToken(), "token-" + c.key);

            // Activation alone does not take it off the list; the server's close or the app does.
            EXPECT_TRUE(identifiers(m_center->deliveredNotifications()).contains(identifier));
            // The server's close is what takes the api reminder off the list; the reason value it
            // passes is not checked here.
            m_server->closeNotification(id, 2);
            ASSERT_TRUE(waitFor(
                [&] { return !identifiers(m_center->deliveredNotifications()).contains(identifier); }));
            EXPECT_EQ(identifiers(m_center->deliveredNotifications()), QStringList{other});
            // Clears the web reminder so the next pass starts with an empty list.
            m_center->removeAllDeliveredNotifications();
        }
    }
}

TEST_F(DBusNotificationCenterTest, SignalsFromOtherSendersOrForOtherKeysAreIgnored) {
    const uint id = deliverAndWait(reminder("api"));
    ASSERT_NE(id, 0u);
    QSignalSpy spy(m_center.get(), &UserNotificationCenter::activated);

    // Another program on the bus uses the same path and id: not our server, not our notification.
    QDBusConnection stranger = m_bus.connect("stranger");
    for (const auto& [name, argument] :
         {std::pair<QString, QVariant>{"ActionInvoked", QStringLiteral("default")},
          {"NotificationClosed", 2u}}) {
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                         "org.freedesktop.Notifications", name);
        // The same arguments as the server's own signals: the notification id, then the action key
        // or the close reason.
        signal << id << argument;
        stranger.send(signal);
    }
    // Once the bus has answered the stranger, its signals are on their way here ahead of anything the
    // server sends next.
    callAndWait(stranger, "org.freedesktop.DBus", "GetId");
    // Of these three server signals only the last names both the delivered id and a known key; id
    // + 100 is not a delivered id here.
    m_server->invokeAction(id, "some-other-key");
    m_server->invokeAction(id + 100, "default");
    m_server->invokeAction(id, "action-button");
    // Waits for the one valid activation; the round trip then gives any further activation time to
    // arrive before the count must be exactly 1.
    ASSERT_TRUE(waitFor([&] { return spy.size() >= 1; }));
    roundTrip();
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy.at(0).at(1).value<ActivationType>(), ActivationType::actionButtonClicked);
    // The stranger's NotificationClosed did not remove the reminder either.
    EXPECT_EQ(m_center->deliveredNotifications().size(), 1);
}

TEST_F(DBusNotificationCenterTest, ClosedByTheServerLeavesTheList) {
    for (auto addressing :
         {FakeNotificationServer::Addressing::broadcast, FakeNotificationServer::Addressing::toCaller}) {
        m_server->setAddressing(addressing);
        const uint first = deliverAndWait(reminder("api"));
        const uint second = deliverAndWait(reminder("web"));
        ASSERT_NE(first, 0u);
        ASSERT_NE(second, 0u);
        // A close from the server removes only that one notification from the center's list.
        m_server->closeNotification(first, 1);
        ASSERT_TRUE(waitFor([&] { return m_center->deliveredNotifications().size() == 1; }));
        EXPECT_EQ(m_center->deliveredNotifications().at(0).userInfo().value("name"), QVariant("web"));
        m_server->closeNotification(second, 2);
        ASSERT_TRUE(waitFor([&] { return m_center->deliveredNotifications().isEmpty(); }));
    }
    EXPECT_TRUE(m_server->closeCalls().isEmpty()) << "nothing to close on the server's side";
}

TEST_F(DBusNotificationCenterTest, RemovalClosesOnTheServerAndLeavesTheList) {
    const uint api = deliverAndWait(reminder("api"));
    const uint web = deliverAndWait(reminder("web"));
    const uint lib = deliverAndWait(reminder("lib"));
    ASSERT_TRUE(api && web && lib);

    // Index 1 is the web reminder, since the list keeps delivery order.
    const UserNotification webNotification = m_center->deliveredNotifications().at(1);
    m_center->removeDeliveredNotification(webNotification);
    // The list shrinks at once, before the server has answered the close.
    EXPECT_EQ(m_center->deliveredNotifications().size(), 2);
    ASSERT_TRUE(waitFor([&] { return m_server->closeCalls() == QList<uint>{web}; }));
    EXPECT_EQ(m_server->openIds(), QList<uint>({api, lib}));

    // The server's NotificationClosed for it, and a second removal, change nothing more.
    m_center->removeDeliveredNotification(webNotification);
    // Lets the server's NotificationClosed for web reach the center before the list is checked.
    roundTrip();
    EXPECT_EQ(m_center->deliveredNotifications().size(), 2);

    m_center->removeAllDeliveredNotifications();
    EXPECT_TRUE(m_center->deliveredNotifications().isEmpty());
    EXPECT_TRUE(waitFor([&] { return m_server->openIds().isEmpty(); }));
    // One close for web earlier, then api and lib now; the second removal of web sent none.
    EXPECT_EQ(m_server->closeCalls().size(), 3);
}

TEST_F(DBusNotificationCenterTest, WithdrawingAllClosesWhatIsOnScreenWithinItsTimeout) {
    const uint api = deliverAndWait(reminder("api"));
    const uint web = deliverAndWait(reminder("web"));
    const uint lib = deliverAndWait(reminder("lib"));
    ASSERT_TRUE(api && web && lib);
    m_server->closeNotification(web, 2); // dismissed by the user meanwhile
    roundTrip();

    // The server lives on this thread, so it cannot answer while the center waits: the wait ends
    // at the timeout, whatever the server does.
    QElapsedTimer elapsed;
    elapsed.start();
    // The 300 ms bound is the wait; the 3000 ms ceiling only leaves room for a slow machine.
    m_center->withdrawAll(std::chrono::milliseconds(300));
    EXPECT_LT(elapsed.elapsed(), 3000);
    EXPECT_TRUE(m_center->deliveredNotifications().isEmpty());
    ASSERT_TRUE(waitFor([&] { return m_server->openIds().isEmpty(); }));
    // web was already closed by the server, so only api and lib are closed, in delivery order.
    EXPECT_EQ(m_server->closeCalls(), QList<uint>({api, lib}));
}

TEST_F(DBusNotificationCenterTest, ANotificationRemovedOrReplacedBeforeTheServerAnsweredIsClosedOnceItDoes) {
    ASSERT_NE(deliverAndWait(allSafe()), 0u); // capabilities are known from here on
    // From here on the server takes Notify calls but holds back its answers, so the center gets no
    // ids for what follows.
    m_server->setHoldAnswers(true);
    const QString removed = m_center->deliver(reminder("api"));
    UserNotification replaced = reminder("web");
    replaced.setIdentifier("web-reminder");
    m_center->deliver(replaced);
    // Index 0 is the allSafe delivery from above, 1 the api reminder and 2 the first web reminder.
    ASSERT_TRUE(waitFor([&] { return m_server->notifyCalls().size() == 3; }));
    const uint removedId = m_server->notifyCalls().at(1).id;
    const uint replacedId = m_server->notifyCalls().at(2).id;

    UserNotification handle;
    handle.setIdentifier(removed);
    // Removed while its id is unknown: it leaves the list, but its close has to wait for the id.
    m_center->removeDeliveredNotification(handle);
    replaced.setTitle("Did you forgot your project web?");
    // Delivering again with the same identifier replaces the entry and returns that identifier
    // rather than a new one.
    EXPECT_EQ(m_center->deliver(replaced), "web-reminder");
    ASSERT_TRUE(waitFor([&] { return m_server->notifyCalls().size() == 4; }));
    EXPECT_EQ(m_server->notifyCalls().at(3).replacesId, 0u) << "the first one's id was not known yet";
    EXPECT_EQ(m_center->deliveredNotifications().size(), 2);
    // Nothing can be closed yet, because no id has come back.
    EXPECT_TRUE(m_server->closeCalls().isEmpty());

    // Once the answers arrive, the center closes the removed reminder and the first web reminder,
    // whose entry has since been replaced.
    m_server->releaseAnswers();
    ASSERT_TRUE(waitFor([&] { return m_server->closeCalls().size() == 2; }));
    const QList<uint> closed = m_server->closeCalls();
    // Compared as sets, because the two closes may come in either order.
    EXPECT_EQ(QSet<uint>(closed.begin(), closed.end()), QSet<uint>({removedId, replacedId}));
    const auto listed = m_center->deliveredNotifications();
    ASSERT_EQ(listed.size(), 2);
    // The replacement sits where the first web reminder was, after allSafe, and carries its new
    // title.
    EXPECT_EQ(listed.at(1).title(), "Did you forgot your project web?");

    // Once the id is known, a redelivery replaces it on the server.
    roundTrip();
    m_center->deliver(replaced);
    ASSERT_TRUE(waitFor([&] { return m_server->notifyCalls().size() == 5; }));
    // The fourth call's id is the one the server gave the replacement, so the fifth call replaces
    // it instead of adding another.
    EXPECT_EQ(m_server->notifyCalls().at(4).replacesId, m_server->notifyCalls().at(3).id);
    EXPECT_EQ(m_center->deliveredNotifications().size(), 2);
}

TEST_F(DBusNotificationCenterTest, AServerThatNeverAnswersHoldsNothingUp) {
    m_server->setHoldAnswers(true);
    LogCapture log;
    for (const QString name : {"api", "web"}) {
        m_center->deliver(reminder(name));
        // Listed at once, with nothing written out: the server may still show it.
        EXPECT_EQ(m_center->deliveredNotifications().last().userInfo().value("name"), QVariant(name));
    }
    // The center's one capability query has reached the server and stays unanswered.
    EXPECT_TRUE(waitFor([&] { return m_server->capabilityCalls() == 1; }));
    roundTrip();
    EXPECT_TRUE(m_server->notifyCalls().isEmpty()) << "held until the capabilities are known";
    EXPECT_EQ(m_center->deliveredNotifications().size(), 2);
    // No fallback line either: a server that is silent is not taken for a missing one.
    EXPECT_TRUE(log.lines().isEmpty());

    // Going away with calls outstanding is fine too.
    m_center.reset();
    // The held answers now arrive at a connection whose center is gone; the round trip makes sure
    // they are handled before the test ends.
    m_server->releaseAnswers();
    roundTrip();
}

TEST_F(DBusNotificationCenterTest, WithoutAServerItIsWrittenOutAndListedAndAServerLaterIsUsed) {
    // With the fake server gone, the center's calls find no server.
    m_server.reset();
    LogCapture log;
    const QString identifier = m_center->deliver(reminder("api"));
    EXPECT_EQ(m_center->deliveredNotifications().size(), 1);
    // The fallback line is written only once the call has failed, which takes a trip through the
    // bus, hence the wait.
    ASSERT_TRUE(waitFor([&] { return !log.lines().isEmpty(); }));
    // The title, a dash, then the informative text.
    EXPECT_EQ(log.lines(),
              QStringList{"Notification: Did you forgot to commit api? — Click to access the repository"});
    EXPECT_EQ(identifiers(m_center->deliveredNotifications()), QStringList{identifier});

    UserNotification titleOnly;
    titleOnly.setTitle("Congratulations!");
    m_center->deliver(titleOnly);
    ASSERT_TRUE(waitFor([&] { return log.lines().size() == 2; }));
    // With no informative text, the dash and the text are left out.
    EXPECT_EQ(log.lines().at(1), "Notification: Congratulations!");

    // Removing a notification that was only written out just takes it off the list.
    m_center->removeDeliveredNotification(m_center->deliveredNotifications().at(0));
    EXPECT_EQ(m_center->deliveredNotifications().size(), 1);

    // The missing server is not remembered: one that starts later gets the next notification.
    m_server = std::make_unique<FakeNotificationServer>(m_serverConnection);
    ASSERT_TRUE(m_server->isRegistered());
    ASSERT_NE(deliverAndWait(reminder("web")), 0u);
    // Still two lines, because web went to the new server and not to the log.
    EXPECT_EQ(log.lines().size(), 2);
}

TEST_F(DBusNotificationCenterTest, WithoutABusItIsWrittenOutAtOnceAndListed) {
    LogCapture log;
    // A named connection that was never opened, so the center has no bus at all.
    DBusNotificationCenter center{QDBusConnection(QStringLiteral("trelling-test-no-bus"))};
    center.deliver(reminder("api"));
    // Written before deliver returns, with no wait, unlike the missing-server case.
    EXPECT_EQ(log.lines(),
              QStringList{"Notification: Did you forgot to commit api? — Click to access the repository"});
    ASSERT_EQ(center.deliveredNotifications().size(), 1);
    center.removeDeliveredNotification(center.deliveredNotifications().at(0));
    EXPECT_TRUE(center.deliveredNotifications().isEmpty());
}

TEST_F(DBusNotificationCenterTest, AServerThatQuitsTakesItsNotificationsAndItsIdsWithIt) {
    const uint id = deliverAndWait(reminder("api"));
    // The fake server numbers its notifications from 1.
    ASSERT_EQ(id, 1u);
    // When the server leaves the bus, the center drops everything it had shown.
    m_server.reset();
    ASSERT_TRUE(waitFor([&] { return m_center->deliveredNotifications().isEmpty(); }));

    // The next server numbers from 1 again; its id 1 is not the old reminder.
    QSignalSpy spy(m_center.get(), &UserNotificationCenter::activated);
    m_server = std::make_unique<FakeNotificationServer>(m_serverConnection);
    ASSERT_TRUE(m_server->isRegistered());
    // An activation of id 1 before anything has been delivered to this server must not reach the
    // old reminder.
    m_server->invokeAction(1, "default");

    // The new server gives web id 1 as well.
    ASSERT_EQ(deliverAndWait(reminder("web")), 1u);
    // capabilityCalls counts only the new server object's calls, so 1 means the center asked
    // again.
    EXPECT_EQ(m_server->capabilityCalls(), 1) << "asked again of the new server";
    m_server->invokeAction(1, "default");
    ASSERT_TRUE(waitFor([&] { return spy.size() >= 1; }));
    roundTrip();
    // Exactly one activation, because the earlier one for id 1 was ignored.
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<UserNotification>().userInfo().value("name"), QVariant("web"));
}

// The last word of a program that ends: it waits for the server no longer than its bound, answered
// or not, and the server gets the notification all the same (this test's server only answers once
// the event loop runs again, as a hung one never would).
TEST_F(DBusNotificationCenterTest, ANotificationBeforeEndingWaitsNoLongerThanItsBound) {
    LogCapture log;
    // First with a server that answers, then with one that holds its answers back.
    for (const bool hung : {false, true}) {
        m_server->setHoldAnswers(hung);
        const auto before = m_server->notifyCalls().size();
        QElapsedTimer elapsed;
        elapsed.start();
        // Returns within its bound whether or not the server has answered.
        m_center->deliverBeforeEnding(allSafe(), std::chrono::milliseconds(300));
        EXPECT_LT(elapsed.elapsed(), 3000) << "hung: " << hung;
        // The Notify still reaches the server once the event loop runs inside waitFor.
        ASSERT_TRUE(waitFor([&] { return m_server->notifyCalls().size() == before + 1; }))
            << "hung: " << hung;
        EXPECT_EQ(m_server->notifyCalls().last().summary, "Congratulations!");
        // Meant for the program's last moments, so it is never added to the list.
        EXPECT_TRUE(m_center->deliveredNotifications().isEmpty());
    }
    // Lets the held answer go so it is not left pending when the fixture is torn down.
    m_server->releaseAnswers();
}
