#pragma once

#include "platform/Services.h"

#include <functional>

class RepositoriesController;

// Lets the user pick one or more folders and registers each as a repository, named after the folder.
class AddCommand {
public:
    explicit AddCommand(const Services& services) : m_services(services) {}

    // Returns at once. When the chooser closes with folders, adds them in its order and runs
    // `completion` once; when it is cancelled, nothing happens.
    void run(RepositoriesController* repos, std::function<void()> completion);

private:
    Services m_services;
};
