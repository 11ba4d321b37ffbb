#include "platform/git/LibGit2Access.h"

#include "platform/git/FastGitStatus.h"
#include "platform/git/GitStatusCache.h"
#include "platform/git/GitSubmodules.h"
#include "platform/git/GitWatchFilter.h"
#include "platform/git/LibGit2Support.h"

#include <QFile>

#include <git2.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

// Short local names for the shared handle types, plus the two only this file uses.
using Repository = GitRepositoryHandle;
using Index = GitIndexHandle;
using Diff = GitDiffHandle;
using Reference = GitReferenceHandle;
using Object = GitObjectHandle;
using Config = GitConfigHandle;
using StatusList = Handle<git_status_list, git_status_list_free>;
using Refspec = Handle<git_refspec, git_refspec_free>;

// Opens exactly the given directory (a working tree or a git directory), never a repository that
// merely contains it, and ignores GIT_DIR and friends from the environment.
bool open(Repository& repository, const QString& path) {
    if (path.isEmpty())
        return false;
    return git_repository_open(repository.out(), QFile::encodeName(path).constData()) == 0;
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

// libgit2 1.5 leaks the pcre2 match data (about 20 KB) of every configuration regex that does not
// match. Looking up a remote runs one over the whole configuration (url.*.insteadOf), and a status
// over a repository with a .gitmodules runs two over that file, so the queries that run on every
// check stay clear of both: the upstream is worked out from plain configuration lookups, and
// submodules are asked one by one instead of through the status's submodule map.

std::optional<QByteArray> configValue(git_config* config, const QByteArray& key) {
    const char* value = nullptr;
    if (git_config_get_string(&value, config, key.constData()) < 0 || !value)
        return std::nullopt;
    return QByteArray(value);
}

// What git_branch_upstream_name gives for a local branch, as long as the remote has not been
// contacted (no advertised refs to expand short refspec sources against): branch.<name>.remote and
// .merge, then the first fetch refspec of that remote whose source matches the merge ref.
std::optional<QByteArray> upstreamName(git_repository* repository, const char* branchRef) {
    static constexpr char kHeads[] = "refs/heads/";
    if (qstrncmp(branchRef, kHeads, sizeof kHeads - 1) != 0)
        return std::nullopt; // a detached HEAD or anything else that is not a local branch
    const QByteArray branch(branchRef + sizeof kHeads - 1);
    Config config;
    if (git_repository_config_snapshot(config.out(), repository) < 0)
        return std::nullopt;
    const auto remote = configValue(config.get(), "branch." + branch + ".remote");
    const auto merge = configValue(config.get(), "branch." + branch + ".merge");
    if (!remote || !merge || remote->isEmpty() || merge->isEmpty())
        return std::nullopt;
    if (*remote == ".")
        return merge; // tracks a local branch
    int valid = 0;
    if (git_remote_name_is_valid(&valid, remote->constData()) < 0 || !valid)
        return std::nullopt;
    // A remote exists when it has a URL or a push URL.
    if (!configValue(config.get(), "remote." + *remote + ".url") &&
        !configValue(config.get(), "remote." + *remote + ".pushurl"))
        return std::nullopt;

    struct Search {
        const QByteArray* merge;
        std::optional<QByteArray> found;
        bool broken = false;
    } search{&*merge, std::nullopt};
    const auto visit = [](const git_config_entry* entry, void* payload) -> int {
        auto* s = static_cast<Search*>(payload);
        Refspec spec;
        if (git_refspec_parse(spec.out(), entry->value, 1) < 0) {
            s->broken = true; // one unreadable refspec makes the whole remote unreadable
            return 0;
        }
        if (s->found || !git_refspec_src_matches(spec.get(), s->merge->constData()))
            return 0;
        git_buf out{};
        if (git_refspec_transform(&out, spec.get(), s->merge->constData()) == 0) {
            QByteArray name(out.ptr, qsizetype(out.size));
            // A short destination is completed the way libgit2 completes it.
            if (!name.startsWith("refs/"))
                name.prepend(name.startsWith("remotes/") ? "refs/" : "refs/heads/");
            s->found = name;
        }
        git_buf_dispose(&out);
        return 0;
    };
    const int error = git_config_get_multivar_foreach(
        config.get(), QByteArray("remote." + *remote + ".fetch").constData(), nullptr, visit, &search);
    if ((error < 0 && error != GIT_ENOTFOUND) || search.broken)
        return std::nullopt;
    return search.found;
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

QDateTime fromMilliseconds(qint64 milliseconds) {
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

// Gives the same answer as scanning the full status list for a changed entry, but runs the two diffs
// the status list is made of one after the other, with the status list's own diff options, and stops
// each at its first change instead of building the whole list first. Submodules come last, one at a
// time. Cases where the status list itself could not be built count as committed, as an
// enumeration that fails reports no entry.
bool committedByStatusDiffs(git_repository* repository) {
    Index index;
    if (git_repository_index(index.out(), repository) < 0)
        return true;
    Object head; // stays empty on an unborn branch: everything in the index is then added
    const int headError = headTree(head, repository);
    if (headError < 0 && headError != GIT_ENOTFOUND && headError != GIT_EUNBORNBRANCH)
        return true;

    bool changed = false;
    git_diff_options options{};
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
    options.notify_cb = stopAtFirstChange;
    options.payload = &changed;

    // The working tree first: an edit not yet given to git is by far the usual change, and stopping
    // at it spares the whole last-commit-to-index pass. A change that is only staged costs one full
    // working-tree pass more than the other order would.
    git_diff_options workdirOptions = options;
    workdirOptions.flags |= GIT_DIFF_IGNORE_SUBMODULES;
    Diff diff;
    const int workdirError = git_diff_index_to_workdir(diff.out(), repository, index.get(), &workdirOptions);
    if (changed)
        return false;
    if (workdirError < 0)
        return true;
    const int indexError = git_diff_tree_to_index(
        diff.out(), repository, reinterpret_cast<git_tree*>(head.get()), index.get(), &options);
    if (changed)
        return false;
    if (indexError < 0)
        return true;
    return !GitSubmodules::anyChanged(repository, GitSubmodules::of(index.get()));
}

// The newest modification date among the status entries with an index side, as the status lists
// them.
qint64 lastModifiedByStatus(git_repository* repository, const LastModifiedObserver& observer) {
    qint64 latest = 0; // milliseconds since the epoch; the epoch itself when no file gives a date
    const QByteArray root(git_repository_workdir(repository)); // ends with a slash
    forEachStatusEntry(repository, [&](const git_status_entry& entry) {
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
                observer.failure(modificationDateFailure(file, error));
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
    return latest;
}

} // namespace

LibGit2Access::LibGit2Access() : LibGit2Access(Options{}) {}

LibGit2Access::LibGit2Access(const Options& options)
    : m_options(options), m_cache(std::make_unique<GitStatusCache>(options.cacheBytes)) {
    // Initialised once for the process and never shut down: a worker may still be inside libgit2
    // while the process exits.
    [[maybe_unused]] static const int initialised = git_libgit2_init();
}

LibGit2Access::~LibGit2Access() = default;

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

bool LibGit2Access::isCommitted(const QString& path) {
    Repository repository;
    if (!open(repository, path))
        return false;
    if (git_repository_is_bare(repository.get()))
        return true;
    if (m_options.fastStatus) {
        if (const auto committed = FastGitStatus(*m_cache).isCommitted(repository.get())) {
            ++m_fastAnswers;
            return *committed;
        }
    }
    return committedByStatusDiffs(repository.get());
}

bool LibGit2Access::isPushed(const QString& path) {
    Repository repository;
    if (!open(repository, path))
        return false;
    Reference head; // the branch HEAD is on, or HEAD itself when detached
    if (git_repository_head(head.out(), repository.get()) < 0)
        return true;
    const auto upstream = upstreamName(repository.get(), git_reference_name(head.get()));
    if (!upstream)
        return true;
    Reference upstreamRef;
    if (git_reference_lookup(upstreamRef.out(), repository.get(), upstream->constData()) < 0)
        return true; // configured but never fetched
    Reference resolvedUpstream;
    if (git_reference_resolve(resolvedUpstream.out(), upstreamRef.get()) < 0)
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
    if (!git_repository_workdir(repository.get()))
        return fromMilliseconds(0); // a bare repository has no status to scan
    if (m_options.fastStatus) {
        if (const auto latest = FastGitStatus(*m_cache).lastModified(repository.get(), observer)) {
            ++m_fastAnswers;
            return fromMilliseconds(*latest);
        }
    }
    return fromMilliseconds(lastModifiedByStatus(repository.get(), observer));
}

size_t LibGit2Access::cachedBytes() const {
    return m_cache->bytes();
}

size_t LibGit2Access::cachedRepositories() const {
    return m_cache->repositories();
}

std::shared_ptr<FileEventFilter> LibGit2Access::watchFilter(const QString& path) {
    return std::make_shared<GitWatchFilter>(path);
}
