#include "app/AddCommand.h"

#include "app/RepositoriesController.h"
#include "platform/Alerts.h"
#include "platform/WorkRunner.h"
#include "platform/files/RepositoryDiscovery.h"

#include <QDir>
#include <QPointer>

using namespace Qt::StringLiterals;

void AddCommand::run(RepositoriesController* repos, std::function<void()> completion) {
    QPointer<RepositoriesController> registry(repos);
    m_services.alerts->chooseDirectories(
        u"Choose the repositories to watch"_s, repos,
        [command = *this, registry, completion = std::move(completion)](std::optional<QStringList> chosen) {
            if (!chosen || !registry)
                return;
            // Walking a folder is file-tree work: never on the main thread.
            auto found = std::make_shared<Found>();
            found->folders = *chosen;
            // Quitting stops the search: the worker is joined when the program ends.
            auto cancel = std::make_shared<std::atomic<bool>>(false);
            QObject::connect(registry, &QObject::destroyed, [cancel] { cancel->store(true); });
            command.m_services.worker->run(
                registry,
                [found, cancel] {
                    for (const QString& folder : found->folders) {
                        found->repositories.push_back(
                            RepositoryDiscovery::isWorkingTree(folder)
                                ? QStringList()
                                : RepositoryDiscovery::find(folder, *cancel).repositories);
                        QStringList& canonical = found->canonicalPaths.emplace_back();
                        for (const QString& repository : found->repositories.back())
                            canonical << RepositoriesController::canonical(repository);
                    }
                },
                [command, registry, found, completion] { command.addFound(*registry, *found, completion); });
        });
}

void AddCommand::addFound(RepositoriesController& repos, const Found& found,
                          std::function<void()> completion) const {
    // The registry's own canonical paths, kept as repositories were registered: no file-system work
    // here on the main thread.
    qsizetype fresh = 0;
    qsizetype holding = 0;
    for (const QStringList& canonicalPaths : found.canonicalPaths) {
        holding += canonicalPaths.isEmpty() ? 0 : 1;
        for (const QString& canonical : canonicalPaths)
            fresh += repos.watchesCanonical(canonical) ? 0 : 1;
    }
    bool addFound = false;
    if (fresh > 0) {
        Alerts::Question question;
        const QString where = found.folders.size() == 1
                                  ? u"“%1”"_s.arg(QDir::toNativeSeparators(found.folders.front()))
                                  : u"the chosen folders"_s;
        question.message = fresh == 1
                               ? u"1 repository was found in %1."_s.arg(where)
                               : u"%1 repositories were found in %2."_s.arg(QString::number(fresh), where);
        question.informativeText =
            holding == 1 && found.folders.size() == 1
                ? u"The folder is not a repository itself. Add what was found, or watch the folder as it is?"_s
                : u"Folders that are not repositories themselves hold repositories. Add what was found, or watch the folders as they are?"_s;
        question.buttons = {fresh == 1 ? u"Add 1 Repository"_s
                                       : u"Add %1 Repositories"_s.arg(QString::number(fresh)),
                            found.folders.size() == 1 ? u"Add the Folder Only"_s : u"Add the Folders Only"_s};
        // Dismissed, the folders are added as they always were.
        question.cancelButton = 1;
        const QPointer<RepositoriesController> registry(&repos);
        addFound = m_services.alerts->runAlert(question) == 0;
        // The question turns the event loop, in which the program may have been quit.
        if (!registry)
            return;
    }
    // Any folder is taken, git or not: its status then says what it is.
    QStringList directories;
    for (size_t i = 0; i < found.repositories.size(); ++i) {
        const QStringList& repositories = found.repositories[i];
        if (addFound && !repositories.isEmpty())
            directories << repositories;
        else
            directories << found.folders.at(qsizetype(i));
    }
    addInOrder(&repos, directories, std::move(completion));
}

void AddCommand::addInOrder(const QPointer<RepositoriesController>& registry, QStringList directories,
                            std::function<void()> completion) {
    if (!registry)
        return;
    if (directories.isEmpty()) {
        if (completion)
            completion();
        return;
    }
    // Each is looked at and built on a worker; the next follows once it is in, so names are given in
    // this order.
    const QString directory = directories.takeFirst();
    registry->addDirectory(
        directory, [registry, directories = std::move(directories),
                    completion = std::move(completion)](const RepositoriesController::Registration&) mutable {
            addInOrder(registry, std::move(directories), std::move(completion));
        });
}
