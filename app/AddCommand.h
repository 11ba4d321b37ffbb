#pragma once

#include "platform/Services.h"

#include <QPointer>
#include <QStringList>

#include <functional>
#include <vector>

class RepositoriesController;

// Lets the user pick one or more folders and registers each as a repository, named after the folder.
// A chosen folder that is not a working tree itself but holds some (a ~/src) is searched, off the
// main thread, and one question offers the repositories found in place of the folders.
class AddCommand {
public:
    explicit AddCommand(const Services& services) : m_services(services) {}

    // Returns at once. When the chooser closes with folders, adds them in its order and runs
    // `completion` once they are in; when it is cancelled, nothing happens.
    void run(RepositoriesController* repos, std::function<void()> completion);

private:
    // What a search of the chosen folders found: per folder, the working trees below it (empty for a
    // folder that is one itself or holds none).
    struct Found {
        QStringList folders;
        std::vector<QStringList> repositories;
        // The canonical path of each repository found, in the same order.
        std::vector<QStringList> canonicalPaths;
    };
    // Asks, when some folder holds repositories not watched yet, whether to add those or the folders,
    // and registers what the answer says.
    // Then runs `completion`, once they are in.
    void addFound(RepositoriesController& repos, const Found& found, std::function<void()> completion) const;
    static void addInOrder(const QPointer<RepositoriesController>& registry, QStringList directories,
                           std::function<void()> completion);

    Services m_services;
};
