#pragma once

#include "platform/Services.h"

class Repository;

// Shows a repository's directory in the user's file manager.
class OpenInFinderCommand {
public:
    explicit OpenInFinderCommand(const Services& services) : m_services(services) {}

    void run(const Repository& repository);

private:
    Services m_services;
};
