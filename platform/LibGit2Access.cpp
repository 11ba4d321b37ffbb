#include "platform/LibGit2Access.h"

#include <QFile>

#include <git2.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

// Owns one libgit2 object and frees it with the library's own function.
template <typename T, void (*Free)(T*)> class Handle {
public:
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // For libgit2's out-parameters; whatever was held before is freed first.
    T** out() {
        reset();
        return &m_object;
    }

private:
    void reset() {
        if (m_object)
            Free(m_object);
        m_object = nullptr;
    }

    T* m_object = nullptr;
};

using Repository = Handle<git_repository, git_repository_free>;
using Index = Handle<git_index, git_index_free>;
using Diff = Handle<git_diff, git_diff_free>;
using Reference = Handle<git_reference, git_reference_free>;
using StatusList = Handle<git_status_list, git_status_list_free>;
using Object = Handle<git_object, git_object_free>;

// Opens exactly the given directory (a working tree or a git directory), never a repository that
// merely contains it, and ignores GIT_DIR and friends from the environment.
bool open(Repository& repository, const QString& path) {
    if (path.isEmpty())
        return false;
    return git_repository_open(repository.out(), QFile::encodeName(path).constData()) == 0;
}

// The states that leave a tracked file as committed.
bool countsAsChange(git_delta_t status) {
    return status != GIT_DELTA_UNMODIFIED && status != GIT_DELTA_IGNORED;
}

// Tracked files only, unchanged ones included; this value replaces libgit2's default flags, so
// untracked and ignored files are neither listed nor searched for.
constexpr unsigned int kStatusFlags = GIT_STATUS_OPT_INCLUDE_UNMODIFIED;

// Calls `visit` for each status entry in path order until it returns false. False when the status
// list cannot be built (bare repository, unreadable index or HEAD, failing submodule...).
template <typename Visit> bool forEachStatusEntry(git_repository* repository, Visit&& visit) {
    git_status_options options{};
    git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
    options.flags = kStatusFlags;
    StatusList list;
    if (git_status_list_new(list.out(), repository, &options) < 0)
        return false;
    const size_t count = git_status_list_entrycount(list.get());
    for (size_t i = 0; i < count; ++i) {
        if (!visit(*git_status_byindex(list.get(), i)))
            break;
    }
    return true;
}

// The tree of the commit HEAD points to, with the error codes the status list itself looks at:
// GIT_EUNBORNBRANCH or GIT_ENOTFOUND when there is no commit yet.
int headTree(Object& tree, git_repository* repository) {
    Reference head;
    if (const int error = git_repository_head(head.out(), repository); error < 0)
        return error;
    return git_reference_peel(tree.out(), head.get(), GIT_OBJECT_TREE);
}

std::optional<GitStatusDelta> toDelta(const git_diff_delta* delta) {
    if (!delta)
        return std::nullopt;
    GitStatusDelta result;
    result.status = delta->status;
    if (delta->new_file.path)
        result.newFilePath = QFile::decodeName(delta->new_file.path);
    return result;
}

// Diff callback: aborts the diff at the first delta that counts as a change.
int stopAtFirstChange(const git_diff*, const git_diff_delta* delta, const char*, void* payload) {
    if (!countsAsChange(delta->status))
        return 1; // leave it out, keep going
    *static_cast<bool*>(payload) = true;
    return GIT_EUSER;
}

QString errnoText(int error) {
    char buffer[256];
    // GNU strerror_r: returns the message, which may or may not live in the buffer.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

QDateTime fromMilliseconds(qint64 milliseconds) {
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

} // namespace

LibGit2Access::LibGit2Access() {
    // Initialised once for the process and never shut down: a worker may still be inside libgit2
    // while the process exits.
    [[maybe_unused]] static const int initialised = git_libgit2_init();
}

bool LibGit2Access::canOpen(const QString& path) {
    Repository repository;
    return open(repository, path);
}

bool LibGit2Access::enumerateFileStatus(const QString& path,
                                        const std::function<void(const GitStatusEntry&, bool& stop)>& block) {
    Repository repository;
    if (!open(repository, path))
        return false;
    return forEachStatusEntry(repository.get(), [&](const git_status_entry& entry) {
        const GitStatusEntry converted{toDelta(entry.head_to_index), toDelta(entry.index_to_workdir)};
        bool stop = false;
        block(converted, stop);
        return !stop;
    });
}

// Gives the same answer as scanning the full status list for a changed entry, but runs the two diffs
// the status list is made of one after the other, with the status list's own diff options, and stops
// each at its first change instead of building the whole list first. Cases where the status list
// itself could not be built count as committed, as an enumeration that fails reports no entry.
bool LibGit2Access::isCommitted(const QString& path) {
    Repository repository;
    if (!open(repository, path))
        return false;
    if (git_repository_is_bare(repository.get()))
        return true;
    Index index;
    if (git_repository_index(index.out(), repository.get()) < 0)
        return true;
    Object head; // stays empty on an unborn branch: everything in the index is then added
    const int headError = headTree(head, repository.get());
    if (headError < 0 && headError != GIT_ENOTFOUND && headError != GIT_EUNBORNBRANCH)
        return true;

    bool changed = false;
    git_diff_options options{};
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
    options.notify_cb = stopAtFirstChange;
    options.payload = &changed;

    // Last commit to index first: it stats nothing, so on a clean tree it costs a fraction of the
    // working-tree pass, and a staged change is found without touching the working tree at all.
    Diff diff;
    const int indexError = git_diff_tree_to_index(
        diff.out(), repository.get(), reinterpret_cast<git_tree*>(head.get()), index.get(), &options);
    if (changed)
        return false;
    if (indexError < 0)
        return true;
    git_diff_index_to_workdir(diff.out(), repository.get(), index.get(), &options);
    return !changed;
}

bool LibGit2Access::isPushed(const QString& path) {
    Repository repository;
    if (!open(repository, path))
        return false;
    Reference head; // the branch HEAD is on, or HEAD itself when detached
    if (git_repository_head(head.out(), repository.get()) < 0)
        return true;
    Reference upstream; // fails on a detached HEAD, which is not a branch
    if (git_branch_upstream(upstream.out(), head.get()) < 0)
        return true;
    Reference resolvedUpstream;
    if (git_reference_resolve(resolvedUpstream.out(), upstream.get()) < 0)
        return true;
    const git_oid* local = git_reference_target(head.get());
    const git_oid* remote = git_reference_target(resolvedUpstream.get());
    if (!local || !remote)
        return true;
    size_t ahead = 0;
    size_t behind = 0;
    if (git_graph_ahead_behind(&ahead, &behind, repository.get(), local, remote) < 0)
        return true;
    return ahead == 0;
}

std::optional<QString> LibGit2Access::currentBranch(const QString& path) {
    Repository repository;
    if (!open(repository, path))
        return std::nullopt;
    Reference head;
    if (git_repository_head(head.out(), repository.get()) < 0)
        return std::nullopt;
    const char* name = nullptr;
    // A detached HEAD is no branch: git_branch_name refuses anything outside refs/heads and
    // refs/remotes.
    if (git_branch_name(&name, head.get()) < 0 || !name)
        return std::nullopt;
    return QString::fromUtf8(name);
}

std::optional<QDateTime> LibGit2Access::lastModified(const QString& path,
                                                     const LastModifiedObserver& observer) {
    Repository repository;
    if (!open(repository, path))
        return std::nullopt;
    qint64 latest = 0; // milliseconds since the epoch; the epoch itself when no file gives a date
    const char* workdir = git_repository_workdir(repository.get());
    if (!workdir)
        return fromMilliseconds(latest); // a bare repository has no status to scan
    const QByteArray root(workdir);      // ends with a slash

    forEachStatusEntry(repository.get(), [&](const git_status_entry& entry) {
        const git_diff_delta* inIndex = entry.head_to_index;
        if (!inIndex || inIndex->status == GIT_DELTA_IGNORED || inIndex->status == GIT_DELTA_DELETED ||
            !inIndex->new_file.path)
            return true;
        const QByteArray file = root + inIndex->new_file.path;
        struct stat info;
        // lstat: a tracked symbolic link is content of its own; its target may not even exist.
        if (::lstat(file.constData(), &info) != 0) {
            const int error = errno;
            if (observer.failure)
                observer.failure(QStringLiteral("Cannot read the modification date of %1: %2")
                                     .arg(QFile::decodeName(file), errnoText(error)));
            return true;
        }
        const qint64 modified = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
        if (modified > latest) {
            latest = modified;
            if (observer.newer) {
                const git_diff_delta* inWorkdir = entry.index_to_workdir;
                const QString workdirPath = inWorkdir && inWorkdir->new_file.path
                                                ? QFile::decodeName(inWorkdir->new_file.path)
                                                : QString();
                observer.newer(inIndex->status, fromMilliseconds(modified), workdirPath);
            }
        }
        return true;
    });
    return fromMilliseconds(latest);
}

GitAccess& GitAccess::system() {
    static LibGit2Access access;
    return access;
}
