#include "platform/desktop/SessionBusWatch.h"

#include <QDBusConnection>

SessionBusWatch::SessionBusWatch(QObject* parent) : QObject(parent) {
    if (!QDBusConnection::sessionBus().isConnected())
        return;
    // The connection notices the closed socket by itself (it watches it for messages); asking it
    // once a second costs nothing and needs no message on the bus.
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &SessionBusWatch::poll);
    m_timer.start();
}

void SessionBusWatch::poll() {
    if (QDBusConnection::sessionBus().isConnected())
        return;
    m_timer.stop();
    emit gone();
}
