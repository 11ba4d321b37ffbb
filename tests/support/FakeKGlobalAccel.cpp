/*
 * Stands in for the kglobalaccel service at /kglobalaccel. It records registered actions and block
 * requests, and echoes the keys given to setShortcut unless the first one is reserved. It plays
 * presses and settings changes as D-Bus signals.
 */
#include "support/FakeKGlobalAccel.h"

#include <QDBusMetaType>

FakeKGlobalAccel::FakeKGlobalAccel(const QDBusConnection& connection, QObject* parent)
    : QObject(parent), m_connection(connection) {
    qDBusRegisterMetaType<QList<int>>();
    // Signals are exported too, so yourShortcutGotChanged reaches the bus.
    m_registered =
        m_connection.registerObject(QStringLiteral("/kglobalaccel"), this,
                                    QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
        m_connection.registerService(QStringLiteral("org.kde.kglobalaccel"));
}

void FakeKGlobalAccel::doRegister(const QStringList& actionId) {
    m_registeredActions << actionId;
}

QList<int> FakeKGlobalAccel::setShortcut(const QStringList&, const QList<int>& keys, uint) {
    if (m_silent) {
        setDelayedReply(true);
        m_unanswered << message();
        return {};
    }
    // Only the first key is checked against the reserved ones, and the empty reply means no key
    // was given.
    if (!keys.isEmpty() && m_reserved.contains(keys.first()))
        return {};
    return keys;
}

void FakeKGlobalAccel::blockGlobalShortcuts(bool block) {
    m_blocks << block;
}

void FakeKGlobalAccel::press(const QString& component, const QString& action) {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/component/") + component,
                                                     QStringLiteral("org.kde.kglobalaccel.Component"),
                                                     QStringLiteral("globalShortcutPressed"));
    signal << component << action << qlonglong(0);
    m_connection.send(signal);
}

void FakeKGlobalAccel::changeInSettings(const QStringList& actionId, int key) {
    // The new keys hold exactly the one key given.
    emit yourShortcutGotChanged(actionId, QList<int>{key});
}
