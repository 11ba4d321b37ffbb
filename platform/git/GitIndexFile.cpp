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

uint64_t be64(const uint8_t* p) {
    return uint64_t(be32(p)) << 32 | be32(p + 4);
}

// A bitmap in git's EWAH form: 64-bit words, each run-length word (a run of `run` all-zero or
// all-one words, bit 0 telling which) followed by `literals` words taken as they are.
struct Ewah {
    std::vector<uint64_t> words;

    // Reads one serialised bitmap (bit count, word count, words, position of the last run-length
    // word) from [p, end), moving p past it.
    static std::optional<Ewah> read(const uint8_t*& p, const uint8_t* end) {
        if (end - p < 8)
            return std::nullopt;
        const size_t count = be32(p + 4);
        p += 8;
        if (size_t(end - p) / 8 < count || size_t(end - p) - count * 8 < 4)
            return std::nullopt;
        Ewah bitmap;
        bitmap.words.reserve(count);
        for (size_t i = 0; i < count; ++i, p += 8)
            bitmap.words.push_back(be64(p));
        p += 4;
        return bitmap;
    }

    // The set bits as flags over `size` positions; nothing when a set bit lies at or beyond `size`
    // or the words are cut short.
    std::optional<std::vector<bool>> expand(size_t size) const {
        std::vector<bool> bits(size);
        uint64_t position = 0;
        size_t i = 0;
        while (i < words.size()) {
            const uint64_t marker = words[i++];
            const uint64_t run = ((marker >> 1) & 0xffffffffu) * 64;
            const uint64_t literals = marker >> 33;
            if (marker & 1) {
                if (position > size || run > size - position)
                    return std::nullopt;
                std::fill_n(bits.begin() + std::ptrdiff_t(position), run, true);
            }
            position += run;
            if (literals > words.size() - i)
                return std::nullopt;
            for (uint64_t k = 0; k < literals; ++k, position += 64) {
                const uint64_t word = words[i++];
                for (unsigned bit = 0; bit < 64; ++bit) {
                    if (!(word >> bit & 1))
                        continue;
                    if (position + bit >= size)
                        return std::nullopt;
                    bits[size_t(position + bit)] = true;
                }
            }
        }
        return bits;
    }
};

// Where a split index keeps the rest of its entries: the shared index it names, which of that
// index's entries it deletes and which it replaces by its own first entries.
struct SplitLink {
    std::array<uint8_t, 20> shared{};
    Ewah deleted;
    Ewah replaced;
};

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

// Works through the bytes of one index file. What this reader cannot read (a sparse index, an
// unknown mandatory extension, a broken structure) is reported as unreadable, so that the answer
// stays the one libgit2 gives; anything doubtful beyond that is "unusual" and goes the general way.
// A split index is read with its shared index, as git reads it.
class GitIndexFile::Parser {
public:
    // The index file itself, or the shared index a split index names.
    enum class Role { index, shared };

    Parser(GitIndexFile& index, const uint8_t* data, size_t size, Role role)
        : m_index(index), m_data(data), m_size(size), m_role(role) {}

    void parse() {
        if (m_size < kHeaderSize + kHashSize || std::memcmp(m_data, "DIRC", 4) != 0)
            return unreadable(QStringLiteral("it is not an index file"));
        const uint32_t version = be32(m_data + 4);
        if (version < 2 || version > 4)
            return unreadable(QStringLiteral("index version %1 is not supported").arg(version));
        // The checksum is not verified, as git itself does not verify it when it reads the index:
        // it would cost twice as much as all the rest of reading (libgit2 does, so a file damaged
        // behind git's back reads here and fails there). All zeros means git wrote none
        // (index.skipHash), which is as good as one that matches.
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
        // Entries without a path only stand for entries of a shared index.
        if (m_unnamed > 0 && !split())
            unusual(QStringLiteral("an unusual path"));
    }

    const uint8_t* checksum() const { return m_data + m_size - kHashSize; }
    // The link to a shared index, when this is a split index.
    bool split() const {
        return m_link &&
               std::any_of(m_link->shared.begin(), m_link->shared.end(), [](uint8_t b) { return b; });
    }

    // Reads the shared index of a split index (`index`, read from `path` by `parser`) and puts the
    // entries of both together as git does: the shared ones in their order, less those the split
    // index deletes, with those it replaces taking its own first (nameless) entries' data, and its
    // remaining entries added in path order, an added entry taking the place of a shared one of the
    // same path.
    static void merge(GitIndexFile& index, const QByteArray& path, const Parser& parser);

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
        if (path.empty() && m_role == Role::index) {
            // A split index's replacement of a shared entry: the path is the shared entry's. They
            // all come before the entries with a path.
            ++m_unnamed;
            if (m_lastNamed)
                m_unnamedAfterNamed = true;
        } else {
            if (!isPlainPath(path))
                unusual(QStringLiteral("an unusual path"));
            if (m_lastNamed && !(m_index.pathView(m_index.m_entries[*m_lastNamed]) < path))
                unusual(QStringLiteral("entries out of order"));
            m_lastNamed = m_index.m_entries.size();
        }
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
        if (name == "link" && m_role == Role::index && !m_link)
            return readLink(data, length);
        if (signature[0] < 'A' || signature[0] > 'Z') {
            // Extensions git may not skip: the sparse index ("sdir") and any it does not know.
            if (name == "sdir")
                unreadable(QStringLiteral("it is a sparse index, which libgit2 1.5 cannot read"));
            else
                unreadable(QStringLiteral("it needs the unknown extension \"%1\"")
                               .arg(QString::fromLatin1(name.data(), 4)));
            return false;
        }
        if (name == "TREE") {
            // A shared index's cached trees (git writes none) would describe other entries.
            if (m_role == Role::shared)
                return true;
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

    // The shared index's id, then (unless the split index changes nothing of it) the bitmap of
    // the shared entries it deletes and that of those it replaces.
    bool readLink(const uint8_t* data, uint32_t length) {
        const uint8_t* end = data + length;
        SplitLink link;
        const QString malformed = QStringLiteral("its link to the shared index is malformed");
        if (length < kHashSize) {
            unreadable(malformed);
            return false;
        }
        std::memcpy(link.shared.data(), data, kHashSize);
        const uint8_t* p = data + kHashSize;
        if (p != end) {
            auto deleted = Ewah::read(p, end);
            auto replaced = deleted ? Ewah::read(p, end) : std::nullopt;
            if (!replaced || p != end) {
                unreadable(malformed);
                return false;
            }
            link.deleted = std::move(*deleted);
            link.replaced = std::move(*replaced);
        }
        m_link = std::move(link);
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
        if (p == digits || p >= end || *p != uint8_t(terminator))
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
    const Role m_role;
    const uint8_t* m_end = nullptr;
    std::string m_previousPath;
    std::optional<size_t> m_lastNamed;
    size_t m_unnamed = 0;
    bool m_unnamedAfterNamed = false;
    std::optional<SplitLink> m_link;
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

// What opening and reading one index file gives.
struct FileBytes {
    bool missing = false;
    FileIdentity identity; // set once the file is known to be a regular file
    std::optional<std::vector<uint8_t>> bytes;
    QString why; // when there are no bytes and the file is not missing
};

FileBytes readFile(const QByteArray& path) {
    FileBytes file;
    // Non-blocking, so a FIFO or a device put in its place cannot hold the thread at open.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        file.missing = errno == ENOENT;
        file.why = QString::fromLocal8Bit(std::strerror(errno));
        return file;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        file.why = QString::fromLocal8Bit(std::strerror(errno));
    } else if (!S_ISREG(info.st_mode)) {
        file.why = QStringLiteral("it is not a regular file");
    } else {
        file.identity = FileIdentity::of(info);
        file.bytes = readWhole(fd, info, file.why);
    }
    ::close(fd);
    return file;
}

QString hex(const std::array<uint8_t, 20>& id) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(id.data()), qsizetype(id.size())).toHex());
}

} // namespace

void GitIndexFile::Parser::merge(GitIndexFile& index, const QByteArray& path, const Parser& parser) {
    const SplitLink& link = *parser.m_link;
    const auto broken = [&index](const QString& why) {
        index.m_kind = Kind::unreadable;
        index.m_problem = why;
    };
    // Beside the index, as git keeps it (a linked worktree's index and its shared index both live
    // in the worktree's own git directory).
    const qsizetype slash = path.lastIndexOf('/');
    const QString name = QStringLiteral("sharedindex.") + hex(link.shared);
    const FileBytes file = readFile(path.left(slash + 1) + QFile::encodeName(name));
    if (!file.bytes)
        return broken(QStringLiteral("its shared index %1 cannot be read: %2").arg(name, file.why));
    GitIndexFile shared;
    Parser sharedParser(shared, file.bytes->data(), file.bytes->size(), Role::shared);
    sharedParser.parse();
    if (shared.m_kind == Kind::unreadable)
        return broken(QStringLiteral("its shared index %1 is unreadable: %2").arg(name, shared.m_problem));
    // git names the shared index after its checksum and refuses one that does not carry it.
    if (std::memcmp(sharedParser.checksum(), link.shared.data(), kHashSize) != 0)
        return broken(QStringLiteral("its shared index %1 does not match it").arg(name));
    if (shared.m_kind == Kind::unusual && index.m_kind == Kind::plain) {
        index.m_kind = Kind::unusual;
        index.m_problem = shared.m_problem;
    }

    const size_t base = shared.size();
    const auto deleted = link.deleted.expand(base);
    const auto replaced = link.replaced.expand(base);
    const size_t replacements = replaced ? size_t(std::count(replaced->begin(), replaced->end(), true)) : 0;
    if (!deleted || !replaced || replacements != parser.m_unnamed || parser.m_unnamedAfterNamed)
        return broken(QStringLiteral("its link to the shared index is malformed"));

    std::vector<Entry> entries;
    std::string paths;
    entries.reserve(base + index.size());
    paths.reserve(shared.m_paths.size() + index.m_paths.size());
    const auto append = [&](Entry e, std::string_view entryPath) {
        e.pathOffset = uint32_t(paths.size());
        e.pathLength = uint32_t(entryPath.size());
        const size_t lastSlash = entryPath.rfind('/');
        e.nameOffset = lastSlash == std::string_view::npos ? 0 : uint32_t(lastSlash + 1);
        paths.append(entryPath);
        paths.push_back('\0');
        entries.push_back(e);
    };
    size_t replacement = 0;
    size_t added = parser.m_unnamed;
    const auto addedPath = [&] {
        return index.pathView(index.m_entries[added]);
    };
    for (size_t i = 0; i < base; ++i) {
        if ((*deleted)[i] && (*replaced)[i])
            return broken(QStringLiteral("its link to the shared index is malformed"));
        const Entry& own = (*replaced)[i] ? index.m_entries[replacement++] : shared.m_entries[i];
        if ((*deleted)[i])
            continue;
        const std::string_view sharedPath = shared.pathView(shared.m_entries[i]);
        for (; added < index.size() && addedPath() < sharedPath; ++added)
            append(index.m_entries[added], addedPath());
        if (added < index.size() && addedPath() == sharedPath)
            continue; // the split index's own entry of this path comes next
        append(own, sharedPath);
    }
    for (; added < index.size(); ++added)
        append(index.m_entries[added], addedPath());
    index.m_entries = std::move(entries);
    index.m_paths = std::move(paths);
}

std::shared_ptr<const GitIndexFile> GitIndexFile::read(const QByteArray& path) {
    auto index = std::make_shared<GitIndexFile>();
    const auto fail = [&index](const QString& why) {
        index->m_kind = Kind::unreadable;
        index->m_problem = why;
        return index;
    };
    const FileBytes file = readFile(path);
    // No file: an empty index, as for a repository without a first `git add`.
    if (file.missing)
        return index;
    index->m_identity = file.identity;
    if (!file.bytes)
        return fail(file.why);
    if (file.bytes->empty())
        return fail(QStringLiteral("it is empty"));
    Parser parser(*index, file.bytes->data(), file.bytes->size(), Parser::Role::index);
    parser.parse();
    if (index->m_kind != Kind::unreadable && parser.split())
        Parser::merge(*index, path, parser);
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
