/*
 * Asks the desktop portal's file chooser for several folders and turns its asynchronous answer
 * into one callback. chooseDirectories creates an object that owns itself. Its start() first
 * subscribes to the Response signal on the request path it expects, and only then makes the
 * OpenFile call. The call's reply either reports the portal unavailable or moves the subscription
 * to the path the portal actually returned. handleResponse delivers the folders, or nothing on
 * cancel, and m_answered lets only the first of the two paths run a callback before the object
 * deletes itself.
 */
#include "platform/desktop/PortalFileChooser.h"

#include "platform/MainThread.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRandomGenerator>
#include <QUrl>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// Only the call is bounded: the answer comes whenever the user closes the chooser.
constexpr int callTimeoutMs = 5000;

} // namespace

void PortalFileChooser::chooseDirectories(const QDBusConnection& bus, const QString& title, Done done,
                                          std::function<void()> unavailable) {
    MainThread::assertCurrent();
    auto* chooser = new PortalFileChooser(bus, std::move(done), std::move(unavailable));
    chooser->start(title);
}

PortalFileChooser::PortalFileChooser(const QDBusConnection& bus, Done done, std::function<void()> unavailable)
    : m_bus(bus), m_done(std::move(done)), m_unavailable(std::move(unavailable)) {}

void PortalFileChooser::start(const QString& title) {
    if (!m_bus.isConnected()) {
        // Queued, so `unavailable` runs after chooseDirectories has returned, never during the
        // call, just as when the portal answers later.
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_unavailable();
                deleteLater();
            },
            Qt::QueuedConnection);
        return;
    }
    // The portal answers on a request object named after our bus name and a token of ours; listening
    // there before calling means an early answer cannot be missed.
    const QString token = QStringLiteral("trelling%1").arg(QRandomGenerator::global()->generate());
    // A unique bus name such as ":1.42" becomes "1_42" in the request path: the leading character
    // is dropped and dots become underscores.
    QString sender = m_bus.baseService();
    sender.remove(0, 1).replace(u'.', u'_');
    listenOn(QStringLiteral("%1/request/%2/%3").arg(portalPath, sender, token));

    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath,
                                                       QStringLiteral("org.freedesktop.portal.FileChooser"),
                                                       QStringLiteral("OpenFile"));
    const QVariantMap options{
        {QStringLiteral("handle_token"), token},
        {QStringLiteral("directory"), true},
        {QStringLiteral("multiple"), true},
        {QStringLiteral("modal"), false},
    };
    // An empty parent window identifier comes first, then the title and the options.
    call << QString() << title << options;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        // A Response that arrived before the call's own reply has already run a callback and
        // scheduled deletion, so the reply is ignored.
        if (m_answered)
            return;
        if (reply.isError()) {
            stopListening();
            m_answered = true;
            m_unavailable();
            deleteLater();
            return;
        }
        // Portals before 0.9 choose the request object themselves.
        if (reply.value().path() != m_requestPath) {
            stopListening();
            listenOn(reply.value().path());
        }
    });
}

bool PortalFileChooser::listenOn(const QString& requestPath) {
    m_requestPath = requestPath;
    return m_bus.connect(QString(), m_requestPath, requestInterface, QStringLiteral("Response"), this,
                         SLOT(handleResponse(uint, QVariantMap)));
}

void PortalFileChooser::stopListening() {
    m_bus.disconnect(QString(), m_requestPath, requestInterface, QStringLiteral("Response"), this,
                     SLOT(handleResponse(uint, QVariantMap)));
}

void PortalFileChooser::handleResponse(uint response, const QVariantMap& results) {
    // Guards against a second delivery after the first answer or after the reply-error path has
    // already run `unavailable`.
    if (m_answered)
        return;
    m_answered = true;
    stopListening();
    deleteLater();
    // 0 is success, 1 cancelled by the user, 2 ended some other way.
    if (response != 0) {
        m_done(std::nullopt);
        return;
    }
    QStringList directories;
    // Non-file URIs are dropped, so an accepted answer can still give an empty list, which the
    // caller sees as distinct from the nullopt of a cancel.
    for (const QString& uri : results.value(QStringLiteral("uris")).toStringList()) {
        const QUrl url(uri);
        if (url.isLocalFile())
            directories << url.toLocalFile();
    }
    m_done(directories);
}
