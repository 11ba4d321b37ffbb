/*
 * Opens a repository's directory with the git client recorded in the user defaults, and otherwise
 * asks first. The question and the application chooser run through the Alerts service; a chosen
 * client is stored by storeClient() and read back by client(), which checks the stored path still
 * belongs to the stored id before using it.
 */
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
    // A repository without a URL opens nothing.
    if (!url)
        return;
    if (const auto chosen = client(*m_services.defaults)) {
        m_services.workspace->openDirectory(*url, *chosen);
        return;
    }

    Alerts::Question question;
    question.message = QStringLiteral("Would you like to use your favourite GIT client?");
    question.buttons = {QStringLiteral("ok, let me choose it"),
                        QStringLiteral("no, thank you. Just open Finder")};
    question.cancelButton = 1;
    // Button 1 is also the cancel button, so declining and cancelling both open the plain
    // directory.
    if (m_services.alerts->runAlert(question) != 0) {
        // Nothing is remembered: the question comes again next time.
        m_services.workspace->openDirectory(*url, QStringLiteral("Finder"));
        return;
    }
    const QString& directory = *url;
    m_services.alerts->chooseApplication(QStringLiteral("Choose your git client"),
                                         QString::fromLatin1(Alerts::kGitClients), nullptr,
                                         [directory, services = m_services](std::optional<QString> chosen) {
                                             if (!chosen)
                                                 return;
                                             UserDefaults& defaults = *services.defaults;
                                             storeClient(defaults, *chosen);
                                             if (services.center)
                                                 services.center->post(QString::fromLatin1(kDidChooseClient));
                                             services.workspace->openDirectory(directory, *client(defaults));
                                         });
}

void OpenCommand::storeClient(UserDefaults& defaults, const QString& path) {
    defaults.set(QString::fromLatin1(kClientKey), InstalledApplications::idOf(path));
    defaults.set(QString::fromLatin1(kClientPathKey), path);
    defaults.synchronize();
}

std::optional<QString> OpenCommand::client(UserDefaults& defaults) {
    auto name = defaults.string(QString::fromLatin1(kClientKey));
    if (!name)
        return std::nullopt;
    const auto path = defaults.string(QString::fromLatin1(kClientPathKey));
    // Example: id x with path /opt/x whose id is x gives /opt/x; once that file is gone, or the
    // path records another id, just x.
    if (path && InstalledApplications::idOf(*path) == *name && QFileInfo::exists(*path))
        return *path;
    return name;
}
