#pragma once

#include "platform/Services.h"

#include <QPointer>
#include <QStringList>

#include <functional>

class RepositoriesController;

// Lets the user pick one or more folders and registers each as a repository, named after the folder.
class AddCommand {
public:
    explicit AddCommand(const Services& services) : m_services(services) {}

    // Returns at once. When the chooser closes with folders, adds them in its order and runs
    // `completion` once they are in; when it is cancelled, nothing happens.
    void run(RepositoriesController* repos, std::function<void()> completion);

private:
    static void addInOrder(QPointer<RepositoriesController> registry, QStringList directories,
                           std::function<void()> completion);

    Services m_services;
};
