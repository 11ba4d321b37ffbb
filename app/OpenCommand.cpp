#include "app/OpenCommand.h"

#include "app/Repository.h"
#include "platform/Alerts.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"

#include <QFileInfo>

void OpenCommand::run(const Repository& repository) {
    const auto url = repository.url();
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
    if (m_services.alerts->runAlert(question) != 0) {
        // Nothing is remembered: the question comes again next time.
        m_services.workspace->openDirectory(*url, QStringLiteral("Finder"));
        return;
    }
    const QString directory = *url;
    m_services.alerts->chooseApplication(QStringLiteral("Choose your git client"), nullptr,
                                         [directory, services = m_services](std::optional<QString> chosen) {
                                             if (!chosen)
                                                 return;
                                             UserDefaults& defaults = *services.defaults;
                                             defaults.set(QString::fromLatin1(kClientKey),
                                                          QFileInfo(*chosen).fileName());
                                             defaults.set(QString::fromLatin1(kClientPathKey), *chosen);
                                             defaults.synchronize();
                                             services.workspace->openDirectory(directory, *client(defaults));
                                         });
}

std::optional<QString> OpenCommand::client(UserDefaults& defaults) {
    const auto name = defaults.string(QString::fromLatin1(kClientKey));
    if (!name)
        return std::nullopt;
    const auto path = defaults.string(QString::fromLatin1(kClientPathKey));
    if (path && QFileInfo(*path).fileName() == *name && QFileInfo::exists(*path))
        return *path;
    return name;
}
