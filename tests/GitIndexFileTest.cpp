#include "platform/git/GitIndexFile.h"

#include "support/TempGitRepo.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// Damaged index files, made from a real one: every cut and every single-bit flip must be refused or
// read into entries that stay within what was read, never crash or read out of bounds (this runs under
// AddressSanitizer too).
namespace {

struct Variant {
    const char* name;
    const char* version;
};

const Variant kVariants[] = {
    {"Version2", "2"},
    {"Version3", "3"},
    {"Version4PathCompression", "4"},
};

// A small plain index (what the fast status keeps entries of) with entries in folders and the cached
// trees of a commit.
QByteArray smallIndex(const char* version) {
    TempGitRepo repo;
    repo.init()
        .write(QStringLiteral("a.txt"), "a")
        .write(QStringLiteral("dir/b.txt"), "b")
        .write(QStringLiteral("dir/sub/c.txt"), "c")
        .write(QStringLiteral("dir/sub/d.txt"), "d")
        .commitAll();
    repo.git({QStringLiteral("update-index"), QStringLiteral("--index-version"), QLatin1String(version)});
    QFile file(repo.filePath(QStringLiteral(".git/index")));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

struct Reading {
    GitIndexFile::Kind kind;
    std::vector<std::string> paths;
};

Reading readBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    const auto index = GitIndexFile::read(QFile::encodeName(path));
    Reading reading{index->kind(), {}};
    if (index->kind() == GitIndexFile::Kind::unreadable)
        return reading;
    for (size_t i = 0; i < index->size(); ++i) {
        const auto& entry = index->entry(i);
        // The path is whole and its name lies inside it.
        EXPECT_EQ(std::strlen(index->path(entry)), entry.pathLength);
        EXPECT_LE(entry.nameOffset, entry.pathLength);
        reading.paths.emplace_back(index->pathView(entry));
    }
    return reading;
}

} // namespace

class GitIndexFileDamageTest : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override {
        m_original = smallIndex(GetParam().version);
        ASSERT_GT(m_original.size(), 100);
        m_path = m_dir.filePath(QStringLiteral("index"));
        m_whole = readBytes(m_path, m_original);
        ASSERT_EQ(m_whole.kind, GitIndexFile::Kind::plain);
        ASSERT_EQ(m_whole.paths.size(), 4u);
    }

    QTemporaryDir m_dir;
    QString m_path;
    QByteArray m_original;
    Reading m_whole;
};

TEST_P(GitIndexFileDamageTest, EveryCutIsRefusedOrReadsTheSameEntries) {
    // A cut that only loses whole extensions still holds every entry (git reads such a file too).
    for (qsizetype length = 0; length < m_original.size(); ++length) {
        const Reading cut = readBytes(m_path, m_original.left(length));
        if (cut.kind != GitIndexFile::Kind::unreadable) {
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
            readBytes(m_path, flipped);
            if (::testing::Test::HasFailure()) {
                ADD_FAILURE() << "bit " << bit << " of byte " << at;
                return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, GitIndexFileDamageTest, ::testing::ValuesIn(kVariants),
                         [](const auto& instance) { return std::string(instance.param.name); });
