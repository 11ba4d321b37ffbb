/*
 * Tests that a Bookmark made for a directory resolves back to that directory, that malformed bytes
 * fail with an error message, and that a renamed directory is followed and reported stale.
 */
#include "platform/Bookmark.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(BookmarkTest, ResolvesToTheDirectoryItWasMadeFor) {
    QTemporaryDir dir;
    const auto data = Bookmark::create(dir.path());
    ASSERT_TRUE(data.has_value());
    const auto resolution = Bookmark::resolve(*data);
    ASSERT_TRUE(resolution.has_value());
    EXPECT_EQ(resolution->path, dir.path());
    EXPECT_FALSE(resolution->stale);
}

TEST(BookmarkTest, MalformedBytesDoNotResolve) {
    QTemporaryDir dir;
    QByteArray wrongVersion = Bookmark::create(dir.path()).value();
    // Index 7 is the byte after the seven-character prefix, the position that carries the version
    // in the literals below; 9 makes it unsupported.
    wrongVersion[7] = 9;
    const QByteArray valid = Bookmark::create(dir.path()).value();
    const std::vector<QByteArray> cases = {
        QByteArray(),
        QByteArray("garbage"),
        QByteArray("TRLBKMK"),
        wrongVersion,
        valid.left(valid.size() - 3),                         // truncated
        QByteArray("TRLBKMK\x01{\"path\":\"relative/dir\"}"), // not absolute
        QByteArray("TRLBKMK\x01[1,2]"),                       // not an object
        QByteArray::fromHex("00ff00ff"),
    };
    // Every case must fail and must also fill in error.
    for (const QByteArray& data : cases) {
        QString error;
        EXPECT_FALSE(Bookmark::resolve(data, &error).has_value()) << data.toHex().toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(BookmarkTest, FindsARenamedDirectoryAndStillResolvesAVanishedOne) {
    QTemporaryDir parent;
    const QString original = parent.filePath(QStringLiteral("project"));
    ASSERT_TRUE(QDir().mkdir(original));
    const QByteArray data = Bookmark::create(original).value();

    const QString renamed = parent.filePath(QStringLiteral("project-renamed"));
    ASSERT_TRUE(QDir().rename(original, renamed));
    auto resolution = Bookmark::resolve(data);
    ASSERT_TRUE(resolution.has_value());
    EXPECT_EQ(resolution->path, renamed);
    // Found under its new name, the resolution is flagged stale.
    EXPECT_TRUE(resolution->stale);

    ASSERT_TRUE(QDir(renamed).removeRecursively());
    resolution = Bookmark::resolve(data);
    ASSERT_TRUE(resolution.has_value());
    // Once the renamed folder is gone, resolution still succeeds and falls back to the path the
    // bookmark was made for.
    EXPECT_EQ(resolution->path, original);

    // create fails for a directory that no longer exists.
    EXPECT_FALSE(Bookmark::create(original).has_value());
}
