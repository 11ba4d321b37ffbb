#include "app/OpenInTerminalCommand.h"

#include "app/Repository.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"

void OpenInTerminalCommand::run(const Repository& repository) {
    const auto url = repository.url();
    if (!url)
        return;
    const auto terminal = UserDefaults::standard().string(QString::fromLatin1(kTerminalKey));
    Workspace::system().openDirectory(*url, terminal.value_or(QStringLiteral("Terminal")));
}
