/*
 * Opens a repository's directory through the workspace in the terminal stored under kTerminalKey,
 * falling back to "Terminal" when that key is absent.
 */
#include "app/OpenInTerminalCommand.h"

#include "app/Repository.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"

void OpenInTerminalCommand::run(const Repository& repository) {
    const auto url = repository.url();
    if (!url)
        return;
    // Preferenze::didPressSystemTerminal removes this key, which leads to the fallback below.
    const auto terminal = m_services.defaults->string(QString::fromLatin1(kTerminalKey));
    m_services.workspace->openDirectory(*url, terminal.value_or(QStringLiteral("Terminal")));
}
