#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class FileChangeJournal;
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

// A yes-or-no answer of git, or why git could not give one.
struct GitAnswer {
    bool value = false;
    // libgit2's reason when there is no answer; `value` then means nothing.
    std::optional<QString> failure;

    static GitAnswer of(bool value) { return {value, std::nullopt}; }
    static GitAnswer failed(const QString& reason) { return {false, reason}; }
    // True only for a known yes.
    bool yes() const { return value && !failure; }
    bool operator==(const GitAnswer&) const = default;
};

// What a directory is to git.
struct GitOpening {
    enum class Kind {
        repository,
        // No repository there at all.
        notRepository,
        // A repository that git cannot open (a format it does not know, unreadable metadata...).
        failed,
    };
    Kind kind = Kind::notRepository;
    QString failure; // why, for `failed`
    // For a repository: the directories outside the working tree where its commits land (those of a
    // linked worktree: its own git directory and the references it shares with the main one).
    QStringList metadataOutside;

    bool opens() const { return kind == Kind::repository; }
};

// What a periodic check asks of a repository, answered in one call.
struct GitCheck {
    GitOpening opening;
    // The rest only when the repository opens.
    std::optional<QString> branch;
    GitAnswer committed;
    // Only when committed is a known yes.
    std::optional<GitAnswer> pushed;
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

    // Whether the directory is a repository git can open, and why not.
    virtual GitOpening opening(const QString& path) = 0;
    bool canOpen(const QString& path) { return opening(path).opens(); }

    // The status enumeration of tracked files, unmodified ones included (no untracked, no ignored
    // files), in path order. `block` may set its stop flag to end the enumeration early. False when
    // the repository does not open or the enumeration fails.
    virtual bool enumerateFileStatus(const QString& path,
                                     const std::function<void(const GitStatusEntry&, bool& stop)>& block) = 0;

    // Whether no entry of the enumeration has a working-tree or index delta other than unmodified or
    // ignored; answers as soon as one change is known. A failure when the repository does not open or
    // its status cannot be built (an index it cannot read, a failing submodule...).
    virtual GitAnswer committed(const QString& path) = 0;
    bool isCommitted(const QString& path) { return committed(path).yes(); }
    // The same for a tree watched with `changes` (the watch's journal; may be null): the answer may
    // be that of an earlier call while the journal shows the tree unchanged since before that call.
    virtual GitAnswer committedWatched(const QString& path,
                                       const std::shared_ptr<FileChangeJournal>& changes) {
        (void)changes;
        return committed(path);
    }

    // Whether the current branch has no commit its upstream lacks. No current branch and no upstream
    // (or one never fetched) count as pushed; a failure when the repository does not open or the
    // count fails.
    virtual GitAnswer pushed(const QString& path) = 0;
    bool isPushed(const QString& path) { return pushed(path).yes(); }

    // Short name of the current branch; nothing when the repository does not open or has none.
    virtual std::optional<QString> currentBranch(const QString& path) = 0;

    // The newest content modification date among the enumeration's entries whose index side is
    // present, not ignored or deleted, and has a new file; the Unix epoch when there is none.
    // Nothing when the repository does not open (an enumeration failure keeps what was found).
    virtual std::optional<QDateTime> lastModified(const QString& path,
                                                  const LastModifiedObserver& observer) = 0;

    // False while a call for the repository at `path` has not answered in time (and is still stuck);
    // the answers it gave meanwhile were the failure answers. Implementations that never give up on
    // a call always answer.
    virtual bool answering(const QString& path) {
        (void)path;
        return true;
    }

    // Runs `work`, file-system and git work on the directory at `path` (a stat, which a hung mount would
    // block), the way the calls above run for that repository, as one call: `work` makes its git calls
    // through the access it is given, which answers on the same thread without a bound of its own.
    // False when it did not finish in time or the repository is not answering: `work` may then still
    // run on, on another thread, so it must own whatever it writes. Implementations that never give up
    // on a call run it here and return true.
    virtual bool withinBound(const QString& path, const std::function<void(GitAccess& direct)>& work) {
        (void)path;
        work(*this);
        return true;
    }

    // opening, then currentBranch, committedWatched and, for a committed tree, pushed, as one call:
    // implementations may open the repository once for all of them, and give the answers of the last
    // call again while `changes` shows the tree (its .git included) unchanged since before it.
    virtual GitCheck check(const QString& path, const std::shared_ptr<FileChangeJournal>& changes) {
        GitCheck result;
        result.opening = opening(path);
        if (!result.opening.opens())
            return result;
        result.branch = currentBranch(path);
        result.committed = committedWatched(path, changes);
        if (result.committed.yes())
            result.pushed = pushed(path);
        return result;
    }

    // The directories of the working tree worth watching for changes, for FileEvents::watch: git's
    // ignore rules leave some out. Opens nothing until the watch asks, on the watcher's thread.
    virtual std::shared_ptr<FileEventFilter> watchFilter(const QString& path) = 0;
};
