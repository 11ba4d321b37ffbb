#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class FileEventFilter;

// One side of a status entry: the state of a file between two trees, with the libgit2 delta codes
// (0 unmodified, 1 added, 2 deleted, 3 modified, 4 renamed, 5 copied, 6 ignored, 7 untracked,
// 8 type change).
struct GitStatusDelta {
    int status = 0;
    // The file after the change, relative to the working tree root; absent when there is none.
    std::optional<QString> newFilePath;
};

// One entry of the status enumeration: the change from the last commit to the index and the change
// from the index to the working tree, each possibly absent.
struct GitStatusEntry {
    std::optional<GitStatusDelta> headToIndex;
    std::optional<GitStatusDelta> indexToWorkdir;
};

// What the last-modification scan reports while it runs.
struct LastModifiedObserver {
    // A tracked file newer than every file before it: its index state, its date, and the working-tree
    // path of the entry (empty when the entry has no working-tree side).
    std::function<void(int indexState, const QDateTime& modified, const QString& workdirPath)> newer;
    // A tracked file whose date could not be read, with the reason.
    std::function<void(const QString& error)> failure;
};

// Access to git working trees. Every call opens its own handle from the path, keeps nothing the
// caller can see, reports failures through its answer and never writes to the repository (no
// index.lock, so it never collides with the user's own git). Calls run on worker threads, several at
// a time: implementations are thread-safe.
class GitAccess {
public:
    virtual ~GitAccess() = default;

    // Whether the directory opens as a git repository.
    virtual bool canOpen(const QString& path) = 0;

    // The status enumeration of tracked files, unmodified ones included (no untracked, no ignored
    // files), in path order. `block` may set its stop flag to end the enumeration early. False when
    // the repository does not open or the enumeration fails.
    virtual bool enumerateFileStatus(const QString& path,
                                     const std::function<void(const GitStatusEntry&, bool& stop)>& block) = 0;

    // True when no entry of the enumeration has a working-tree or index delta other than unmodified
    // or ignored. False when the repository does not open. Answers as soon as one change is known.
    virtual bool isCommitted(const QString& path) = 0;

    // False only when the current branch is known to be ahead of its upstream, or when the repository
    // does not open. No current branch, no upstream or a failed count all count as pushed.
    virtual bool isPushed(const QString& path) = 0;

    // Short name of the current branch; nothing when the repository does not open or has none.
    virtual std::optional<QString> currentBranch(const QString& path) = 0;

    // The newest content modification date among the enumeration's entries whose index side is
    // present, not ignored or deleted, and has a new file; the Unix epoch when there is none.
    // Nothing when the repository does not open (an enumeration failure keeps what was found).
    virtual std::optional<QDateTime> lastModified(const QString& path,
                                                  const LastModifiedObserver& observer) = 0;

    // The directories of the working tree worth watching for changes, for FileEvents::watch: git's
    // ignore rules leave some out. Opens nothing until the watch asks, on the watcher's thread.
    virtual std::shared_ptr<FileEventFilter> watchFilter(const QString& path) = 0;
};
