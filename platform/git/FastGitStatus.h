#pragma once

#include "platform/GitAccess.h"

#include <QtGlobal>

#include <optional>

class GitStatusCache;
struct git_repository;

// The committed query and the last-modification scan for plain repositories, giving the answers of
// libgit2's status without building it: the index is read here (and remembered while its file stays
// the same), the last commit is compared with it through the index's cached trees (and the outcome
// remembered while neither changes), and the tracked files are looked up against the index's stat
// data in one parallel pass. Only files that may have changed go to libgit2, which compares them by
// content exactly as its own working-tree diff would.
//
// Each call answers nothing when the repository needs the general road through libgit2's status
// (conflicts, sparse or intent-to-add entries, case-insensitive repositories, anything libgit2 would
// fail on that is not the index itself). An index libgit2 cannot read gives the status's failure
// at once, saying why.
class FastGitStatus {
public:
    explicit FastGitStatus(GitStatusCache& cache) : m_cache(cache) {}

    // `repository` has a working tree.
    std::optional<GitAnswer> isCommitted(git_repository* repository);
    // Milliseconds since the epoch of the newest tracked file.
    std::optional<qint64> lastModified(git_repository* repository, const LastModifiedObserver& observer);

private:
    struct Prepared;
    std::optional<Prepared> prepare(git_repository* repository);

    GitStatusCache& m_cache;
};
