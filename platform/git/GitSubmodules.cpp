#include "platform/git/GitSubmodules.h"

#include "platform/git/LibGit2Support.h"

#include <QByteArray>

#include <sys/stat.h>

namespace {

using Submodule = Handle<git_submodule, git_submodule_free>;

enum class Verdict { clean, changed, failed };

// Its configured ignore rule, then the submodule's own state (HEAD, index and working tree,
// untracked files left out), then whether its HEAD is the commit the index records.
Verdict submoduleState(git_repository* repository, const GitSubmodules::Gitlink& gitlink) {
    Submodule submodule;
    if (const int error = git_submodule_lookup(submodule.out(), repository, gitlink.path); error < 0)
        return error == GIT_EEXISTS ? Verdict::clean : Verdict::failed; // EEXISTS: a plain nested repo
    git_submodule_ignore_t ignore = git_submodule_ignore(submodule.get());
    if (ignore == GIT_SUBMODULE_IGNORE_ALL)
        return Verdict::clean;
    // Untracked files count nowhere, as with `git status -uno`: not in the repository, so not in its
    // submodules either.
    if (ignore == GIT_SUBMODULE_IGNORE_NONE || ignore == GIT_SUBMODULE_IGNORE_UNSPECIFIED)
        ignore = GIT_SUBMODULE_IGNORE_UNTRACKED;
    unsigned int status = 0;
    if (git_submodule_status(&status, repository, gitlink.path, ignore) < 0)
        return Verdict::failed;
    if (!GIT_SUBMODULE_STATUS_IS_WD_UNMODIFIED(status))
        return Verdict::changed;
    if (status & GIT_SUBMODULE_STATUS_IN_WD) {
        const git_oid* checkedOut = git_submodule_wd_id(submodule.get());
        if (!checkedOut || !git_oid_equal(checkedOut, gitlink.id))
            return Verdict::changed;
    }
    return Verdict::clean;
}

} // namespace

std::vector<GitSubmodules::Gitlink> GitSubmodules::of(git_index* index) {
    std::vector<Gitlink> gitlinks;
    const size_t count = git_index_entrycount(index);
    for (size_t i = 0; i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        if (entry->mode != GIT_FILEMODE_COMMIT || git_index_entry_is_conflict(entry) ||
            (entry->flags & GIT_INDEX_ENTRY_VALID) || (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE))
            continue;
        gitlinks.push_back({entry->path, &entry->id});
    }
    return gitlinks;
}

bool GitSubmodules::anyChanged(git_repository* repository, const std::vector<Gitlink>& gitlinks) {
    const QByteArray root(git_repository_workdir(repository));
    for (const Gitlink& gitlink : gitlinks) {
        struct stat info;
        if (::lstat(QByteArray(root + gitlink.path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
            return true; // deleted, or replaced by a file or a link
        if (const Verdict verdict = submoduleState(repository, gitlink); verdict != Verdict::clean)
            return verdict == Verdict::changed;
    }
    return false;
}
