#pragma once

#include "platform/Services.h"
#include "platform/UserNotificationCenter.h"

#include <QString>

class RepositoriesController;
class Repository;
class UserNotification;

// Turns a repository's state into a desktop reminder, at most one per repository, and posts the
// all-safe notice. Holds nothing: create one per use.
class NotifyCommand {
public:
    static inline const QString kNameKey = QStringLiteral("name");

    explicit NotifyCommand(const Services& services) : m_services(services) {}

    // Reminds when the work has been left old or antique, unless the repository is ok, in error or
    // snoozed.
    void notify(Repository& repository);
    void congratulate();
    // Replaces the repository's earlier reminder by one with this title, unless it is snoozed.
    void deliver(Repository& repository, const QString& title);
    void removeDelivered(Repository& repository);

    // What the user's answer to a reminder does: a click opens the repository, "in an hour" and
    // "tomorrow" snooze it; the reminder is then taken away. Nothing for notifications without a name.
    void activate(RepositoriesController* registry, const UserNotification& notification,
                  UserNotificationCenter::ActivationType type);

private:
    UserNotificationCenter& center() const;

    Services m_services;
};
