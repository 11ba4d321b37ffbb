#include "platform/git/FastGitStatus.h"

#include "platform/FileEvents.h"
#include "platform/Log.h"
#include "platform/git/GitSettingsFiles.h"
#include "platform/git/GitStatusCache.h"
#include "platform/git/GitSubmodules.h"
#include "platform/git/LibGit2Support.h"
#include "platform/git/WorkTreeScan.h"

#include <QFile>

#include <git2/sys/repository.h>

#include <sys/stat.h>
#include <sys/statfs.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// A file changed this recently may change again within the same tick of the file system's clock and
// show the very stamp it was judged with: it is compared by content again next time.
constexpr int64_t kSettledNanoseconds = 2'000'000'000;

int64_t nanosecondsSinceEpoch() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The files whose change may change how a file's content compares with the index: the settings
// (line endings, filters) and the attributes outside the working tree.
std::array<FileIdentity, GitStatusCache::Verified::kWitnesses> contentWitnesses(git_repository* repository) {
    const QByteArray common(git_repository_commondir(repository));
    const QByteArray own(git_repository_path(repository));
    const GitSettingsFiles files = GitSettingsFiles::ofThisUser();
    QByteArray attributes = files.xdgAttributes;
    GitConfigHandle config;
    git_buf path{};
    if (git_repository_config_snapshot(config.out(), repository) == 0 &&
        git_config_get_path(&path, config.get(), "core.attributesFile") == 0)
        attributes = QByteArray(path.ptr, qsizetype(path.size));
    git_buf_dispose(&path);
    return {FileIdentity::ofPath(common + "config"),
            FileIdentity::ofPath(own + "config.worktree"),
            FileIdentity::ofPath(common + "info/attributes"),
            FileIdentity::ofPath(files.userConfig),
            FileIdentity::ofPath(files.xdgConfig),
            FileIdentity::ofPath(files.systemConfig),
            FileIdentity::ofPath(attributes)};
}

bool configFlag(git_config* config, const char* key, bool fallback) {
    int value = 0;
    return git_config_get_bool(&value, config, key) == 0 ? value != 0 : fallback;
}

git_index_entry toLibgit2(const GitIndexFile& index, uint32_t i, bool racy) {
    const GitIndexFile::Entry& e = index.entry(i);
    git_index_entry entry{};
    entry.ctime = {int32_t(e.ctimeSeconds), e.ctimeNanoseconds};
    entry.mtime = racy ? git_index_time{0, 0} : git_index_time{int32_t(e.mtimeSeconds), e.mtimeNanoseconds};
    entry.ino = e.inode;
    entry.mode = e.mode;
    entry.uid = e.uid;
    entry.gid = e.gid;
    entry.file_size = e.size;
    std::memcpy(entry.id.id, e.id.data(), e.id.size());
    entry.path = index.path(e);
    return entry;
}

// Lets libgit2 decide suspects by content: a small in-memory index holding just their entries goes
// through libgit2's own working-tree diff, limited to their paths. That diff trusts equal stat data
// unless an entry is newer than its index; an in-memory index has no file time, so a racy entry
// gets a modification time no file has, which makes libgit2 compare the content as it would have.
//
// The small index also stands in for the repository's index while the diff runs: the content
// filters look for .gitattributes files there when the working tree lacks them, and would otherwise
// have libgit2 load the whole index. A tracked .gitattributes missing from the working tree is a
// change of its own, so the answer cannot hinge on finding it there.
WorkTreeScan::Verdict judgeByContent(git_repository* repository, const GitIndexFile& index,
                                     const std::vector<WorkTreeScan::Suspect>& suspects) {
    GitIndexHandle small;
    if (git_index_new(small.out()) < 0)
        return WorkTreeScan::Verdict::unknown;
    std::vector<char*> paths;
    paths.reserve(suspects.size());
    // In index order, which keeps libgit2's insertion cheap.
    for (const WorkTreeScan::Suspect& suspect : suspects) {
        const git_index_entry entry = toLibgit2(index, suspect.entry, suspect.racy);
        if (git_index_add(small.get(), &entry) < 0)
            return WorkTreeScan::Verdict::unknown;
        paths.push_back(const_cast<char*>(entry.path));
    }

    bool changed = false;
    git_diff_options options{};
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.flags =
        GIT_DIFF_INCLUDE_TYPECHANGE | GIT_DIFF_IGNORE_SUBMODULES | GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    options.pathspec = {paths.data(), paths.size()};
    options.notify_cb = stopAtFirstChange;
    options.payload = &changed;
    if (git_repository_set_index(repository, small.get()) < 0)
        return WorkTreeScan::Verdict::unknown;
    GitDiffHandle diff;
    const int error = git_diff_index_to_workdir(diff.out(), repository, small.get(), &options);
    // The handle reads the real index again if it is ever asked for it.
    git_repository_set_index(repository, nullptr);
    if (changed)
        return WorkTreeScan::Verdict::changed;
    return error < 0 ? WorkTreeScan::Verdict::unknown : WorkTreeScan::Verdict::clean;
}

// File systems whose files can change without an event reaching this machine's watches: network
// and cluster file systems, and FUSE (whose daemon may serve changes from anywhere).
bool sendsAllEvents(const QByteArray& workdir) {
    struct statfs info;
    if (::statfs(workdir.constData(), &info) != 0)
        return false;
    constexpr unsigned long kUnreliable[] = {
        0x6969,     // NFS
        0x517B,     // SMB
        0xFE534D42, // SMB2
        0xFF534D42, // CIFS
        0x65735546, // FUSE
        0x01021997, // 9P
        0x00C36400, // Ceph
        0x5346414F, // AFS
        0x6B414653, // kAFS
        0x73757245, // Coda
        0x564C,     // NCP
        0x01161970, // GFS2
        0x7461636F, // OCFS2
        0x0BD00BD0, // Lustre
        0x13661366, // OrangeFS
        0x47504653, // GPFS
    };
    const auto type = static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFul;
    return std::find(std::begin(kUnreliable), std::end(kUnreliable), type) == std::end(kUnreliable);
}

// The directories holding tracked files, relative to the root ("" for the root).
QStringList trackedDirectories(const GitIndexFile& index) {
    QStringList directories;
    std::string_view last;
    bool any = false;
    for (size_t i = 0; i < index.size(); ++i) {
        const GitIndexFile::Entry& e = index.entry(i);
        const std::string_view directory = index.pathView(e).substr(0, e.nameOffset ? e.nameOffset - 1 : 0);
        if (any && directory == last)
            continue;
        any = true;
        last = directory;
        directories << QFile::decodeName(QByteArray(directory.data(), qsizetype(directory.size())));
    }
    directories.removeDuplicates();
    return directories;
}

// The entries at the changed paths or below them, in index order; nothing when a change may touch
// what the entries alone do not tell: the metadata directory, attributes (how content compares), the
// root itself.
std::optional<std::vector<uint32_t>> entriesChangedAt(const GitIndexFile& index, const QStringList& paths) {
    std::vector<uint32_t> entries;
    const auto begin = [&index](size_t i) {
        return index.pathView(index.entry(i));
    };
    const auto lowerBound = [&](std::string_view key) {
        size_t low = 0;
        size_t high = index.size();
        while (low < high) {
            const size_t middle = (low + high) / 2;
            if (begin(middle) < key)
                low = middle + 1;
            else
                high = middle;
        }
        return low;
    };
    for (const QString& path : paths) {
        const QByteArray encoded = QFile::encodeName(path);
        const std::string_view view(encoded.constData(), size_t(encoded.size()));
        if (view.empty() || view == ".git" || view.starts_with(".git/") || view.ends_with(".gitattributes"))
            return std::nullopt;
        if (const size_t at = lowerBound(view); at < index.size() && begin(at) == view)
            entries.push_back(uint32_t(at));
        const std::string below = std::string(view) + '/';
        for (size_t at = lowerBound(below); at < index.size() && begin(at).starts_with(below); ++at)
            entries.push_back(uint32_t(at));
    }
    return entries;
}

void mergeInto(std::vector<uint32_t>& into, const std::vector<uint32_t>& more) {
    into.insert(into.end(), more.begin(), more.end());
    std::sort(into.begin(), into.end());
    into.erase(std::unique(into.begin(), into.end()), into.end());
}

} // namespace

// The settings the scan follows; nothing for a repository the fast road leaves alone.
std::optional<WorkTreeScan::Settings> settingsOf(git_repository* repository) {
    GitConfigHandle config;
    if (git_repository_config_snapshot(config.out(), repository) < 0)
        return std::nullopt;
    // Case-insensitive repositories sort and match paths differently.
    if (configFlag(config.get(), "core.ignorecase", false))
        return std::nullopt;
    WorkTreeScan::Settings settings;
    settings.trustExecutableBit = configFlag(config.get(), "core.filemode", true);
    settings.trustChangeTime = configFlag(config.get(), "core.trustctime", true);
    return settings;
}

// The commit HEAD points to (kept in `object`); none yet on an unborn branch. Nothing when HEAD
// cannot be read.
std::optional<GitStatusCache::Commit> headOf(git_repository* repository, GitObjectHandle& object) {
    GitStatusCache::Commit commit;
    GitReferenceHandle head;
    if (const int error = git_repository_head(head.out(), repository); error == 0) {
        if (git_reference_peel(object.out(), head.get(), GIT_OBJECT_COMMIT) < 0)
            return std::nullopt;
        commit.emplace();
        std::memcpy(commit->data(), git_object_id(object.get())->id, commit->size());
    } else if (error != GIT_EUNBORNBRANCH && error != GIT_ENOTFOUND) {
        return std::nullopt;
    }
    return commit;
}

bool sameSettings(const GitStatusCache::Trusted& trusted, const WorkTreeScan::Settings& settings) {
    return trusted.trustExecutableBit == settings.trustExecutableBit &&
           trusted.trustChangeTime == settings.trustChangeTime;
}

// Everything the fast road needs about one repository.
struct FastGitStatus::Prepared {
    enum class Road { fast, unreadable };
    Road road = Road::fast;
    QByteArray workdir; // ends with a slash
    QByteArray key;     // the git directory
    GitStatusCache::Commit commit;
    std::shared_ptr<const GitStatusCache::Trusted> trusted;
    std::shared_ptr<const GitStatusCache::Verified> verified;
    std::shared_ptr<const GitIndexFile> index;
    std::shared_ptr<const HeadIndexComparison> comparison;
    WorkTreeScan::Settings settings;

    // The answer of a status that fails: one line says why.
    void reportUnreadable() const {
        QByteArray root = workdir;
        root.chop(1);
        Log::line(QStringLiteral("Cannot read the git index of %1: %2")
                      .arg(QFile::decodeName(root), index->problem()));
    }
};

std::optional<FastGitStatus::Prepared> FastGitStatus::prepare(git_repository* repository) {
    Prepared prepared;
    prepared.workdir = git_repository_workdir(repository);

    const auto settings = settingsOf(repository);
    if (!settings)
        return std::nullopt;
    prepared.settings = *settings;

    const QByteArray key(git_repository_path(repository));
    prepared.key = key;
    GitStatusCache::Record record = m_cache.find(key);
    const FileIdentity identity = FileIdentity::ofPath(key + "index");
    if (!record.index || !(record.index->identity() == identity))
        record = {GitIndexFile::read(key + "index"), std::nullopt, nullptr, std::nullopt, nullptr, nullptr};
    prepared.index = record.index;
    prepared.trusted = record.trusted;
    prepared.verified = record.verified;

    switch (record.index->kind()) {
    case GitIndexFile::Kind::plain:
        break;
    case GitIndexFile::Kind::unusual:
        m_cache.store(key, record);
        return std::nullopt;
    case GitIndexFile::Kind::unreadable:
        if (!record.libgit2Reads) {
            GitIndexHandle index;
            record.libgit2Reads = git_repository_index(index.out(), repository) == 0;
            m_cache.store(key, record);
        }
        if (*record.libgit2Reads)
            return std::nullopt;
        prepared.road = Prepared::Road::unreadable;
        return prepared;
    }

    GitObjectHandle commitObject;
    const auto head = headOf(repository, commitObject);
    if (!head)
        return std::nullopt;
    const GitStatusCache::Commit& commit = *head;
    if (!record.comparison || record.head != commit) {
        GitTreeHandle tree;
        if (commit && git_commit_tree(tree.out(), reinterpret_cast<git_commit*>(commitObject.get())) < 0)
            return std::nullopt;
        auto comparison = HeadIndexComparison::compare(repository, tree.get(), *record.index);
        if (!comparison)
            return std::nullopt;
        record.head = commit;
        record.comparison = std::make_shared<const HeadIndexComparison>(std::move(*comparison));
        m_cache.store(key, record);
    }
    prepared.comparison = record.comparison;
    prepared.commit = commit;
    return prepared;
}

std::optional<GitAnswer> FastGitStatus::isCommitted(git_repository* repository,
                                                    const std::shared_ptr<FileChangeJournal>& changes) {
    // Taken before anything is read: whatever changes from here on moves the sequence past it.
    const FileChangeJournal::Point point = changes ? changes->now(kJournalWait) : FileChangeJournal::Point{};
    const bool watched = point.complete;
    m_holdsFrom.reset();
    if (watched) {
        if (auto kept = keptAnswer(repository, changes, point.sequence)) {
            m_holdsFrom = point.sequence;
            return kept;
        }
    }
    const std::optional<Prepared> prepared = prepare(repository);
    if (!prepared)
        return std::nullopt;
    if (prepared->road == Prepared::Road::unreadable)
        return GitAnswer::failed(QStringLiteral("cannot read the index: ") + prepared->index->problem());
    // A staged change is known without looking at a single file.
    if (!prepared->comparison->identical())
        return GitAnswer::of(false);

    const GitIndexFile& index = *prepared->index;
    // What an earlier answer leaves to look at again: nothing when it cannot be reused.
    std::optional<std::vector<uint32_t>> again;
    const GitStatusCache::Trusted* trusted = prepared->trusted.get();
    if (watched && trusted && trusted->journal.lock() == changes && trusted->head == prepared->commit &&
        trusted->trustExecutableBit == prepared->settings.trustExecutableBit &&
        trusted->trustChangeTime == prepared->settings.trustChangeTime &&
        trusted->sequence <= point.sequence) {
        if (trusted->sequence == point.sequence) {
            again.emplace();
        } else if (const auto paths = changes->changedSince(trusted->sequence)) {
            again = entriesChangedAt(index, *paths);
        }
        if (again) {
            mergeInto(*again, trusted->linked);
            mergeInto(*again, trusted->suspects);
            m_reused = true;
            if (again->empty()) {
                m_holdsFrom = point.sequence;
                return GitAnswer::of(trusted->committed);
            }
        }
    }

    const int threads = WorkTreeScan::threadsFor(again ? again->size() : index.size());
    const QByteArray workdir = prepared->workdir;
    // What earlier scans found equal by content holds while the settings that decide how content
    // compares are the same.
    const auto witnesses = contentWitnesses(repository);
    const GitStatusCache::Verified* verified = prepared->verified.get();
    if (verified && verified->witnesses != witnesses)
        verified = nullptr;
    // Stamps are remembered only where the file system's clock is this machine's, and only of
    // files settled well before the scan began: a file changed after it was looked up shows
    // another inode change time then.
    struct stat root {};
    const bool learns = ::stat(workdir.constData(), &root) == 0 && sendsAllEvents(workdir);
    const int64_t settled = nanosecondsSinceEpoch() - kSettledNanoseconds;
    std::vector<std::vector<WorkTreeScan::Known>> learned(static_cast<size_t>(threads));
    // Thread 0 is this one and uses the caller's handle; the others open their own when they first
    // have something to judge, as libgit2 objects are not shared between threads.
    std::vector<std::unique_ptr<GitRepositoryHandle>> handles(static_cast<size_t>(threads));
    const auto judge = [&](int slot, const std::vector<WorkTreeScan::Suspect>& suspects) {
        git_repository* own = repository;
        if (slot > 0) {
            auto& handle = handles[size_t(slot)];
            if (!handle) {
                handle = std::make_unique<GitRepositoryHandle>();
                if (git_repository_open(handle->out(), workdir.constData()) < 0)
                    return WorkTreeScan::Verdict::unknown;
            }
            own = handle->get();
        }
        m_cache.countJudged(suspects.size());
        const WorkTreeScan::Verdict verdict = judgeByContent(own, index, suspects);
        if (verdict == WorkTreeScan::Verdict::clean && learns) {
            for (const WorkTreeScan::Suspect& suspect : suspects) {
                const WorkTreeScan::Stamp& seen = suspect.seen;
                if (seen.mode != 0 && seen.device == uint64_t(root.st_dev) && seen.mtime < settled &&
                    seen.ctime < settled)
                    learned[size_t(slot)].push_back({seen, suspect.entry});
            }
        }
        return verdict;
    };
    WorkTreeScan::Settings settings = prepared->settings;
    settings.compare = true;
    settings.facts = watched;
    settings.only = again ? &*again : nullptr;
    settings.known = verified ? &verified->known : nullptr;
    const WorkTreeScan::Result scan = WorkTreeScan::run(index, workdir, settings, judge);
    rememberVerified(*prepared, witnesses, verified, learned);
    if (scan.verdict == WorkTreeScan::Verdict::unknown)
        return std::nullopt;
    const bool clean = scan.verdict == WorkTreeScan::Verdict::clean;

    std::vector<uint32_t> links;
    for (size_t i = 0; i < index.size(); ++i) {
        if (index.entry(i).mode == GIT_FILEMODE_COMMIT)
            links.push_back(uint32_t(i));
    }
    // Submodules change where this tree's watch does not look.
    if (watched && links.empty() && !scan.racy && !scan.otherDevice && !scan.tooManySuspects &&
        (again || (sendsAllEvents(workdir) && changes->watches(trackedDirectories(index))))) {
        remember(*prepared, changes, point.sequence, clean, scan, again ? trusted : nullptr);
        // Files with a second name are looked at again on every call: the answer holds no longer.
        if (scan.linked.empty() && !(again && !trusted->linked.empty()))
            m_holdsFrom = point.sequence;
    }
    if (!clean)
        return GitAnswer::of(false);
    if (links.empty())
        return GitAnswer::of(true);
    // libgit2's submodule queries look the gitlinks up in the repository's index: a small one
    // holding just them stands in for it, as libgit2 may not read the file itself (a split index,
    // one without a checksum), and spares loading it whole.
    GitIndexHandle small;
    if (git_index_new(small.out()) < 0)
        return std::nullopt;
    std::vector<git_oid> ids(links.size());
    std::vector<GitSubmodules::Gitlink> gitlinks;
    for (size_t k = 0; k < links.size(); ++k) {
        const git_index_entry entry = toLibgit2(index, links[k], false);
        if (git_index_add(small.get(), &entry) < 0)
            return std::nullopt;
        ids[k] = entry.id;
        gitlinks.push_back({entry.path, &ids[k]});
    }
    if (git_repository_set_index(repository, small.get()) < 0)
        return std::nullopt;
    const bool changed = GitSubmodules::anyChanged(repository, gitlinks);
    git_repository_set_index(repository, nullptr);
    return GitAnswer::of(!changed);
}

std::optional<GitAnswer> FastGitStatus::keptAnswer(git_repository* repository,
                                                   const std::shared_ptr<FileChangeJournal>& changes,
                                                   uint64_t sequence) {
    // Nothing has changed at all: the index need not even be read (it may be too large to be kept).
    const QByteArray key(git_repository_path(repository));
    const GitStatusCache::Record record = m_cache.find(key);
    const GitStatusCache::Trusted* trusted = record.trusted.get();
    if (!trusted || trusted->sequence != sequence || !trusted->linked.empty() ||
        trusted->journal.lock() != changes || !(FileIdentity::ofPath(key + "index") == trusted->index))
        return std::nullopt;
    const auto settings = settingsOf(repository);
    GitObjectHandle commitObject;
    const auto head = headOf(repository, commitObject);
    if (!settings || !sameSettings(*trusted, *settings) || !head || *head != trusted->head)
        return std::nullopt;
    m_reused = true;
    return GitAnswer::of(trusted->committed);
}

void FastGitStatus::remember(const Prepared& prepared, const std::shared_ptr<FileChangeJournal>& changes,
                             uint64_t sequence, bool committed, const WorkTreeScan::Result& scan,
                             const GitStatusCache::Trusted* before) {
    auto trusted = std::make_shared<GitStatusCache::Trusted>();
    trusted->journal = changes;
    trusted->sequence = sequence;
    trusted->index = prepared.index->identity();
    trusted->head = prepared.commit;
    trusted->trustExecutableBit = prepared.settings.trustExecutableBit;
    trusted->trustChangeTime = prepared.settings.trustChangeTime;
    trusted->committed = committed;
    trusted->linked = scan.linked;
    // A scan of some entries only: the others keep what was known of them.
    if (before)
        mergeInto(trusted->linked, before->linked);
    std::sort(trusted->linked.begin(), trusted->linked.end());
    // Judged equal when the answer is yes; otherwise any of them may be the change.
    if (!committed) {
        trusted->suspects = scan.suspects;
        std::sort(trusted->suspects.begin(), trusted->suspects.end());
    }
    GitStatusCache::Record record = m_cache.find(prepared.key);
    // Another call may have read a newer index meanwhile.
    if (record.index && record.index != prepared.index)
        return;
    // An index too large to be kept: the cache keeps the answer alone.
    if (!record.index)
        record = {prepared.index, prepared.commit, prepared.comparison, std::nullopt, nullptr, nullptr};
    record.trusted = std::move(trusted);
    m_cache.store(prepared.key, record);
}

void FastGitStatus::rememberVerified(
    const Prepared& prepared, const std::array<FileIdentity, GitStatusCache::Verified::kWitnesses>& witnesses,
    const GitStatusCache::Verified* before, const std::vector<std::vector<WorkTreeScan::Known>>& learned) {
    size_t count = 0;
    for (const auto& some : learned)
        count += some.size();
    if (count == 0)
        return;
    auto verified = std::make_shared<GitStatusCache::Verified>();
    verified->witnesses = witnesses;
    verified->known.reserve(count + (before ? before->known.size() : 0));
    for (const auto& some : learned)
        verified->known.insert(verified->known.end(), some.begin(), some.end());
    const auto byEntry = [](const WorkTreeScan::Known& a, const WorkTreeScan::Known& b) {
        return a.entry < b.entry;
    };
    std::sort(verified->known.begin(), verified->known.end(), byEntry);
    if (before) {
        // What this scan found replaces what was known of the same entry.
        const size_t fresh = verified->known.size();
        for (const WorkTreeScan::Known& old : before->known) {
            if (!std::binary_search(verified->known.begin(), verified->known.begin() + std::ptrdiff_t(fresh),
                                    old, byEntry))
                verified->known.push_back(old);
        }
        std::inplace_merge(verified->known.begin(), verified->known.begin() + std::ptrdiff_t(fresh),
                           verified->known.end(), byEntry);
    }
    GitStatusCache::Record record = m_cache.find(prepared.key);
    // Entries are numbered in this index only; an index too large to be kept is not remembered either.
    if (record.index != prepared.index)
        return;
    record.verified = std::move(verified);
    m_cache.store(prepared.key, record);
}

std::optional<qint64> FastGitStatus::lastModified(git_repository* repository,
                                                  const LastModifiedObserver& observer) {
    const std::optional<Prepared> prepared = prepare(repository);
    if (!prepared)
        return std::nullopt;
    if (prepared->road == Prepared::Road::unreadable) {
        prepared->reportUnreadable();
        return 0; // a status that fails lists nothing
    }
    const GitIndexFile& index = *prepared->index;
    WorkTreeScan::Settings settings = prepared->settings;
    settings.dates = true;
    std::vector<int64_t> dates = WorkTreeScan::run(index, prepared->workdir, settings, {}).dates;

    // Files the scan could not look up are looked up again by their full path, as the status does:
    // through a directory that became a symbolic link, or for the exact error.
    std::vector<std::pair<size_t, int>> failures; // entry, errno
    for (size_t i = 0; i < index.size(); ++i) {
        if (dates[i] != WorkTreeScan::kNoDate)
            continue;
        struct stat info;
        if (::lstat(QByteArray(prepared->workdir + index.path(index.entry(i))).constData(), &info) == 0) {
            dates[i] = int64_t(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
            continue;
        }
        const int error = errno;
        // A directory on the way that cannot be searched makes the status itself fail.
        if (error != ENOENT && error != ENOTDIR)
            return std::nullopt;
        failures.emplace_back(i, error);
    }

    qint64 latest = 0;
    auto failure = failures.begin();
    for (size_t i = 0; i < index.size(); ++i) {
        const GitIndexFile::Entry& e = index.entry(i);
        if (dates[i] == WorkTreeScan::kNoDate) {
            if (observer.failure)
                observer.failure(modificationDateFailure(prepared->workdir + index.path(e), failure->second));
            ++failure;
            continue;
        }
        if (dates[i] > latest) {
            latest = dates[i];
            if (observer.newer)
                observer.newer(prepared->comparison->stateOf(uint32_t(i)),
                               QDateTime::fromMSecsSinceEpoch(latest, Qt::UTC),
                               QFile::decodeName(index.path(e)));
        }
    }
    return latest;
}
