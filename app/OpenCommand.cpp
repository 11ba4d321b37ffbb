#include "app/OpenCommand.h"

#include "app/Repository.h"
#include "platform/Alerts.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "platform/desktop/InstalledApplications.h"

#include <QFileInfo>

void OpenCommand::run(const Repository& repository) {
    const auto url = repository.url();
    if (!url)
        return;
    if (const auto chosen = client(UserDefaults::standard())) {
        Workspace::system().openDirectory(*url, *chosen);
        return;
    }

    Alerts::Question question;
    question.message = QStringLiteral("Would you like to use your favourite GIT client?");
    question.buttons = {QStringLiteral("ok, let me choose it"),
                        QStringLiteral("no, thank you. Just open Finder")};
    question.cancelButton = 1;
    if (Alerts::system().runAlert(question) != 0) {
        // Nothing is remembered: the question comes again next time.
        Workspace::system().openDirectory(*url, QStringLiteral("Finder"));
        return;
    }
    const QString directory = *url;
    NotificationCenter* center = repository.services().center;
    Alerts::system().chooseApplication(QStringLiteral("Choose your git client"),
                                       QString::fromLatin1(Alerts::kGitClients), nullptr,
                                       [directory, center](std::optional<QString> chosen) {
                                           if (!chosen)
                                               return;
                                           UserDefaults& defaults = UserDefaults::standard();
                                           storeClient(defaults, *chosen);
                                           if (center)
                                               center->post(QString::fromLatin1(kDidChooseClient));
                                           Workspace::system().openDirectory(directory, *client(defaults));
                                       });
}

void OpenCommand::storeClient(UserDefaults& defaults, const QString& path) {
    defaults.set(QString::fromLatin1(kClientKey), InstalledApplications::idOf(path));
    defaults.set(QString::fromLatin1(kClientPathKey), path);
    defaults.synchronize();
}

std::optional<QString> OpenCommand::client(UserDefaults& defaults) {
    const auto name = defaults.string(QString::fromLatin1(kClientKey));
    if (!name)
        return std::nullopt;
    const auto path = defaults.string(QString::fromLatin1(kClientPathKey));
    if (path && InstalledApplications::idOf(*path) == *name && QFileInfo::exists(*path))
        return *path;
    return name;
}
