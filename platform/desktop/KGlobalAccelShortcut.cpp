/*
 * Talks to the KDE global shortcut service over D-Bus; only the availability probe blocks, and
 * every other call is asynchronous. setShortcut registers the action, asks for a single key and
 * reports pending, then bound, taken, off or unavailable through setState once the answer comes. A
 * request counter lets only the newest answer count. Two bus signals come back: a press of our
 * action emits activated, and a change notice for our action naming a key other than the requested
 * one reports it as changed elsewhere or off.
 */
#include "platform/desktop/KGlobalAccelShortcut.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

const QString kService = QStringLiteral("org.kde.kglobalaccel");
const QString kPath = QStringLiteral("/kglobalaccel");
const QString kInterface = QStringLiteral("org.kde.KGlobalAccel");
const QString kComponentPath = QStringLiteral("/component/trelling");
const QString kComponentInterface = QStringLiteral("org.kde.kglobalaccel.Component");
// The key is set now, and not replaced by one the service remembers from an earlier run.
constexpr uint kSetPresent = 2;
// OR'd with kSetPresent into the flags setShortcut sends, giving 6.
constexpr uint kNoAutoloading = 4;

QDBusMessage call(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

// Keys travel as a list of combined key codes; only the first is kept, and an empty list or a
// leading 0 both mean no key.
QKeySequence sequenceOf(const QList<int>& keys) {
    return keys.isEmpty() || keys.first() == 0 ? QKeySequence() : QKeySequence(keys.first());
}

} // namespace

KGlobalAccelShortcut::KGlobalAccelShortcut(const QDBusConnection& bus, QObject* parent)
    : GlobalShortcut(parent), m_bus(bus) {
    // Makes QList<int> known to the D-Bus type system, needed both to send keys in setShortcut and
    // to receive them in yourShortcutGotChanged.
    qDBusRegisterMetaType<QList<int>>();
    // String-based slot signatures: they must match the signals' D-Bus arguments for the
    // connection to take.
    m_bus.connect(kService, kComponentPath, kComponentInterface, QStringLiteral("globalShortcutPressed"),
                  this, SLOT(globalShortcutPressed(QString, QString, qlonglong)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("yourShortcutGotChanged"), this,
                  SLOT(yourShortcutGotChanged(QStringList, QList<int>)));
}

bool KGlobalAccelShortcut::isAvailable(const QDBusConnection& bus) {
    if (!bus.isConnected())
        return false;
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << kService;
    // Asked once at start, of the bus itself, which answers at once.
    const QDBusMessage reply = bus.call(ask, QDBus::Block, 500);
    // False on an error reply, on a timeout, or when nobody owns the service name.
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
}

QStringList KGlobalAccelShortcut::actionId() {
    return {QStringLiteral("trelling"), QStringLiteral("popup-menu"), QStringLiteral("Trelling"),
            QStringLiteral("Show the Trelling menu")};
}

void KGlobalAccelShortcut::setShortcut(const QKeySequence& sequence) {
    // Only the first chord is kept: "Ctrl+K, Ctrl+T" becomes Ctrl+K.
    m_requested = sequence.isEmpty() ? QKeySequence() : QKeySequence(sequence[0]);
    const quint64 request = ++m_request;
    // The registration's reply is not watched; it is sent on the same connection ahead of
    // setShortcut.
    QDBusMessage registration = call(QStringLiteral("doRegister"));
    registration << actionId();
    m_bus.asyncCall(registration, kTimeoutMs);

    QDBusMessage set = call(QStringLiteral("setShortcut"));
    // Clearing the shortcut sends the list [0].
    const QList<int> keys{m_requested.isEmpty() ? 0 : m_requested[0].toCombined()};
    set << actionId() << QVariant::fromValue(keys) << (kSetPresent | kNoAutoloading);
    // A clear reports no pending state; off is set only when the answer arrives.
    if (!m_requested.isEmpty())
        setState(State::pending, m_requested);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(set, kTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, request] {
        watcher->deleteLater();
        // A newer setShortcut has bumped m_request and its own answer will set the state, so this
        // stale one is dropped.
        if (request != m_request)
            return;
        const QDBusPendingReply<QList<int>> reply = *watcher;
        if (reply.isError()) {
            // No reply or a timeout is reported plainly; any other error carries the service's own
            // message.
            const bool silent =
                reply.error().type() == QDBusError::NoReply || reply.error().type() == QDBusError::Timeout;
            setState(State::unavailable, m_requested,
                     silent ? QStringLiteral("the desktop's shortcut service did not answer")
                            : QStringLiteral("the desktop's shortcut service refused: %1")
                                  .arg(reply.error().message()));
            return;
        }
        if (m_requested.isEmpty()) {
            setState(State::off, {});
            return;
        }
        // The service gives back the key it actually set: none when another action holds it.
        const QKeySequence given = sequenceOf(reply.value());
        // For example, asking for Meta+T while another action holds it returns [0]: given is
        // empty, so the state is taken.
        setState(given == m_requested ? State::bound : State::taken, m_requested);
    });
}

void KGlobalAccelShortcut::setSuspended(bool suspended) {
    // The service's own switch for recording keys: every global shortcut rests meanwhile.
    QDBusMessage block = call(QStringLiteral("blockGlobalShortcuts"));
    block << suspended;
    m_bus.asyncCall(block, kTimeoutMs);
}

void KGlobalAccelShortcut::globalShortcutPressed(const QString& component, const QString& action, qlonglong) {
    // The timestamp is ignored; only component "trelling" with action "popup-menu" activates.
    if (component == actionId().at(0) && action == actionId().at(1))
        emit activated();
}

void KGlobalAccelShortcut::yourShortcutGotChanged(const QStringList& id, const QList<int>& keys) {
    // The notice may name any action of any component; only ours passes.
    if (id.value(0) != actionId().at(0) || id.value(1) != actionId().at(1))
        return;
    const QKeySequence now = sequenceOf(keys);
    // Our own request comes back this way too; its answer decides.
    if (now == m_requested)
        return;
    // For example, the user picks Meta+M in System Settings while Meta+T was requested:
    // changedElsewhere with Meta+M.
    setState(now.isEmpty() ? State::off : State::changedElsewhere, now);
}
