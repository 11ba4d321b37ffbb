/*
 * Hands out the application's notification center: a replacement set through setDefaultCenter
 * while that replacement is alive, otherwise a D-Bus center created on first use.
 */
#include "platform/UserNotificationCenter.h"

#include "platform/desktop/DBusNotificationCenter.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QPointer>
#include <QThread>

namespace {
QPointer<UserNotificationCenter>& replacement() {
    static QPointer<UserNotificationCenter> center;
    return center;
}
} // namespace

UserNotificationCenter& UserNotificationCenter::defaultCenter() {
    Q_ASSERT(QCoreApplication::instance() &&
             QThread::currentThread() == QCoreApplication::instance()->thread());
    if (replacement())
        return *replacement();
    // Owned by the application object, so it goes away before the bus connections are torn down.
    static QPointer<UserNotificationCenter> center;
    // The QPointer reads null once the application object has deleted the center, so the next call
    // creates a new one.
    if (!center)
        center = new DBusNotificationCenter(QDBusConnection::sessionBus(), QCoreApplication::instance());
    return *center;
}

void UserNotificationCenter::setDefaultCenter(UserNotificationCenter* center) {
    // Guarded, so a destroyed replacement falls back to the D-Bus center.
    replacement() = center;
}
