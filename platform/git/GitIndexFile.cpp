#include "platform/git/GitIndexFile.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace {

constexpr size_t kHashSize = 20;
constexpr size_t kHeaderSize = 12;
// ctime, mtime, dev, ino, mode, uid, gid, size (4 bytes each), object id, flags.
constexpr size_t kEntryFixedSize = 40 + kHashSize + 2;

constexpr uint16_t kFlagAssumeValid = 0x8000;
constexpr uint16_t kFlagExtended = 0x4000;
constexpr uint16_t kFlagStage = 0x3000;
constexpr uint16_t kFlagNameLength = 0x0fff;

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint16_t be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

bool isPlainMode(uint32_t mode) {
    return mode == 0100644 || mode == 0100755 || mode == 0120000 || mode == 0160000;
}

// Paths the fast walk can take apart by '/': no empty, "." or ".." component, no trailing slash.
bool isPlainPath(std::string_view path) {
    if (path.empty())
        return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view component = path.substr(start, end - start);
        if (component.empty() || component == "." || component == "..")
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

FileIdentity FileIdentity::of(const struct stat& info) {
    FileIdentity identity;
    identity.exists = true;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = info.st_size;
    identity.mtimeSeconds = info.st_mtim.tv_sec;
    identity.mtimeNanoseconds = info.st_mtim.tv_nsec;
    identity.ctimeSeconds = info.st_ctim.tv_sec;
    identity.ctimeNanoseconds = info.st_ctim.tv_nsec;
    return identity;
}

FileIdentity FileIdentity::ofPath(const QByteArray& path) {
    struct stat info;
    if (::stat(path.constData(), &info) != 0)
        return {};
    return of(info);
}

const GitIndexFile::CachedTree* GitIndexFile::CachedTree::child(std::string_view childName) const {
    const auto found =
        std::lower_bound(children.begin(), children.end(), childName,
                         [](const CachedTree& tree, std::string_view n) { return tree.name < n; });
    return found != children.end() && found->name == childName ? &*found : nullptr;
}

// Works through the bytes of one index file. What libgit2 1.5 cannot read (newer index features, a
// broken structure) is reported as unreadable, so that the answer stays the one the library gives;
// anything doubtful beyond that is "unusual" and goes the general way.
class GitIndexFile::Parser {
public:
    Parser(GitIndexFile& index, const uint8_t* data, size_t size)
        : m_index(index), m_data(data), m_size(size) {}

    void parse() {
        if (m_size < kHeaderSize + kHashSize || std::memcmp(m_data, "DIRC", 4) != 0)
            return unreadable(QStringLiteral("it is not an index file"));
        const uint32_t version = be32(m_data + 4);
        if (version < 2 || version > 4)
            return unreadable(QStringLiteral("index version %1 is not supported").arg(version));
        // The checksum is not verified, as git itself does not verify it when it reads the index:
        // it would cost twice as much as all the rest of reading (libgit2 does, so a file damaged
        // behind git's back reads here and fails there). git 2.40 and later may leave it out
        // (index.skipHash), which libgit2 1.5 takes for a damaged file.
        const uint8_t* checksum = m_data + m_size - kHashSize;
        if (std::all_of(checksum, checksum + kHashSize, [](uint8_t b) { return b == 0; }))
            return unreadable(QStringLiteral("it was written without a checksum (index.skipHash), "
                                             "which libgit2 1.5 cannot read"));
        m_end = m_data + m_size - kHashSize;
        const uint8_t* p = m_data + kHeaderSize;
        const uint32_t count = be32(m_data + 8);
        m_index.m_entries.reserve(std::min<size_t>(count, m_size / kEntryFixedSize));
        // Exact for versions 2 and 3 but for the padding; version 4 paths may grow beyond it.
        m_index.m_paths.reserve(m_size - std::min(m_size, size_t(count) * kEntryFixedSize));
        for (uint32_t i = 0; i < count; ++i) {
            p = readEntry(p, version);
            if (!p)
                return;
        }
        while (p < m_end) {
            if (m_end - p < 8)
                return unreadable(QStringLiteral("an extension is cut short"));
            const uint8_t* signature = p;
            const uint32_t length = be32(p + 4);
            p += 8;
            if (length > size_t(m_end - p))
                return unreadable(QStringLiteral("an extension is cut short"));
            if (!readExtension(signature, p, length))
                return;
            p += length;
        }
    }

private:
    void unreadable(const QString& why) {
        m_index.m_kind = Kind::unreadable;
        m_index.m_problem = why;
    }

    void unusual(const QString& why) {
        if (m_index.m_kind == Kind::plain) {
            m_index.m_kind = Kind::unusual;
            m_index.m_problem = why;
        }
    }

    // Returns where the next entry starts, or null (and the reason is recorded).
    const uint8_t* readEntry(const uint8_t* start, uint32_t version) {
        if (size_t(m_end - start) < kEntryFixedSize)
            return fail(QStringLiteral("an entry is cut short"));
        Entry e{};
        e.ctimeSeconds = be32(start);
        e.ctimeNanoseconds = be32(start + 4);
        e.mtimeSeconds = be32(start + 8);
        e.mtimeNanoseconds = be32(start + 12);
        e.inode = be32(start + 20);
        e.mode = be32(start + 24);
        e.uid = be32(start + 28);
        e.gid = be32(start + 32);
        e.size = be32(start + 36);
        std::memcpy(e.id.data(), start + 40, kHashSize);
        const uint16_t flags = be16(start + 40 + kHashSize);
        const uint8_t* p = start + kEntryFixedSize;
        if (flags & kFlagExtended) {
            if (m_end - p < 2)
                return fail(QStringLiteral("an entry is cut short"));
            if (be16(p) != 0)
                unusual(QStringLiteral("entries marked intent-to-add or skip-worktree"));
            p += 2;
        }
        if (flags & kFlagStage)
            unusual(QStringLiteral("unmerged entries"));
        if (flags & kFlagAssumeValid)
            unusual(QStringLiteral("entries marked assume-unchanged"));
        if (!isPlainMode(e.mode))
            unusual(QStringLiteral("an entry with mode %1").arg(e.mode, 0, 8));

        std::string& paths = m_index.m_paths;
        e.pathOffset = uint32_t(paths.size());
        if (version == 4) {
            // The path is the previous one with some bytes cut from its end and a suffix appended.
            uint64_t cut = 0;
            if (!readVarint(p, cut) || cut > m_previousPath.size())
                return fail(QStringLiteral("an entry path is malformed"));
            const uint8_t* suffixEnd = static_cast<const uint8_t*>(std::memchr(p, 0, size_t(m_end - p)));
            if (!suffixEnd)
                return fail(QStringLiteral("an entry is cut short"));
            m_previousPath.resize(m_previousPath.size() - size_t(cut));
            m_previousPath.append(reinterpret_cast<const char*>(p), size_t(suffixEnd - p));
            p = suffixEnd + 1;
        } else {
            const size_t fieldLength = flags & kFlagNameLength;
            const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(p, 0, size_t(m_end - p)));
            if (!nul)
                return fail(QStringLiteral("an entry is cut short"));
            const size_t length = size_t(nul - p);
            if (fieldLength != kFlagNameLength ? length != fieldLength : length < kFlagNameLength)
                return fail(QStringLiteral("an entry path is malformed"));
            m_previousPath.assign(reinterpret_cast<const char*>(p), length);
            // Entries are padded with 1 to 8 NUL bytes to a multiple of 8.
            const size_t entrySize = ((size_t(nul - start) + 8) & ~size_t(7));
            if (entrySize > size_t(m_end - start))
                return fail(QStringLiteral("an entry is cut short"));
            p = start + entrySize;
        }
        const std::string_view path = m_previousPath;
        e.pathLength = uint32_t(path.size());
        const size_t slash = path.rfind('/');
        e.nameOffset = slash == std::string_view::npos ? 0 : uint32_t(slash + 1);
        if (!isPlainPath(path))
            unusual(QStringLiteral("an unusual path"));
        if (!m_index.m_entries.empty() && !(m_index.pathView(m_index.m_entries.back()) < path))
            unusual(QStringLiteral("entries out of order"));
        paths.append(path);
        paths.push_back('\0');
        m_index.m_entries.push_back(e);
        return p;
    }

    // git's variable-length integer of version 4 paths (the offset encoding of packs).
    bool readVarint(const uint8_t*& p, uint64_t& value) {
        if (p >= m_end)
            return false;
        uint8_t c = *p++;
        value = c & 0x7f;
        while (c & 0x80) {
            if (p >= m_end || value >= (uint64_t(1) << 56))
                return false;
            c = *p++;
            value = ((value + 1) << 7) | (c & 0x7f);
        }
        return true;
    }

    bool readExtension(const uint8_t* signature, const uint8_t* data, uint32_t length) {
        const std::string_view name(reinterpret_cast<const char*>(signature), 4);
        if (signature[0] < 'A' || signature[0] > 'Z') {
            // Extensions git may not skip: the split index ("link") and the sparse index ("sdir").
            if (name == "link")
                unreadable(
                    QStringLiteral("it is a split index (core.splitIndex), which libgit2 1.5 cannot read"));
            else if (name == "sdir")
                unreadable(QStringLiteral("it is a sparse index, which libgit2 1.5 cannot read"));
            else
                unreadable(QStringLiteral("it needs the unknown extension \"%1\"")
                               .arg(QString::fromLatin1(name.data(), 4)));
            return false;
        }
        if (name == "TREE") {
            const uint8_t* p = data;
            if (!readCachedTree(p, data + length, m_index.m_cachedTree, 0) || p != data + length ||
                !m_index.m_cachedTree.name.empty()) {
                unreadable(QStringLiteral("its cached trees are malformed"));
                return false;
            }
            m_index.m_hasCachedTree = true;
        } else if (name == "REUC" || name == "NAME") {
            unusual(QStringLiteral("records of resolved or unresolved conflicts"));
        }
        // Any other optional extension (untracked cache, file system monitor, offset tables) says
        // nothing about the entries.
        return true;
    }

    static bool readNumber(const uint8_t*& p, const uint8_t* end, char terminator, int64_t& value) {
        bool negative = false;
        if (p < end && *p == '-') {
            negative = true;
            ++p;
        }
        const uint8_t* digits = p;
        value = 0;
        while (p < end && *p >= '0' && *p <= '9') {
            if (value > (int64_t(1) << 40))
                return false;
            value = value * 10 + (*p++ - '0');
        }
        if (p == digits || p >= end || *p != terminator)
            return false;
        ++p;
        if (negative)
            value = -value;
        return true;
    }

    bool readCachedTree(const uint8_t*& p, const uint8_t* end, CachedTree& tree, int depth) {
        if (depth > 4096)
            return false;
        const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(p, 0, size_t(end - p)));
        if (!nul)
            return false;
        tree.name.assign(reinterpret_cast<const char*>(p), size_t(nul - p));
        p = nul + 1;
        int64_t subtrees = 0;
        if (!readNumber(p, end, ' ', tree.entryCount) || !readNumber(p, end, '\n', subtrees) || subtrees < 0)
            return false;
        if (tree.entryCount >= 0) {
            if (size_t(end - p) < kHashSize)
                return false;
            std::memcpy(tree.id.data(), p, kHashSize);
            p += kHashSize;
        }
        if (subtrees > end - p)
            return false;
        tree.children.resize(size_t(subtrees));
        for (CachedTree& child : tree.children) {
            if (!readCachedTree(p, end, child, depth + 1))
                return false;
        }
        ++m_index.m_cachedTreeNodes;
        std::sort(tree.children.begin(), tree.children.end(),
                  [](const CachedTree& a, const CachedTree& b) { return a.name < b.name; });
        return true;
    }

    const uint8_t* fail(const QString& why) {
        unreadable(why);
        return nullptr;
    }

    GitIndexFile& m_index;
    const uint8_t* m_data;
    size_t m_size;
    const uint8_t* m_end = nullptr;
    std::string m_previousPath;
};

namespace {

// The whole file at `fd`, read rather than mapped: a file truncated while it is read then gives a
// short read, never a fault. Nothing, with `why`, when it cannot be read whole as the file `info`
// described, or when it changed meanwhile (a torn read is a failed read).
std::optional<std::vector<uint8_t>> readWhole(int fd, const struct stat& info, QString& why) {
    const size_t size = size_t(std::max<off_t>(info.st_size, 0));
    std::vector<uint8_t> bytes(size + 1);
    size_t done = 0;
    // One byte more than fstat gave, so a file that grew meanwhile is seen too.
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = QString::fromLocal8Bit(std::strerror(errno));
            return std::nullopt;
        }
        if (n == 0)
            break;
        done += size_t(n);
    }
    struct stat after;
    if (done != size || ::fstat(fd, &after) != 0 || !(FileIdentity::of(after) == FileIdentity::of(info))) {
        why = QStringLiteral("it changed while it was read");
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

} // namespace

std::shared_ptr<const GitIndexFile> GitIndexFile::read(const QByteArray& path) {
    auto index = std::make_shared<GitIndexFile>();
    const auto fail = [&index](const QString& why) {
        index->m_kind = Kind::unreadable;
        index->m_problem = why;
        return index;
    };
    // Non-blocking, so a FIFO or a device put in its place cannot hold the thread at open.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno != ENOENT)
            return fail(QString::fromLocal8Bit(std::strerror(errno)));
        return index;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(QString::fromLocal8Bit(std::strerror(error)));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(QStringLiteral("it is not a regular file"));
    }
    index->m_identity = FileIdentity::of(info);
    if (info.st_size == 0) {
        ::close(fd);
        return fail(QStringLiteral("it is empty"));
    }
    QString why;
    const auto bytes = readWhole(fd, info, why);
    ::close(fd);
    if (!bytes)
        return fail(why);
    Parser(*index, bytes->data(), bytes->size()).parse();
    if (index->m_kind != Kind::plain) {
        // The general path reads the file again; keep nothing but the verdict.
        index->m_entries = {};
        index->m_paths = {};
        index->m_cachedTree = {};
        index->m_hasCachedTree = false;
    } else {
        index->m_paths.shrink_to_fit();
    }
    return index;
}

size_t GitIndexFile::memoryBytes() const {
    return sizeof(*this) + m_entries.capacity() * sizeof(Entry) + m_paths.capacity() +
           m_cachedTreeNodes * (sizeof(CachedTree) + 16);
}
