#include "platform/git/LibGit2Access.h"

#include "platform/FileEvents.h"
#include "platform/git/FastGitStatus.h"
#include "platform/git/GitStatusCache.h"
#include "platform/git/GitSubmodules.h"
#include "platform/git/GitWatchFilter.h"
#include "platform/git/LibGit2Support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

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

// libgit2's message for the call that just failed on this thread.
QString lastError(int code) {
    const git_error* error = git_error_last();
    if (!error || !error->message || !*error->message)
        return QStringLiteral("git error %1").arg(code);
    return QString::fromUtf8(error->message);
}

// Opens exactly the given directory (a working tree or a git directory), never a repository that
// merely contains it, and ignores GIT_DIR and friends from the environment.
GitOpening open(Repository& repository, const QString& path) {
    if (path.isEmpty())
        return {};
    const int error = git_repository_open(repository.out(), QFile::encodeName(path).constData());
    if (error == 0)
        return {GitOpening::Kind::repository, {}, {}};
    if (error == GIT_ENOTFOUND)
        return {};
    QString reason = lastError(error);
    // A repository of SHA-256 objects: libgit2 1.5 only knows SHA-1.
    if (reason.contains(QLatin1String("objectformat"), Qt::CaseInsensitive))
        reason = QStringLiteral("object format not supported");
    return {GitOpening::Kind::failed, reason, {}};
}

// The failure answer of a query on a directory that does not open.
GitAnswer notOpened(const GitOpening& opening) {
    return GitAnswer::failed(
        opening.kind == GitOpening::Kind::failed ? opening.failure : QStringLiteral("not a git repository"));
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
    auto merge = configValue(config.get(), "branch." + branch + ".merge");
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
// time. Whatever would make the status list fail is a failure here too.
GitAnswer committedByStatusDiffs(git_repository* repository) {
    Index index;
    if (const int error = git_repository_index(index.out(), repository); error < 0)
        return GitAnswer::failed(QStringLiteral("cannot read the index: ") + lastError(error));
    Object head; // stays empty on an unborn branch: everything in the index is then added
    const int headError = headTree(head, repository);
    if (headError < 0 && headError != GIT_ENOTFOUND && headError != GIT_EUNBORNBRANCH)
        return GitAnswer::failed(QStringLiteral("cannot read HEAD: ") + lastError(headError));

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
        return GitAnswer::of(false);
    if (workdirError < 0)
        return GitAnswer::failed(lastError(workdirError));
    const int indexError = git_diff_tree_to_index(
        diff.out(), repository, reinterpret_cast<git_tree*>(head.get()), index.get(), &options);
    if (changed)
        return GitAnswer::of(false);
    if (indexError < 0)
        return GitAnswer::failed(lastError(indexError));
    return GitAnswer::of(!GitSubmodules::anyChanged(repository, GitSubmodules::of(index.get())));
}

// The commits of a shallow clone's history end at its shallow boundary, whose parents were never
// fetched; libgit2 1.5 does not know that boundary and fails its own count when it walks into it.
// Counts the commits reachable from `local` (up to the boundary) that `upstream` does not reach.
std::optional<size_t> shallowAhead(git_repository* repository, const git_oid* local,
                                   const git_oid* upstream) {
    using Commit = Handle<git_commit, git_commit_free>;
    QFile shallowFile(QFile::decodeName(git_repository_path(repository)) + QStringLiteral("shallow"));
    QSet<QByteArray> boundary;
    if (shallowFile.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : shallowFile.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                boundary.insert(line.trimmed());
    }
    const auto key = [](const git_oid* id) {
        char hex[GIT_OID_HEXSZ + 1];
        git_oid_tostr(hex, sizeof hex, id);
        return QByteArray(hex);
    };
    // Walks every commit reachable from `start` that `stop` does not hold, calling `visit` on each.
    const auto walk = [&](const git_oid* start, const QSet<QByteArray>& stop, QSet<QByteArray>& seen) {
        std::vector<git_oid> pending{*start};
        while (!pending.empty()) {
            const git_oid id = pending.back();
            pending.pop_back();
            const QByteArray name = key(&id);
            if (stop.contains(name) || seen.contains(name))
                continue;
            seen.insert(name);
            if (boundary.contains(name))
                continue;
            Commit commit;
            if (git_commit_lookup(commit.out(), repository, &id) < 0)
                return false;
            for (unsigned int i = 0; i < git_commit_parentcount(commit.get()); ++i)
                pending.push_back(*git_commit_parent_id(commit.get(), i));
        }
        return true;
    };
    QSet<QByteArray> reachedByUpstream;
    if (!walk(upstream, {}, reachedByUpstream))
        return std::nullopt;
    QSet<QByteArray> onlyLocal;
    if (!walk(local, reachedByUpstream, onlyLocal))
        return std::nullopt;
    return size_t(onlyLocal.size());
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

// Adds to an opened repository's `opening` the directories outside its working tree where its
// commits land.
void addMetadataOutside(GitOpening& opening, git_repository* repository, const QString& path) {
    if (git_repository_is_bare(repository))
        return;
    const QString root = QDir::cleanPath(path) + QLatin1Char('/');
    const auto addOutside = [&](const QString& directory) {
        const QString cleaned = QDir::cleanPath(directory);
        if (!(cleaned + QLatin1Char('/')).startsWith(root) && QFileInfo(cleaned).isDir() &&
            !opening.metadataOutside.contains(cleaned))
            opening.metadataOutside << cleaned;
    };
    addOutside(QFile::decodeName(git_repository_path(repository)));
    addOutside(QFile::decodeName(git_repository_commondir(repository)) + QStringLiteral("/refs"));
}

// Whether the current branch has no commit its upstream lacks (see GitAccess::pushed).
GitAnswer pushedOn(git_repository* repository) {
    Reference head; // the branch HEAD is on, or HEAD itself when detached
    if (const int error = git_repository_head(head.out(), repository); error < 0) {
        // No commit yet, or HEAD names a branch that does not exist: no branch, nothing to push.
        if (error == GIT_EUNBORNBRANCH || error == GIT_ENOTFOUND)
            return GitAnswer::of(true);
        return GitAnswer::failed(QStringLiteral("cannot read HEAD: ") + lastError(error));
    }
    const auto upstream = upstreamName(repository, git_reference_name(head.get()));
    if (!upstream)
        return GitAnswer::of(true);
    Reference upstreamRef;
    if (const int error = git_reference_lookup(upstreamRef.out(), repository, upstream->constData());
        error < 0) {
        if (error == GIT_ENOTFOUND)
            return GitAnswer::of(true); // configured but never fetched
        return GitAnswer::failed(lastError(error));
    }
    Reference resolvedUpstream;
    if (const int error = git_reference_resolve(resolvedUpstream.out(), upstreamRef.get()); error < 0) {
        if (error == GIT_ENOTFOUND)
            return GitAnswer::of(true); // a symbolic upstream pointing nowhere: nothing to compare with
        return GitAnswer::failed(lastError(error));
    }
    const git_oid* local = git_reference_target(head.get());
    const git_oid* remote = git_reference_target(resolvedUpstream.get());
    if (!local || !remote)
        return GitAnswer::of(true);
    size_t ahead = 0;
    size_t behind = 0;
    if (const int error = git_graph_ahead_behind(&ahead, &behind, repository, local, remote); error < 0) {
        const QString reason = lastError(error);
        if (git_repository_is_shallow(repository) == 1) {
            if (const auto counted = shallowAhead(repository, local, remote))
                return GitAnswer::of(*counted == 0);
        }
        return GitAnswer::failed(QStringLiteral("cannot count the commits ahead of the upstream: ") + reason);
    }
    return GitAnswer::of(ahead == 0);
}

// Short name of the current branch; nothing when there is none.
std::optional<QString> branchOf(git_repository* repository) {
    Reference head;
    if (git_repository_head(head.out(), repository) < 0)
        return std::nullopt;
    const char* name = nullptr;
    // A detached HEAD is no branch: git_branch_name refuses anything outside refs/heads and
    // refs/remotes.
    if (git_branch_name(&name, head.get()) < 0 || !name)
        return std::nullopt;
    return QString::fromUtf8(name);
}

// Whether the repository's settings include other files, or name an attributes file elsewhere than
// the user's usual one: the watch of the tree does not see them.
bool includesOtherSettings(git_repository* repository) {
    Config config;
    if (git_repository_config_snapshot(config.out(), repository) < 0)
        return true;
    bool includes = false;
    // Every entry is visited: matching them with a regex would leak (see above).
    git_config_foreach(
        config.get(),
        [](const git_config_entry* entry, void* payload) {
            const QByteArray name = QByteArray(entry->name).toLower();
            if (name.startsWith("include.") || name.startsWith("includeif.") ||
                name == "core.attributesfile") {
                *static_cast<bool*>(payload) = true;
                return 1;
            }
            return 0;
        },
        &includes);
    return includes;
}

// A deep copy, for a check kept by one thread and handed out by others: the reference count of shared
// text is also touched inside Qt, where ThreadSanitizer cannot see it.
GitCheck ownCopy(const GitCheck& check) {
    GitCheck copy = check;
    copy.opening.failure = QString(check.opening.failure.constData(), check.opening.failure.size());
    copy.opening.metadataOutside.clear();
    for (const QString& directory : check.opening.metadataOutside)
        copy.opening.metadataOutside << QString(directory.constData(), directory.size());
    if (check.branch)
        copy.branch = QString(check.branch->constData(), check.branch->size());
    return copy;
}

} // namespace

LibGit2Access::LibGit2Access() : LibGit2Access(Options{}) {}

// A check kept for the next ones while nothing it depends on changes.
struct LibGit2Access::KeptCheck {
    std::weak_ptr<FileChangeJournal> journal;
    uint64_t sequence = 0;
    QByteArray gitDirectory;
    Witnesses witnesses;
    GitCheck check;
};

LibGit2Access::LibGit2Access(const Options& options)
    : m_options(options), m_cache(std::make_unique<GitStatusCache>(options.cacheBytes)) {
    // Initialised once for the process and never shut down: a worker may still be inside libgit2
    // while the process exits.
    [[maybe_unused]] static const int initialised = git_libgit2_init();
    m_settingsFiles = GitSettingsFiles::ofThisUser();
}

LibGit2Access::~LibGit2Access() = default;

GitOpening LibGit2Access::opening(const QString& path) {
    Repository repository;
    GitOpening opening = open(repository, path);
    if (opening.opens())
        addMetadataOutside(opening, repository.get(), path);
    return opening;
}

bool LibGit2Access::enumerateFileStatus(const QString& path,
                                        const std::function<void(const GitStatusEntry&, bool& stop)>& block) {
    Repository repository;
    if (!open(repository, path).opens())
        return false;
    return forEachStatusEntry(repository.get(), [&](const git_status_entry& entry) {
        const GitStatusEntry converted{toDelta(entry.head_to_index), toDelta(entry.index_to_workdir)};
        bool stop = false;
        block(converted, stop);
        return !stop;
    });
}

GitAnswer LibGit2Access::committed(const QString& path) {
    return committedWatched(path, nullptr);
}

GitAnswer LibGit2Access::committedWatched(const QString& path,
                                          const std::shared_ptr<FileChangeJournal>& changes) {
    Repository repository;
    if (const GitOpening opening = open(repository, path); !opening.opens())
        return notOpened(opening);
    return committedOn(repository.get(), changes, nullptr);
}

GitAnswer LibGit2Access::committedOn(git_repository* repository,
                                     const std::shared_ptr<FileChangeJournal>& changes,
                                     std::optional<uint64_t>* holdsFrom) {
    if (git_repository_is_bare(repository))
        return GitAnswer::of(true);
    if (m_options.fastStatus) {
        FastGitStatus fast(*m_cache);
        if (const auto committed = fast.isCommitted(repository, changes)) {
            ++m_fastAnswers;
            if (fast.reused())
                ++m_reusedAnswers;
            if (holdsFrom)
                *holdsFrom = fast.holdsFrom();
            return *committed;
        }
    }
    return committedByStatusDiffs(repository);
}

LibGit2Access::Witnesses LibGit2Access::witnesses(const QByteArray& gitDirectory) const {
    const GitSettingsFiles& files = m_settingsFiles;
    return {FileIdentity::ofPath(files.userConfig),
            FileIdentity::ofPath(files.xdgConfig),
            FileIdentity::ofPath(files.systemConfig),
            FileIdentity::ofPath(files.xdgAttributes),
            FileIdentity::ofPath(files.systemAttributes),
            FileIdentity::ofPath(gitDirectory + "HEAD"),
            FileIdentity::ofPath(gitDirectory + "index"),
            FileIdentity::ofPath(gitDirectory + "config"),
            FileIdentity::ofPath(gitDirectory + "packed-refs")};
}

std::optional<GitCheck> LibGit2Access::kept(const QString& path,
                                            const std::shared_ptr<FileChangeJournal>& changes,
                                            uint64_t sequence) {
    std::shared_ptr<const KeptCheck> kept;
    {
        std::lock_guard lock(m_keptMutex);
        kept = m_kept.value(path);
    }
    if (!kept || kept->sequence != sequence || kept->journal.lock() != changes ||
        witnesses(kept->gitDirectory) != kept->witnesses)
        return std::nullopt;
    ++m_keptChecks;
    return ownCopy(kept->check);
}

GitCheck LibGit2Access::check(const QString& path, const std::shared_ptr<FileChangeJournal>& changes) {
    // Taken before anything is read: whatever changes from here on moves the sequence past it.
    const FileChangeJournal::Point point = changes && m_options.fastStatus
                                               ? changes->now(FastGitStatus::kJournalWait)
                                               : FileChangeJournal::Point{};
    if (point.complete) {
        if (auto answer = kept(path, changes, point.sequence))
            return std::move(*answer);
    }
    const QByteArray gitDirectory = QFile::encodeName(QDir::cleanPath(path)) + "/.git/";
    const Witnesses before = witnesses(gitDirectory);

    GitCheck result;
    Repository repository;
    result.opening = open(repository, path);
    if (!result.opening.opens())
        return result;
    addMetadataOutside(result.opening, repository.get(), path);
    result.branch = branchOf(repository.get());
    std::optional<uint64_t> holdsFrom;
    result.committed = committedOn(repository.get(), changes, &holdsFrom);
    if (result.committed.yes())
        result.pushed = pushedOn(repository.get());

    // Kept only when the watch sees everything the answers depend on: a git directory of its own
    // in the tree, a committed answer the fast road keeps, settings that include nothing else.
    const bool keep = point.complete && holdsFrom == point.sequence && !result.committed.failure &&
                      (!result.pushed || !result.pushed->failure) &&
                      result.opening.metadataOutside.isEmpty() &&
                      gitDirectory == QByteArray(git_repository_path(repository.get())) &&
                      !includesOtherSettings(repository.get());
    std::lock_guard lock(m_keptMutex);
    if (keep) {
        auto entry = std::make_shared<KeptCheck>();
        entry->journal = changes;
        entry->sequence = point.sequence;
        entry->gitDirectory = gitDirectory;
        entry->witnesses = before;
        entry->check = ownCopy(result);
        m_kept.insert(path, std::move(entry));
    } else {
        m_kept.remove(path);
    }
    return result;
}

GitAnswer LibGit2Access::pushed(const QString& path) {
    Repository repository;
    if (const GitOpening opening = open(repository, path); !opening.opens())
        return notOpened(opening);
    return pushedOn(repository.get());
}

std::optional<QString> LibGit2Access::currentBranch(const QString& path) {
    Repository repository;
    if (!open(repository, path).opens())
        return std::nullopt;
    return branchOf(repository.get());
}

std::optional<QDateTime> LibGit2Access::lastModified(const QString& path,
                                                     const LastModifiedObserver& observer) {
    Repository repository;
    if (!open(repository, path).opens())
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

size_t LibGit2Access::contentJudgements() const {
    return m_cache->judged();
}

size_t LibGit2Access::cachedRepositories() const {
    return m_cache->repositories();
}

std::shared_ptr<FileEventFilter> LibGit2Access::watchFilter(const QString& path) {
    return std::make_shared<GitWatchFilter>(path);
}
