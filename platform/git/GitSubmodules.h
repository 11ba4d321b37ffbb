#pragma once

#include <git2.h>

#include <vector>

// The working-tree side of gitlinks, decided one submodule at a time as libgit2's working-tree diff
// decides it for a gitlink that is a directory. Asking each submodule on its own keeps clear of the
// status's submodule map, whose configuration regexes leak in libgit2 1.5.
class GitSubmodules {
public:
    struct Gitlink {
        const char* path;
        const git_oid* id; // the commit the index records
    };

    // The gitlinks of a libgit2 index the working-tree diff looks at: conflicts were reported by the
    // diffs already, and assume-unchanged and skip-worktree entries count as unchanged there.
    static std::vector<Gitlink> of(git_index* index);

    // True when one of them has changed (deleted, replaced by a file or a link, its own state not
    // clean, or its HEAD not the recorded commit), asking them in order. A submodule that cannot be
    // asked ends the search with false.
    static bool anyChanged(git_repository* repository, const std::vector<Gitlink>& gitlinks);
};
