#pragma once

#include "platform/UserNotificationCenter.h"

// A notification centre that only keeps the list a desktop would show: delivering lists (or replaces
// by identifier), removing unlists. The user's answers are played by emitting activated().
class RecordingUserNotifications : public UserNotificationCenter {
    Q_OBJECT
public:
    using UserNotificationCenter::UserNotificationCenter;

    QString deliver(const UserNotification& notification) override {
        UserNotification delivered = notification;
        if (delivered.identifier().isEmpty())
            delivered.setIdentifier(QString::number(++m_lastIdentifier));
        removeDeliveredNotification(delivered);
        m_delivered.append(delivered);
        return delivered.identifier();
    }
    QList<UserNotification> deliveredNotifications() const override { return m_delivered; }
    void removeDeliveredNotification(const UserNotification& notification) override {
        m_delivered.removeIf(
            [&](const UserNotification& n) { return n.identifier() == notification.identifier(); });
    }
    void removeAllDeliveredNotifications() override { m_delivered.clear(); }

private:
    QList<UserNotification> m_delivered;
    int m_lastIdentifier = 0;
};
