#include "platform/git/HeadIndexComparison.h"

#include "platform/git/LibGit2Support.h"

#include <git2.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// The order of index paths (plain bytes) between an entry's path below the current directory and a
// tree entry's name, where a tree sorts as its name followed by '/'.
int compareWithTreeEntry(std::string_view relative, std::string_view name, bool isTree) {
    const size_t common = std::min(relative.size(), name.size());
    if (const int c = std::memcmp(relative.data(), name.data(), common); c != 0)
        return c;
    if (!isTree)
        return relative.size() < name.size() ? -1 : relative.size() > name.size() ? 1 : 0;
    if (relative.size() < name.size())
        return -1;
    if (relative.size() == name.size())
        return -1; // "name" sorts before "name/"
    const unsigned char next = static_cast<unsigned char>(relative[name.size()]);
    return next < '/' ? -1 : next > '/' ? 1 : 0;
}

} // namespace

// The last-commit-to-index diff of libgit2 walked by hand: both sides are sorted the same way, so one
// merge pass per directory finds every added, removed or changed file.
class HeadIndexComparison::Walk {
public:
    Walk(git_repository* repository, const GitIndexFile& index, HeadIndexComparison& out)
        : m_repository(repository), m_index(index), m_out(out) {}

    bool tree(const git_tree* tree, size_t prefix, size_t begin, size_t end,
              const GitIndexFile::CachedTree* cached) {
        size_t i = begin;
        const size_t count = git_tree_entrycount(tree);
        for (size_t k = 0; k < count; ++k) {
            const git_tree_entry* item = git_tree_entry_byindex(tree, k);
            const git_filemode_t mode = git_tree_entry_filemode(item);
            if (git_tree_entry_filemode_raw(item) != mode)
                return false;
            const std::string_view name = git_tree_entry_name(item);
            const bool isTree = mode == GIT_FILEMODE_TREE;
            while (i < end && compareWithTreeEntry(relative(i, prefix), name, isTree) < 0)
                added(i++);
            if (isTree) {
                size_t subEnd = i;
                while (subEnd < end && compareWithTreeEntry(relative(subEnd, prefix), name, true) == 0)
                    ++subEnd;
                if (subEnd == i) {
                    m_out.m_removals = true;
                    continue;
                }
                const GitIndexFile::CachedTree* sub = cached ? cached->child(name) : nullptr;
                if (sub && sub->valid() && size_t(sub->entryCount) == subEnd - i &&
                    std::memcmp(sub->id.data(), git_tree_entry_id(item)->id, sub->id.size()) == 0) {
                    i = subEnd; // the index still holds this very tree
                    continue;
                }
                GitTreeHandle subtree;
                if (git_tree_lookup(subtree.out(), m_repository, git_tree_entry_id(item)) < 0)
                    return false;
                if (!this->tree(subtree.get(), prefix + name.size() + 1, i, subEnd, sub))
                    return false;
                i = subEnd;
            } else if (i < end && relative(i, prefix) == name) {
                matched(i++, mode, *git_tree_entry_id(item));
            } else {
                m_out.m_removals = true;
            }
        }
        while (i < end)
            added(i++);
        return true;
    }

private:
    std::string_view relative(size_t i, size_t prefix) const {
        return m_index.pathView(m_index.entry(i)).substr(prefix);
    }

    void added(size_t i) { m_out.m_changes.emplace_back(uint32_t(i), uint8_t(GIT_DELTA_ADDED)); }

    // As libgit2 decides for two sides with known ids: a different kind of file is a type change,
    // anything else that differs is a modification.
    void matched(size_t i, git_filemode_t mode, const git_oid& id) {
        const GitIndexFile::Entry& entry = m_index.entry(i);
        constexpr uint32_t kTypeMask = 0170000;
        if ((uint32_t(mode) & kTypeMask) != (entry.mode & kTypeMask)) {
            m_out.m_changes.emplace_back(uint32_t(i), uint8_t(GIT_DELTA_TYPECHANGE));
            return;
        }
        const bool sameId =
            std::memcmp(id.id, entry.id.data(), entry.id.size()) == 0 && !git_oid_is_zero(&id);
        if (!sameId || uint32_t(mode) != entry.mode)
            m_out.m_changes.emplace_back(uint32_t(i), uint8_t(GIT_DELTA_MODIFIED));
    }

    git_repository* m_repository;
    const GitIndexFile& m_index;
    HeadIndexComparison& m_out;
};

std::optional<HeadIndexComparison>
HeadIndexComparison::compare(git_repository* repository, const git_tree* head, const GitIndexFile& index) {
    HeadIndexComparison result;
    if (!head) {
        for (size_t i = 0; i < index.size(); ++i)
            result.m_changes.emplace_back(uint32_t(i), uint8_t(GIT_DELTA_ADDED));
        return result;
    }
    const GitIndexFile::CachedTree* root = index.cachedTree();
    if (root && root->valid() && size_t(root->entryCount) == index.size() &&
        std::memcmp(root->id.data(), git_tree_id(head)->id, root->id.size()) == 0)
        return result; // the index was last written as exactly this tree
    if (!Walk(repository, index, result).tree(head, 0, 0, index.size(), root))
        return std::nullopt;
    result.m_changes.shrink_to_fit();
    return result;
}

int HeadIndexComparison::stateOf(uint32_t entry) const {
    const auto found = std::lower_bound(m_changes.begin(), m_changes.end(), entry,
                                        [](const auto& change, uint32_t e) { return change.first < e; });
    return found != m_changes.end() && found->first == entry ? int(found->second) : int(GIT_DELTA_UNMODIFIED);
}
