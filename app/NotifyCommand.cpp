/*
 * Turns repository states into desktop reminders through the user notification centre from the
 * shared services, and handles the answers to them. Each reminder carries the repository's name
 * under kNameKey; removeDelivered() and activate() find their reminders by that name, so a
 * notification without it, such as the congratulation, is never matched or acted on.
 */
#include "app/NotifyCommand.h"

#include "app/RepositoriesController.h"
#include "app/Repository.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/UserNotification.h"
#include "shared/StatusImages.h"

namespace {

// The name a reminder belongs to, if it carries one as a string.
std::optional<QString> reminderName(const UserNotification& notification) {
    const QVariantMap info = notification.userInfo();
    const auto it = info.constFind(NotifyCommand::kNameKey);
    // A name stored as any other type counts as none.
    if (it == info.constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

} // namespace

UserNotificationCenter& NotifyCommand::center() const {
    Q_ASSERT(m_services.userNotifications);
    return *m_services.userNotifications;
}

void NotifyCommand::notify(Repository& repository) {
    const RepositoryStatus status = repository.status();
    // Ok and error never remind; a fresh repository is skipped below as well.
    if (status == RepositoryStatus::ok || status == RepositoryStatus::error)
        return;
    switch (repository.age()) {
    case RepositoryAge::fresh:
        return;
    case RepositoryAge::old:
        deliver(repository,
                QStringLiteral("Did you forgot to commit ") + repository.name() + QStringLiteral("?"));
        return;
    case RepositoryAge::antique:
        deliver(repository,
                QStringLiteral("Did you forgot your project ") + repository.name() + QStringLiteral("?"));
        return;
    }
}

void NotifyCommand::deliver(Repository& repository, const QString& title) {
    // The earlier reminder goes before the snooze check, so a snoozed repository is left with none
    // until its sleep time passes.
    removeDelivered(repository);
    if (repository.sleep() > repository.services().clock->now())
        return;
    UserNotification notification;
    notification.setTitle(title);
    notification.setInformativeText(QStringLiteral("Click to access the repository"));
    notification.setUserInfo({{kNameKey, repository.name()}});
    notification.setActionButtonTitle(QStringLiteral("in an hour"));
    notification.setOtherButtonTitle(QStringLiteral("tomorrow"));
    // Notification servers draw on their own light or dark card: the light-appearance image reads on
    // both, with its backing.
    notification.setImage(StatusImages::forStatus(repository.status(), false).pixmap(64).toImage());
    center().deliver(notification);
}

void NotifyCommand::removeDelivered(Repository& repository) {
    const QString key = RepositoriesController::key(repository.name());
    for (const UserNotification& notification : center().deliveredNotifications()) {
        const auto name = reminderName(notification);
        // Names are compared by the registry's key for them, so a reminder matches the way the
        // registry itself looks names up.
        if (name && RepositoriesController::key(*name) == key)
            center().removeDeliveredNotification(notification);
    }
}

void NotifyCommand::congratulate() {
    UserNotification notification;
    notification.setTitle(QStringLiteral("Congratulations!"));
    notification.setInformativeText(QStringLiteral("All repositories are safe."));
    // No action button and no name: activate() ignores it.
    notification.setHasActionButton(false);
    center().deliver(notification);
}

void NotifyCommand::activate(RepositoriesController* registry, const UserNotification& notification,
                             UserNotificationCenter::ActivationType type) {
    if (!registry)
        return;
    const auto name = reminderName(notification);
    if (!name)
        return;
    switch (type) {
    case UserNotificationCenter::ActivationType::contentsClicked:
        registry->openRepository(*name);
        break;
    case UserNotificationCenter::ActivationType::actionButtonClicked:
        registry->sleepOneHourWithName(*name);
        break;
    case UserNotificationCenter::ActivationType::additionalActionClicked:
        // The additional action's identifier is logged before snoozing until tomorrow.
        Log::line(notification.additionalActivationAction());
        registry->sleepTomorrowWithName(*name);
        break;
    }
    // Reached for each of the three answers once a name was found; without a registry or a name
    // the notification stays.
    center().removeDeliveredNotification(notification);
}
