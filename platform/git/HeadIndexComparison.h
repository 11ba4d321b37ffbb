#pragma once

#include "platform/git/GitIndexFile.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

struct git_repository;
struct git_tree;

// How a plain index differs from the tree of the last commit, entry by entry, with libgit2's delta
// codes: what the last-commit-to-index side of a status would say.
class HeadIndexComparison {
public:
    // Compares `index` with `head` (null: no commit yet, so every entry is new). Subtrees whose
    // cached tree in the index names the very tree of the commit are taken as equal without being
    // read. Nothing when a tree cannot be read or holds something unusual (an entry mode git would
    // not write today): the general path decides then.
    static std::optional<HeadIndexComparison> compare(git_repository* repository, const git_tree* head,
                                                      const GitIndexFile& index);

    // True when the index holds exactly the files of the commit.
    bool identical() const { return m_changes.empty() && !m_removals; }
    // The state of an index entry: 0 unchanged, 1 added, 3 modified, 8 type change.
    int stateOf(uint32_t entry) const;
    size_t memoryBytes() const { return sizeof(*this) + m_changes.capacity() * sizeof(m_changes[0]); }

private:
    class Walk;

    std::vector<std::pair<uint32_t, uint8_t>> m_changes; // by entry
    bool m_removals = false;
};
