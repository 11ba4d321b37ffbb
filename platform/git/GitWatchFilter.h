#pragma once

#include "platform/FileEvents.h"
#include "platform/git/GitIgnoreRules.h"

// The directories of a working tree whose changes can change the repository's state. Left out are
// the object stores below .git (every object written is followed by a change of a ref, the index or
// HEAD) and what git ignores (build output, node_modules) unless files in it are tracked: the user's
// inotify watches are shared with their IDE. The repository is opened when the watch sets the tree up,
// on the watcher's thread, and let go once the watcher has no more questions: a thousand watched trees
// would otherwise keep a thousand repositories open.
class GitWatchFilter final : public FileEventFilter {
public:
    explicit GitWatchFilter(const QString& workTree);

    void prepare() override;
    bool watches(const QString& directory) override;
    bool rulesChangedBy(const QString& path) override;
    void settled() override;

private:
    GitIgnoreRules m_rules;
};
