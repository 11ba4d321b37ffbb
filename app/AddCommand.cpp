#include "app/AddCommand.h"

#include "app/RepositoriesController.h"
#include "platform/Alerts.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

void AddCommand::run(RepositoriesController* repos, std::function<void()> completion) {
    QPointer<RepositoriesController> registry(repos);
    m_services.alerts->chooseDirectories(
        QStringLiteral("Choose the repositories to watch"), repos,
        [registry, completion = std::move(completion)](std::optional<QStringList> chosen) {
            if (!chosen || !registry)
                return;
            addInOrder(registry, *chosen, completion);
        });
}

void AddCommand::addInOrder(QPointer<RepositoriesController> registry, QStringList directories,
                            std::function<void()> completion) {
    if (!registry)
        return;
    if (directories.isEmpty()) {
        if (completion)
            completion();
        return;
    }
    // Any folder is taken, git or not: its status then says what it is. Each is looked at and built on
    // a worker; the next follows once it is in, so names are given in the chooser's order.
    const QString directory = directories.takeFirst();
    registry->addDirectory(
        directory, [registry, directories = std::move(directories),
                    completion = std::move(completion)](RepositoriesController::Registration) mutable {
            addInOrder(registry, std::move(directories), std::move(completion));
        });
}
