#include "app/OpenInFinderCommand.h"

#include "app/Repository.h"
#include "platform/Workspace.h"

void OpenInFinderCommand::run(const Repository& repository) {
    if (const auto url = repository.url())
        Workspace::system().openDirectory(*url, QStringLiteral("Finder"));
}
