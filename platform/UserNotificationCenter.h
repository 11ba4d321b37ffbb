#pragma once

#include "platform/UserNotification.h"

#include <QList>
#include <QObject>

#include <chrono>

// The desktop's notification service as the application sees it: notifications are shown at once,
// listed while they are on screen, removed by the application or by the user, and report the user's
// response through `activated`. Belongs to the main thread.
class UserNotificationCenter : public QObject {
    Q_OBJECT
public:
    enum class ActivationType {
        contentsClicked,        // the body of the notification
        actionButtonClicked,    // the action button
        additionalActionClicked // another action (the other button); see additionalActivationAction()
    };
    Q_ENUM(ActivationType)

    using QObject::QObject;

    // Shows the notification now and adds it to the delivered list. A notification whose identifier
    // is already listed replaces that one. Returns the identifier, given by the center when empty.
    virtual QString deliver(const UserNotification& notification) = 0;

    // Delivered and not yet closed, in order of delivery.
    virtual QList<UserNotification> deliveredNotifications() const = 0;

    // Takes the notification with the same identifier off the screen and out of the list.
    virtual void removeDeliveredNotification(const UserNotification& notification) = 0;
    virtual void removeAllDeliveredNotifications() = 0;

    // For a program about to end: shows the notification, waiting up to `bound` for the desktop to
    // take it, without running the event loop. By default it is delivered as any other.
    virtual void deliverBeforeEnding(const UserNotification& notification, std::chrono::milliseconds bound) {
        (void)bound;
        deliver(notification);
    }

signals:
    // The notification stays listed until the desktop closes it or the application removes it.
    void activated(const UserNotification& notification, UserNotificationCenter::ActivationType type);
};
