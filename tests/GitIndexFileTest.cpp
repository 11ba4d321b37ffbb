#include "platform/git/GitIndexFile.h"

#include "support/TempGitRepo.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

// Damaged index files, made from a real one: every cut and every single-bit flip must be refused or
// read into entries that stay within what was read, never crash or read out of bounds (this runs under
// AddressSanitizer too).
namespace {

// What a variant damages: the index itself, or the shared index of a split one.
enum class Target { index, shared };

struct Variant {
    const char* name;
    const char* version;
    // Split the index after the commit and stage a change, a removal and an addition into it.
    bool split = false;
    Target target = Target::index;
};

const Variant kVariants[] = {
    {"Version2", "2"},
    {"Version3", "3"},
    {"Version4PathCompression", "4"},
    {"Split", "2", true},
    {"SharedIndexOfASplit", "2", true, Target::shared},
};

// The files of an index as git left them: the index and, when split, its shared index.
struct IndexFiles {
    QByteArray index;
    QString sharedName;
    QByteArray shared;
};

QByteArray contents(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

void zeroChecksum(const QString& path) {
    QFile index(path);
    ASSERT_TRUE(index.open(QIODevice::ReadWrite));
    ASSERT_TRUE(index.seek(index.size() - 20));
    ASSERT_EQ(index.write(QByteArray(20, '\0')), 20);
}

// A small plain index (what the fast status keeps entries of) with entries in folders and the cached
// trees of a commit; when split, four entries again: a.txt replaced, dir/b.txt deleted, e.txt added.
IndexFiles smallIndex(const Variant& variant) {
    TempGitRepo repo;
    repo.init()
        .write(QStringLiteral("a.txt"), "a")
        .write(QStringLiteral("dir/b.txt"), "b")
        .write(QStringLiteral("dir/sub/c.txt"), "c")
        .write(QStringLiteral("dir/sub/d.txt"), "d")
        .commitAll();
    repo.git(
        {QStringLiteral("update-index"), QStringLiteral("--index-version"), QLatin1String(variant.version)});
    IndexFiles files;
    if (variant.split) {
        // One shared index, however much of it the split index changes.
        repo.git(
            {QStringLiteral("config"), QStringLiteral("splitIndex.maxPercentChange"), QStringLiteral("100")});
        repo.git({QStringLiteral("update-index"), QStringLiteral("--split-index")});
        repo.write(QStringLiteral("a.txt"), "changed").write(QStringLiteral("e.txt"), "e");
        repo.git({QStringLiteral("add"), QStringLiteral("a.txt"), QStringLiteral("e.txt")});
        repo.git({QStringLiteral("rm"), QStringLiteral("-q"), QStringLiteral("dir/b.txt")});
        const QStringList shared =
            QDir(repo.filePath(QStringLiteral(".git"))).entryList({QStringLiteral("sharedindex.*")});
        EXPECT_EQ(shared.size(), 1);
        if (!shared.isEmpty()) {
            files.sharedName = shared.front();
            files.shared = contents(repo.filePath(QStringLiteral(".git/") + shared.front()));
        }
    }
    files.index = contents(repo.filePath(QStringLiteral(".git/index")));
    return files;
}

struct Reading {
    GitIndexFile::Kind kind;
    std::vector<std::string> paths;
};

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Writes `bytes` to `path`, then reads the index at `index`.
Reading readAfterWriting(const QString& path, const QByteArray& bytes, const QString& index) {
    writeFile(path, bytes);
    const auto read = GitIndexFile::read(QFile::encodeName(index));
    Reading reading{read->kind(), {}};
    if (read->kind() == GitIndexFile::Kind::unreadable)
        return reading;
    for (size_t i = 0; i < read->size(); ++i) {
        const auto& entry = read->entry(i);
        // The path is whole and its name lies inside it.
        EXPECT_EQ(std::strlen(read->path(entry)), entry.pathLength);
        EXPECT_LE(entry.nameOffset, entry.pathLength);
        reading.paths.emplace_back(read->pathView(entry));
    }
    return reading;
}

} // namespace

class GitIndexFileDamageTest : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override {
        const IndexFiles files = smallIndex(GetParam());
        m_index = m_dir.filePath(QStringLiteral("index"));
        writeFile(m_index, files.index);
        if (!files.sharedName.isEmpty())
            writeFile(m_dir.filePath(files.sharedName), files.shared);
        const bool shared = GetParam().target == Target::shared;
        m_original = shared ? files.shared : files.index;
        ASSERT_GT(m_original.size(), 100);
        m_path = shared ? m_dir.filePath(files.sharedName) : m_index;
        m_whole = readBytes(m_original);
        ASSERT_EQ(m_whole.kind, GitIndexFile::Kind::plain);
        ASSERT_EQ(m_whole.paths.size(), 4u);
    }

    Reading readBytes(const QByteArray& bytes) { return readAfterWriting(m_path, bytes, m_index); }

    QTemporaryDir m_dir;
    QString m_index; // the index read
    QString m_path;  // the file damaged
    QByteArray m_original;
    Reading m_whole;
};

TEST_P(GitIndexFileDamageTest, EveryCutIsRefusedOrReadsTheSameEntries) {
    // A cut that only loses whole extensions still holds every entry (git reads such a file too).
    for (qsizetype length = 0; length < m_original.size(); ++length) {
        const Reading cut = readBytes(m_original.left(length));
        // Unusual: entries the general road reads again (a split index's without their link).
        if (cut.kind == GitIndexFile::Kind::plain) {
            EXPECT_EQ(cut.paths, m_whole.paths) << "cut at " << length;
        }
        if (::testing::Test::HasFailure())
            return;
    }
}

TEST_P(GitIndexFileDamageTest, EveryBitFlipIsRefusedOrReadWhole) {
    for (qsizetype at = 0; at < m_original.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            QByteArray flipped = m_original;
            flipped[at] = char(flipped[at] ^ (1 << bit));
            // A flip in a date or an object id is still a good index; anything read stays whole.
            readBytes(flipped);
            if (::testing::Test::HasFailure()) {
                ADD_FAILURE() << "bit " << bit << " of byte " << at;
                return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, GitIndexFileDamageTest, ::testing::ValuesIn(kVariants),
                         [](const auto& instance) { return std::string(instance.param.name); });

// What the index holds, read here and listed by git itself: mode, id, stage, path and the stat data
// of every entry (git's device numbers and in-memory flags left out, as they are not kept here).
namespace {

QString entriesRead(const QString& indexPath) {
    const auto index = GitIndexFile::read(QFile::encodeName(indexPath));
    EXPECT_EQ(index->kind(), GitIndexFile::Kind::plain) << index->problem().toStdString();
    QString text;
    for (size_t i = 0; i < index->size(); ++i) {
        const auto& e = index->entry(i);
        text += QString::asprintf(
            "%06o %s 0\t%s\n  ctime: %u:%u\n  mtime: %u:%u\n  ino: %u\n"
            "  uid: %u\tgid: %u\n  size: %u\n",
            e.mode, QByteArray(reinterpret_cast<const char*>(e.id.data()), 20).toHex().constData(),
            index->path(e), e.ctimeSeconds, e.ctimeNanoseconds, e.mtimeSeconds, e.mtimeNanoseconds, e.inode,
            e.uid, e.gid, e.size);
    }
    return text;
}

QString entriesListedByGit(const TempGitRepo& repo) {
    QString text =
        repo.git({QStringLiteral("ls-files"), QStringLiteral("--stage"), QStringLiteral("--debug")});
    text.replace(QRegularExpression(QStringLiteral("dev: \\d+\\t")), QString());
    text.replace(QRegularExpression(QStringLiteral("\\tflags: [0-9a-f]+")), QString());
    return text;
}

void commitFiles(TempGitRepo& repo, int count) {
    repo.init();
    for (int i = 0; i < count; ++i)
        repo.write(QString::asprintf("f%03d.txt", i), QByteArray::number(i));
    repo.write(QStringLiteral("dir/sub/c.txt"), "c").commitAll();
}

void git(TempGitRepo& repo, const char* arguments) {
    repo.git(QString::fromLatin1(arguments).split(QLatin1Char(' ')));
}

struct IndexCase {
    const char* name;
    std::function<void(TempGitRepo&)> setup;
};

const IndexCase kIndexCases[] = {
    {"SplitClean",
     [](TempGitRepo& r) {
         commitFiles(r, 3);
         git(r, "update-index --split-index");
     }},
    // A replaced entry, a deleted one and entries added before, between and after the shared ones.
    {"SplitWithStagedChanges",
     [](TempGitRepo& r) {
         commitFiles(r, 3);
         git(r, "update-index --split-index");
         r.write(QStringLiteral("f001.txt"), "changed").write(QStringLiteral("0.txt"), "first");
         r.write(QStringLiteral("dir/a.txt"), "between").write(QStringLiteral("z.txt"), "last");
         git(r, "add -A");
         git(r, "rm -q --cached f002.txt");
     }},
    // The split index written again over the same shared index, then the path deleted added back.
    {"SplitRewritten",
     [](TempGitRepo& r) {
         commitFiles(r, 3);
         git(r, "update-index --split-index");
         git(r, "rm -q --cached f000.txt");
         r.write(QStringLiteral("f001.txt"), "changed");
         git(r, "add f001.txt");
         git(r, "add f000.txt");
     }},
    {"SplitVersion4",
     [](TempGitRepo& r) {
         commitFiles(r, 3);
         git(r, "update-index --index-version 4 --split-index");
         r.write(QStringLiteral("dir/sub/c.txt"), "changed");
         git(r, "add dir/sub/c.txt");
     }},
    // More than a word of each bitmap: runs of deleted entries, replacements beyond the first 64.
    {"SplitWithLongBitmaps",
     [](TempGitRepo& r) {
         commitFiles(r, 300);
         // Otherwise git writes a new shared index once a fifth of the entries changed.
         git(r, "config splitIndex.maxPercentChange 100");
         git(r, "update-index --split-index");
         QStringList gone{QStringLiteral("rm"), QStringLiteral("-q"), QStringLiteral("--cached")};
         for (int i = 10; i < 200; ++i)
             gone << QString::asprintf("f%03d.txt", i);
         r.git(gone);
         for (int i : {3, 230, 299})
             r.write(QString::asprintf("f%03d.txt", i), "changed");
         git(r, "add -u");
     }},
    {"WithoutChecksum",
     [](TempGitRepo& r) {
         commitFiles(r, 3);
         zeroChecksum(r.filePath(QStringLiteral(".git/index")));
     }},
    {"SplitWithoutChecksum",
     [](TempGitRepo& r) {
         commitFiles(r, 3);
         git(r, "update-index --split-index");
         r.write(QStringLiteral("f001.txt"), "changed");
         git(r, "add f001.txt");
         zeroChecksum(r.filePath(QStringLiteral(".git/index")));
     }},
};

} // namespace

TEST(GitIndexFileTest, ReadsTheEntriesGitLists) {
    for (const IndexCase& c : kIndexCases) {
        SCOPED_TRACE(c.name);
        TempGitRepo repo;
        c.setup(repo);
        ASSERT_FALSE(HasFailure());
        const QString listed = entriesListedByGit(repo);
        ASSERT_FALSE(listed.isEmpty());
        EXPECT_EQ(entriesRead(repo.filePath(QStringLiteral(".git/index"))).toStdString(),
                  listed.toStdString());
    }
}

TEST(GitIndexFileTest, ASplitIndexWithoutItsSharedIndexIsUnreadable) {
    TempGitRepo repo;
    commitFiles(repo, 3);
    git(repo, "update-index --split-index");
    const QDir gitDir(repo.filePath(QStringLiteral(".git")));
    const QString shared = gitDir.entryList({QStringLiteral("sharedindex.*")}).value(0);
    ASSERT_FALSE(shared.isEmpty());
    const QByteArray index = QFile::encodeName(gitDir.filePath(QStringLiteral("index")));

    // Another shared index under its name: git refuses it as well.
    const QByteArray original = contents(gitDir.filePath(shared));
    QByteArray other = original;
    other[other.size() - 1] = char(other[other.size() - 1] ^ 1);
    writeFile(gitDir.filePath(shared), other);
    auto read = GitIndexFile::read(index);
    EXPECT_EQ(read->kind(), GitIndexFile::Kind::unreadable);
    EXPECT_TRUE(read->problem().contains(QStringLiteral("does not match"))) << read->problem().toStdString();

    ASSERT_TRUE(QFile::remove(gitDir.filePath(shared)));
    read = GitIndexFile::read(index);
    EXPECT_EQ(read->kind(), GitIndexFile::Kind::unreadable);
    EXPECT_TRUE(read->problem().contains(shared)) << read->problem().toStdString();
}
