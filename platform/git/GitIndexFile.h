#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Tells apart the versions of a file: git replaces its index by renaming a new file into place, so any
// rewrite changes at least the inode, and an edit in place changes the times.
struct FileIdentity {
    bool exists = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t mtimeSeconds = 0;
    int64_t mtimeNanoseconds = 0;
    int64_t ctimeSeconds = 0;
    int64_t ctimeNanoseconds = 0;

    static FileIdentity of(const struct stat& info);
    // The identity of the file at `path`; a file that is not there has the identity "missing".
    static FileIdentity ofPath(const QByteArray& path);
    bool operator==(const FileIdentity&) const = default;
};

// A git index file (versions 2 to 4, split or not) read into memory: the entries with the stat data git
// recorded for them, and the cached trees. Only what the status queries need is kept; the file itself is
// never written.
class GitIndexFile {
public:
    using ObjectId = std::array<uint8_t, 20>;

    struct Entry {
        uint32_t ctimeSeconds;
        uint32_t ctimeNanoseconds;
        uint32_t mtimeSeconds;
        uint32_t mtimeNanoseconds;
        uint32_t inode;
        uint32_t mode;
        uint32_t uid;
        uint32_t gid;
        uint32_t size;
        ObjectId id;
        uint32_t pathOffset;
        uint32_t pathLength;
        uint32_t nameOffset; // where the last path component starts
    };

    // One directory of the cached trees: the tree object the index entries below it would be written
    // as, while git still knows it.
    struct CachedTree {
        std::string name;
        int64_t entryCount = -1; // negative: not known any more
        ObjectId id{};
        std::vector<CachedTree> children; // sorted by name

        bool valid() const { return entryCount >= 0; }
        const CachedTree* child(std::string_view name) const;
    };

    enum class Kind {
        // Plain entries only: the fast status can use it.
        plain,
        // Readable, but with something the fast status leaves to the general path: conflicts,
        // intent-to-add, skip-worktree or assume-unchanged entries, resolve-undo or conflict-name
        // records, unusual modes or paths, or entries out of order.
        unusual,
        // Not readable here (see problem()): a sparse index, an unknown version or mandatory
        // extension, a broken structure, or a split index whose shared index is missing or does
        // not match. A split index and one written without a checksum are read as git reads them.
        unreadable,
    };

    // Reads the index at `path`. A missing file is an empty index, as for a repository without a
    // first `git add`.
    static std::shared_ptr<const GitIndexFile> read(const QByteArray& path);

    Kind kind() const { return m_kind; }
    // Why the file is unusual or unreadable, for the diagnostic line.
    const QString& problem() const { return m_problem; }
    const FileIdentity& identity() const { return m_identity; }

    size_t size() const { return m_entries.size(); }
    const Entry& entry(size_t i) const { return m_entries[i]; }
    // NUL-terminated.
    const char* path(const Entry& e) const { return m_paths.data() + e.pathOffset; }
    std::string_view pathView(const Entry& e) const { return {path(e), e.pathLength}; }
    // The root of the cached trees, or nothing when the index has none.
    const CachedTree* cachedTree() const { return m_hasCachedTree ? &m_cachedTree : nullptr; }

    // What keeping this object costs, roughly.
    size_t memoryBytes() const;

private:
    class Parser;

    Kind m_kind = Kind::plain;
    QString m_problem;
    FileIdentity m_identity;
    std::vector<Entry> m_entries;
    std::string m_paths;
    CachedTree m_cachedTree;
    bool m_hasCachedTree = false;
    size_t m_cachedTreeNodes = 0;
};
