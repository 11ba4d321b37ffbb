/*
 * Hands a repository's directory to the workspace with "Finder" as the application; a repository
 * without a URL is skipped.
 */
#include "app/OpenInFinderCommand.h"

#include "app/Repository.h"
#include "platform/Workspace.h"

void OpenInFinderCommand::run(const Repository& repository) {
    if (const auto url = repository.url())
        m_services.workspace->openDirectory(*url, QStringLiteral("Finder"));
}
