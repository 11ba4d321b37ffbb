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
    const QString clientKey = QString::fromLatin1(kClientKey);
    if (const auto client = UserDefaults::standard().string(clientKey)) {
        Workspace::system().openDirectory(*url, *client);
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
    Alerts::system().chooseApplication(QStringLiteral("Choose your git client"), nullptr,
                                       [directory, clientKey](std::optional<QString> chosen) {
                                           if (!chosen)
                                               return;
                                           const QString client = QFileInfo(*chosen).fileName();
                                           UserDefaults& defaults = UserDefaults::standard();
                                           defaults.set(clientKey, client);
                                           defaults.synchronize();
                                           Workspace::system().openDirectory(directory, client);
                                       });
}
