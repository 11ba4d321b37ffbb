#pragma once

#include "platform/GitAccess.h"

// GitAccess on libgit2. Each call opens its own repository handle and frees everything before it
// returns, so calls from several threads never share libgit2 state. Nothing here writes to the
// repository: no index refresh is saved and no lock file is taken.
class LibGit2Access : public GitAccess {
public:
    LibGit2Access();

    bool canOpen(const QString& path) override;
    bool enumerateFileStatus(const QString& path,
                             const std::function<void(const GitStatusEntry&, bool& stop)>& block) override;
    bool isCommitted(const QString& path) override;
    bool isPushed(const QString& path) override;
    std::optional<QString> currentBranch(const QString& path) override;
    std::optional<QDateTime> lastModified(const QString& path, const LastModifiedObserver& observer) override;
};
