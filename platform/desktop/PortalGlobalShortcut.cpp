/*
 * Drives the portal's GlobalShortcuts interface. setShortcut closes any old session and asks for a
 * new one with CreateSession; bind() then asks BindShortcuts for the single shortcut, with the
 * recorded key as the preferred trigger, and reportBound turns the portal's answer into a state.
 * Every portal request goes through request(), which stores an Answer in m_pending keyed by the
 * request object path and listens for its Response before calling. m_generation ties each answer
 * to the setShortcut that started it, so answers meant for a replaced key are dropped. Activated
 * and ShortcutsChanged signals count only for the current m_session.
 */
#include "platform/desktop/PortalGlobalShortcut.h"

#include "platform/desktop/ChordText.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

} // namespace

// Marshals one shortcut as a D-Bus structure of a string and a string-to-variant dictionary, the
// element type of the portal's shortcut list.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

// The exact mirror of the writer above: the id first, then the properties, inside one structure.
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

PortalGlobalShortcut::PortalGlobalShortcut(const QDBusConnection& bus, QObject* parent)
    : GlobalShortcut(parent), m_bus(bus) {
    // Both types must be registered before bind() marshals a list or any signal's list is read
    // with qdbus_cast.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    // Taken as whole messages: the arguments are read by hand, whatever types the portal marshals.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("Activated"), this,
                  SLOT(activatedSignal(QDBusMessage)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ShortcutsChanged"), this,
                  SLOT(shortcutsChanged(QDBusMessage)));
}

PortalGlobalShortcut::~PortalGlobalShortcut() {
    // A live session is closed with the object, so the desktop does not keep the binding after
    // this object is gone.
    closeSession();
}

bool PortalGlobalShortcut::isAvailable(const QDBusConnection& bus) {
    if (!bus.isConnected())
        return false;
    // Probes by reading the interface's version property. Any reply counts as available, whatever
    // its value, and an error or no answer within two seconds counts as absent.
    QDBusMessage ask = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    ask << kInterface << QStringLiteral("version");
    // Asked once at start; a portal that is slow to come up is taken as absent rather than waited for.
    const QDBusMessage reply = bus.call(ask, QDBus::BlockWithGui, 2000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

QString PortalGlobalShortcut::trigger(const QKeySequence& sequence) {
    if (sequence.isEmpty())
        return {};
    // Only the first chord is used. Ctrl+Alt+T gives "CTRL+ALT+" followed by whatever
    // ChordText::keyName returns for T, with modifiers always in the order CTRL, ALT, SHIFT, LOGO.
    const QKeyCombination chord = sequence[0];
    const std::optional<QString> name = ChordText::keyName(chord);
    // A key ChordText cannot name gives an empty trigger, even when modifiers are held.
    if (!name)
        return {};
    QString text;
    const Qt::KeyboardModifiers mods = chord.keyboardModifiers();
    if (mods & Qt::ControlModifier)
        text += QStringLiteral("CTRL+");
    if (mods & Qt::AltModifier)
        text += QStringLiteral("ALT+");
    if (mods & Qt::ShiftModifier)
        text += QStringLiteral("SHIFT+");
    if (mods & Qt::MetaModifier)
        text += QStringLiteral("LOGO+");
    return text + *name;
}

void PortalGlobalShortcut::request(const QString& method, const QList<QVariant>& arguments,
                                   QVariantMap options, Answer answer) {
    // The counter makes each token unique within this object, so requests in flight at the same
    // time get distinct request paths.
    const QString token = QStringLiteral("trelling%1").arg(++m_tokens);
    options.insert(QStringLiteral("handle_token"), token);
    // The request's path is known before the call, so its answer cannot come before we listen.
    QString sender = m_bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    const QString path = kPath + QStringLiteral("/request/") + sender + u'/' + token;
    // The answer is stored and the signal subscribed before the call is sent, so a fast Response
    // always finds its entry.
    m_pending.emplace(path, std::move(answer));
    m_bus.connect(kService, path, kRequestInterface, QStringLiteral("Response"), this,
                  SLOT(response(uint, QVariantMap)));

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    QList<QVariant> all = arguments;
    all << options;
    call.setArguments(all);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, path] {
        watcher->deleteLater();
        // A successful reply only names the request object; the result itself comes later through
        // response().
        if (!watcher->isError())
            return;
        // The entry and subscription are removed, so a later Response on that path runs nothing.
        const auto pending = m_pending.take(path);
        m_bus.disconnect(kService, path, kRequestInterface, QStringLiteral("Response"), this,
                         SLOT(response(uint, QVariantMap)));
        const QDBusError error = watcher->error();
        // A missing reply or a timeout is described without the error text; any other error shows
        // the portal's message.
        const bool silent = error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout;
        if (pending)
            setState(State::unavailable, m_requested,
                     silent ? QStringLiteral("the desktop portal did not answer")
                            : QStringLiteral("the desktop portal refused: %1").arg(error.message()));
    });
}

void PortalGlobalShortcut::response(uint code, const QVariantMap& results) {
    // message() from QDBusContext is the Response being delivered. Its object path selects the
    // pending answer, since every request shares this slot.
    const QString path = message().path();
    const Answer answer = m_pending.take(path);
    m_bus.disconnect(kService, path, kRequestInterface, QStringLiteral("Response"), this,
                     SLOT(response(uint, QVariantMap)));
    // An unknown path gives an empty Answer, which is skipped.
    if (answer)
        answer(code, results);
}

void PortalGlobalShortcut::closeSession() {
    if (m_session.isEmpty())
        return;
    // The close is not awaited: the handle is cleared at once, so signals from the old session
    // stop matching.
    m_bus.asyncCall(QDBusMessage::createMethodCall(kService, m_session,
                                                   QStringLiteral("org.freedesktop.portal.Session"),
                                                   QStringLiteral("Close")),
                    kTimeoutMs);
    m_session.clear();
}

void PortalGlobalShortcut::setShortcut(const QKeySequence& sequence) {
    closeSession();
    const quint64 generation = ++m_generation;
    // Only the first chord is kept, the same one trigger() names.
    m_requested = sequence.isEmpty() ? QKeySequence() : QKeySequence(sequence[0]);
    if (m_requested.isEmpty()) {
        setState(State::off, {});
        return;
    }
    setState(State::pending, m_requested);
    request(QStringLiteral("CreateSession"), {},
            {{QStringLiteral("session_handle_token"), QStringLiteral("trelling%1").arg(generation)}},
            [this, generation](uint code, const QVariantMap& results) {
                // An answer for a superseded setShortcut is dropped, so an old session never
                // overwrites the state of the current key.
                if (generation != m_generation)
                    return;
                m_session = results.value(QStringLiteral("session_handle")).toString();
                if (code != 0 || m_session.isEmpty()) {
                    setState(State::unavailable, m_requested,
                             QStringLiteral("the desktop portal made no session"));
                    return;
                }
                // Binding happens only once a session handle exists, since BindShortcuts takes it
                // as its first argument.
                bind(generation);
            });
}

void PortalGlobalShortcut::bind(quint64 generation) {
    QVariantMap properties{{QStringLiteral("description"), QStringLiteral("Show the Trelling menu")}};
    // A key with no portal name is sent without a preferred trigger, leaving the choice to the
    // desktop.
    if (const QString preferred = trigger(m_requested); !preferred.isEmpty())
        properties.insert(QStringLiteral("preferred_trigger"), preferred);
    // kShortcutId is how reportBound and activatedSignal later recognise this shortcut among the
    // portal's.
    const QList<PortalShortcut> shortcuts{{QString::fromLatin1(kShortcutId), properties}};
    // The arguments are the session handle, the list of one shortcut and an empty parent window
    // identifier.
    request(QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(shortcuts), QString()}, {},
            [this, generation](uint code, const QVariantMap& results) {
                if (generation != m_generation)
                    return;
                if (code != 0) {
                    setState(State::unavailable, m_requested,
                             QStringLiteral("the shortcut was not accepted in the desktop's dialog"));
                    return;
                }
                // The shortcuts as the desktop actually bound them; the key it reports may differ
                // from the one requested.
                const auto given =
                    qdbus_cast<QList<PortalShortcut>>(results.value(QStringLiteral("shortcuts")));
                reportBound(given, State::bound);
            });
}

void PortalGlobalShortcut::reportBound(const QList<PortalShortcut>& shortcuts, State state) {
    for (const PortalShortcut& shortcut : shortcuts) {
        // Entries with other ids are ignored; the first entry with our id decides the state.
        if (shortcut.id != QLatin1String(kShortcutId))
            continue;
        const QString description =
            shortcut.properties.value(QStringLiteral("trigger_description")).toString();
        if (description.isEmpty()) {
            // Bound without a key: another program holds it, or the user left it empty.
            setState(State::taken, m_requested, {}, {});
            return;
        }
        // The desktop's own description of the trigger is what gets shown, not the requested key.
        setState(state, m_requested, {}, description);
        return;
    }
    // A list without our id at all is also reported as taken.
    setState(State::taken, m_requested);
}

void PortalGlobalShortcut::activatedSignal(const QDBusMessage& signal) {
    const QList<QVariant> arguments = signal.arguments();
    // Activations from an older session or for another shortcut id are ignored.
    if (arguments.size() >= 2 && arguments[0].value<QDBusObjectPath>().path() == m_session &&
        arguments[1].toString() == QLatin1String(kShortcutId))
        emit activated();
}

void PortalGlobalShortcut::shortcutsChanged(const QDBusMessage& signal) {
    const QList<QVariant> arguments = signal.arguments();
    // A change made in the desktop's settings is reported the same way as a bind, but as
    // changedElsewhere.
    if (arguments.size() >= 2 && arguments[0].value<QDBusObjectPath>().path() == m_session)
        reportBound(qdbus_cast<QList<PortalShortcut>>(arguments[1]), State::changedElsewhere);
}
