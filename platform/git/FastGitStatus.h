#pragma once

#include "platform/GitAccess.h"
#include "platform/git/GitStatusCache.h"
#include "platform/git/WorkTreeScan.h"

#include <QtGlobal>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class FileChangeJournal;
struct git_repository;

// The committed query and the last-modification scan for plain repositories, giving the answers of
// libgit2's status without building it: the index is read here (and remembered while its file stays
// the same), the last commit is compared with it through the index's cached trees (and the outcome
// remembered while neither changes), and the tracked files are looked up against the index's stat
// data in one parallel pass. Only files that may have changed go to libgit2, which compares them by
// content exactly as its own working-tree diff would.
//
// With the journal of a watch on the working tree, a committed answer is kept and given again while
// the tree has not changed since before the scan that found it (and the index, HEAD and settings are
// the same); after changes in a few places only the tracked files there are looked at again. An
// answer is only kept when the watch covers every directory holding tracked files, no file has a
// second name the watch cannot see, no index entry is racy, the tree lies on one local file system
// and holds no submodule: otherwise every call scans.
//
// Each call answers nothing when the repository needs the general road through libgit2's status
// (conflicts, sparse or intent-to-add entries, case-insensitive repositories, anything libgit2 would
// fail on that is not the index itself). An index libgit2 cannot read gives the status's failure
// at once, saying why.
class FastGitStatus {
public:
    // How long a call waits for the watch to read the events already queued before it gives up reusing.
    static constexpr std::chrono::milliseconds kJournalWait{200};

    explicit FastGitStatus(GitStatusCache& cache) : m_cache(cache) {}

    // `repository` has a working tree.
    // `changes` (may be null): the journal of a watch on the working tree.
    std::optional<GitAnswer> isCommitted(git_repository* repository,
                                         const std::shared_ptr<FileChangeJournal>& changes = nullptr);
    // Whether the last isCommitted answer was one kept from before, given without a full scan.
    bool reused() const { return m_reused; }
    // The journal's sequence from which the last isCommitted answer holds for as long as the journal
    // stays there (and the index, HEAD and settings stay the same); nothing when it must be asked again.
    std::optional<uint64_t> holdsFrom() const { return m_holdsFrom; }
    // Milliseconds since the epoch of the newest tracked file.
    std::optional<qint64> lastModified(git_repository* repository, const LastModifiedObserver& observer);

private:
    struct Prepared;
    std::optional<Prepared> prepare(git_repository* repository);
    // The answer kept for the tree when nothing has changed since it was taken.
    std::optional<GitAnswer> keptAnswer(git_repository* repository,
                                        const std::shared_ptr<FileChangeJournal>& changes, uint64_t sequence);
    // Keeps the answer of a scan for reuse; `before` is the answer kept earlier when the scan looked
    // only at what changed since.
    void remember(const Prepared& prepared, const std::shared_ptr<FileChangeJournal>& changes,
                  uint64_t sequence, bool committed, const WorkTreeScan::Result& scan,
                  const GitStatusCache::Trusted* before);
    // Adds what a scan found equal by content (per scanning thread) to what was known of the index.
    void rememberVerified(const Prepared& prepared,
                          const std::array<FileIdentity, GitStatusCache::Verified::kWitnesses>& witnesses,
                          const GitStatusCache::Verified* before,
                          const std::vector<std::vector<WorkTreeScan::Known>>& learned);

    GitStatusCache& m_cache;
    bool m_reused = false;
    std::optional<uint64_t> m_holdsFrom;
};
