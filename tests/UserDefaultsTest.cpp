/*
 * Tests a key-value store kept as a JSON file. Values written with set come back from a fresh
 * instance with their types intact, and typed readers convert or fall back. Damaged files are
 * moved aside under a corrupt- name and reported once, and each instance rereads the file after
 * another writer replaced it. The helpers give the form a value is expected to read back as,
 * compare values type by type through nested lists and maps, and take a file's inode and
 * modification time so tests can tell whether a write touched the file.
 */
#include "platform/UserDefaults.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <thread>

namespace {

// The type a value is stored as: integers widen to qlonglong, string lists become lists.
QVariant storedForm(const QVariant& value) {
    // Maps a written value to what a reader should return. Int and UInt widen to qlonglong, and
    // lists and maps are rebuilt element by element, so QStringList{"a","b"} becomes a
    // QVariantList of two QStrings.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
        return QVariant(value.toLongLong());
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QVariantList list;
        // Recursion applies the same widening at every depth of a nested list.
        for (const QVariant& element : value.toList())
            list << storedForm(element);
        return list;
    }
    case QMetaType::QVariantMap: {
        QVariantMap map;
        const QVariantMap source = value.toMap();
        for (auto it = source.begin(); it != source.end(); ++it)
            map.insert(it.key(), storedForm(it.value()));
        return map;
    }
    default:
        return value;
    }
}

// Equal values of exactly the same types, all the way down.
bool sameTyped(const QVariant& a, const QVariant& b) {
    if (a.typeId() != b.typeId())
        return false;
    // Plain QVariant equality treats 1 and 1LL as equal, so containers are walked to check each
    // element's type as well.
    if (a.typeId() == QMetaType::QVariantList) {
        const QVariantList la = a.toList(), lb = b.toList();
        return la.size() == lb.size() && std::equal(la.begin(), la.end(), lb.begin(), sameTyped);
    }
    if (a.typeId() == QMetaType::QVariantMap) {
        const QVariantMap ma = a.toMap(), mb = b.toMap();
        // QVariantMap keeps its keys sorted, so equal key sets give equal key lists.
        if (ma.keys() != mb.keys())
            return false;
        for (auto it = ma.begin(); it != ma.end(); ++it)
            if (!sameTyped(it.value(), mb.value(it.key())))
                return false;
        return true;
    }
    // Same non-container type on both sides: ordinary equality settles it.
    return a == b;
}

// An atomic replace gives the file a new inode, and an in-place write changes its modification
// time.
struct Stat {
    ino_t inode;
    timespec modified;
};
Stat statOf(const QString& path) {
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return {info.st_ino, info.st_mtim};
}

class UserDefaultsTest : public ::testing::Test {
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("defaults.json")); }
    // Files the store has set aside, named defaults.json.corrupt- followed by a suffix.
    QStringList asideFiles() const {
        return QDir(m_dir.path()).entryList({QStringLiteral("defaults.json.corrupt-*")}, QDir::Files);
    }
    void writeFile(const QByteArray& content) {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    QByteArray readFile(const QString& name) const {
        QFile file(m_dir.filePath(name));
        // Gives empty bytes when the file cannot be opened.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
};

TEST_F(UserDefaultsTest, ValuesKeepTheirTypesThroughTheFile) {
    // Eleven bytes: a NUL, high bytes, a newline and quoted "$data", checking that raw bytes
    // survive the JSON encoding.
    const QByteArray binary("\x00\xff\x7f\n\"$data\"", 11);
    const QDateTime date =
        QDateTime::fromString(QStringLiteral("2024-03-31T02:30:15.250+02:00"), Qt::ISODateWithMs);
    // 9007199254740993 is 2^53 + 1, which no double can hold, so it round-trips only if the store
    // keeps it as an exact integer.
    const std::vector<std::pair<const char*, QVariant>> cases = {
        {"string", QStringLiteral("Grüße \"quoted\" \\ \n")},
        {"empty string", QString()},
        {"true", true},
        {"false", false},
        {"int", 42},
        {"negative", qint64(-7)},
        {"beyond double precision", qint64(9007199254740993LL)},
        {"double", 2.5},
        {"small double", -0.000125},
        {"bytes", binary},
        {"empty bytes", QByteArray("")},
        {"date", date},
        {"string list", QStringList{QStringLiteral("a"), QStringLiteral("b")}},
        {"empty array", QVariantList{}},
        {"mixed nested array",
         QVariantList{1, QStringLiteral("two"), true, 3.5, binary,
                      QVariantList{QStringLiteral("inner"), QVariantList{false}, QByteArray("x")}}},
        {"dictionary",
         QVariantMap{{QStringLiteral("n"), 1}, {QStringLiteral("list"), QVariantList{QStringLiteral("x")}}}},
        {"dictionary shaped like a tag", QVariantMap{{QStringLiteral("$data"), QStringLiteral("not bytes")}}},
    };
    {
        // The writer lives in its own scope, so everything the reader gets comes from the file.
        UserDefaults writer(path());
        for (const auto& [key, value] : cases)
            ASSERT_TRUE(writer.set(QString::fromLatin1(key), value)) << key;
    }
    UserDefaults reader(path()); // a fresh store: everything comes from the file
    for (const auto& [key, value] : cases) {
        const auto read = reader.object(QString::fromLatin1(key));
        ASSERT_TRUE(read.has_value()) << key;
        // Types must match after storedForm, so the int 42 has to read back as qlonglong 42 and
        // not as a double.
        EXPECT_TRUE(sameTyped(*read, storedForm(value)))
            << key << ": wrote " << value.typeName() << ", read " << read->typeName() << " "
            << read->toString().toStdString();
    }
    // Bytes come back through data() as a QByteArray, and a string list through array() as a
    // QVariantList.
    EXPECT_EQ(reader.data(QStringLiteral("bytes")), binary);
    EXPECT_EQ(reader.array(QStringLiteral("string list")),
              (QVariantList{QStringLiteral("a"), QStringLiteral("b")}));
}

// Checks the typed readers. string() turns the number 7 into "7" but gives nullopt for a bool, and
// boolean() counts a nonzero number as true and "hello" as false. integer() parses "42", and
// absent keys give nullopt, false or 0.
TEST_F(UserDefaultsTest, TypedReadersConvertLikeSettingsDoAndAbsentKeysHaveFallbacks) {
    UserDefaults store(path());
    store.set(QStringLiteral("text"), QStringLiteral("hello"));
    store.set(QStringLiteral("numeric text"), QStringLiteral("42"));
    store.set(QStringLiteral("number"), 7);
    store.set(QStringLiteral("flag"), true);
    store.set(QStringLiteral("bytes"), QByteArray("abc"));

    EXPECT_EQ(store.string(QStringLiteral("text")), QStringLiteral("hello"));
    EXPECT_EQ(store.string(QStringLiteral("number")), QStringLiteral("7"));
    EXPECT_EQ(store.string(QStringLiteral("flag")), std::nullopt);
    EXPECT_EQ(store.string(QStringLiteral("absent")), std::nullopt);
    EXPECT_TRUE(store.boolean(QStringLiteral("flag")));
    EXPECT_TRUE(store.boolean(QStringLiteral("number")));
    EXPECT_FALSE(store.boolean(QStringLiteral("text")));
    EXPECT_FALSE(store.boolean(QStringLiteral("absent")));
    EXPECT_EQ(store.integer(QStringLiteral("numeric text")), 42);
    EXPECT_EQ(store.integer(QStringLiteral("absent")), 0);
    EXPECT_DOUBLE_EQ(store.number(QStringLiteral("number")), 7.0);
    EXPECT_EQ(store.data(QStringLiteral("text")), std::nullopt);
    EXPECT_EQ(store.array(QStringLiteral("text")), std::nullopt);
    EXPECT_EQ(store.object(QStringLiteral("absent")), std::nullopt);
}

TEST_F(UserDefaultsTest, RemovingAndUnstorableValues) {
    LogCapture log;
    UserDefaults store(path());
    store.set(QStringLiteral("a"), 1);
    store.set(QStringLiteral("b"), 2);
    EXPECT_TRUE(store.remove(QStringLiteral("a")));
    // Both remove and setting an invalid QVariant take a key out, and both report true.
    EXPECT_TRUE(store.set(QStringLiteral("b"), QVariant())); // an invalid value removes the key
    // A QPoint is not storable, whether alone or nested in a list: set returns false and logs one
    // line each time.
    EXPECT_FALSE(store.set(QStringLiteral("c"), QPoint(1, 2)));
    EXPECT_FALSE(store.set(QStringLiteral("d"), QVariantList{1, QPoint(1, 2)}));
    // Exactly the two rejected writes were logged.
    EXPECT_EQ(log.lines().size(), 2);
    EXPECT_TRUE(store.synchronize());

    // A fresh reader confirms that no removed or rejected key reached the file.
    UserDefaults reader(path());
    for (const char* key : {"a", "b", "c", "d"})
        EXPECT_EQ(reader.object(QString::fromLatin1(key)), std::nullopt) << key;
}

TEST_F(UserDefaultsTest, MissingFileIsAnEmptyStoreAndReadingCreatesNothing) {
    LogCapture log;
    // The path lies inside directories that do not exist yet.
    UserDefaults store(m_dir.filePath(QStringLiteral("sub/dir/defaults.json")));
    EXPECT_EQ(store.object(QStringLiteral("k")), std::nullopt);
    // synchronize with nothing written succeeds, creates no directory and logs nothing.
    EXPECT_TRUE(store.synchronize());
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("sub"))));
    EXPECT_TRUE(log.lines().isEmpty());
    // The first write creates the folders.
    EXPECT_TRUE(store.set(QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_TRUE(QFileInfo::exists(store.filePath()));
}

TEST_F(UserDefaultsTest, DamagedFileIsKeptAsideReportedOnceAndTheStoreStartsEmpty) {
    // A valid object; each case below damages it differently.
    const QByteArray good = R"({ "gitApp2": "client.desktop", "isLogin": true, "list": [1, 2, 3] })";
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"truncated", good.left(good.size() / 2)},
        {"not JSON", "gitApp2 = client\n"},
        {"not an object", "[1, 2]"},
        {"empty", ""},
        {"binary garbage", QByteArray("\x00\x01\xfe", 3)},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        // Earlier aside copies are cleared so each case must produce exactly one.
        for (const QString& old : asideFiles())
            QFile::remove(m_dir.filePath(old));
        writeFile(content);

        LogCapture log;
        UserDefaults store(path());
        EXPECT_EQ(store.object(QStringLiteral("gitApp2")), std::nullopt);
        EXPECT_FALSE(store.boolean(QStringLiteral("isLogin")));
        // One log line only, naming both the damaged path and the aside copy.
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines().first().contains(path()));

        const QStringList aside = asideFiles();
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readFile(aside.first()), content);
        EXPECT_TRUE(log.lines().first().contains(aside.first()));

        // Later reads and writes go on quietly and never touch the file kept aside.
        EXPECT_TRUE(store.set(QStringLiteral("gitApp2"), QStringLiteral("other.desktop")));
        EXPECT_EQ(store.string(QStringLiteral("gitApp2")), QStringLiteral("other.desktop"));
        // After the damage was handled, a later write replaces defaults.json, logs nothing more
        // and leaves the aside copy byte for byte as it was.
        EXPECT_EQ(log.lines().size(), 1);
        EXPECT_EQ(readFile(aside.first()), content);
        EXPECT_EQ(UserDefaults(path()).string(QStringLiteral("gitApp2")), QStringLiteral("other.desktop"));
    }
}

// Damage written behind a live store's back is caught on its next read, not only at construction.
TEST_F(UserDefaultsTest, DamageAppearingWhileRunningIsNoticedOnTheNextRead) {
    UserDefaults store(path());
    store.set(QStringLiteral("k"), 1);
    LogCapture log;
    writeFile("{ \"k\": ");
    EXPECT_EQ(store.object(QStringLiteral("k")), std::nullopt);
    EXPECT_EQ(log.lines().size(), 1);
    EXPECT_EQ(asideFiles().size(), 1);
}

TEST_F(UserDefaultsTest, OnlyTheNewestCopiesOfDamagedFilesAreKept) {
    LogCapture log;
    UserDefaults store(path());
    // Creates keptSetAsideCopies + 4 damaged versions, each set aside on the read that follows it.
    // With a limit of N, only versions 4 through N+3 should survive.
    for (int i = 0; i < UserDefaults::keptSetAsideCopies + 4; ++i) {
        writeFile("{ broken " + QByteArray::number(i));
        EXPECT_EQ(store.object(QStringLiteral("k")), std::nullopt);
    }
    const QStringList aside = asideFiles();
    ASSERT_EQ(aside.size(), UserDefaults::keptSetAsideCopies);
    QByteArrayList kept;
    for (const QString& name : aside)
        kept << readFile(name);
    // Both sides are sorted so the check ignores the order of file names.
    std::sort(kept.begin(), kept.end());
    QByteArrayList newest;
    for (int i = 4; i < UserDefaults::keptSetAsideCopies + 4; ++i)
        newest << "{ broken " + QByteArray::number(i);
    EXPECT_EQ(kept, newest);
}

// A FIFO (or a device) in place of the file would block a plain read until someone writes to it.
TEST_F(UserDefaultsTest, SomethingOtherThanAFileIsReadAsEmptyWithoutWaiting) {
    // A FIFO at the store's path would make a plain open for reading wait for a writer.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
    UserDefaults store(path());
    EXPECT_EQ(store.object(QStringLiteral("k")), std::nullopt);
    // Saving puts a real file in its place.
    EXPECT_TRUE(store.set(QStringLiteral("k"), 1));
    // The value is readable from a fresh instance, so the saved file is a regular file.
    EXPECT_EQ(UserDefaults(path()).integer(QStringLiteral("k")), 1);
}

TEST_F(UserDefaultsTest, AnotherWriterIsSeenOnTheNextReadAndKeysAreNotLost) {
    // Two stores on one file behave like two processes: each has its own cache.
    UserDefaults first(path());
    UserDefaults second(path());
    first.set(QStringLiteral("mine"), QStringLiteral("first"));
    // The second store sees the first one's write on its next read, with no explicit reload.
    EXPECT_EQ(second.string(QStringLiteral("mine")), QStringLiteral("first"));

    // Rewrites in quick succession, same size: the atomic replace still gives them away.
    for (int i = 0; i < 20; ++i) {
        // i % 10 keeps each value one digit long, so every rewrite has the same file size.
        second.set(QStringLiteral("counter"), i % 10);
        ASSERT_EQ(first.integer(QStringLiteral("counter")), i % 10) << i;
    }
    // Each store changes only its own key, so removing "mine" through second must not lose first's
    // "other", and first then sees "mine" gone.
    first.set(QStringLiteral("other"), true);
    second.remove(QStringLiteral("mine"));
    EXPECT_TRUE(second.boolean(QStringLiteral("other")));
    EXPECT_EQ(first.object(QStringLiteral("mine")), std::nullopt);
    EXPECT_TRUE(first.synchronize());
}

TEST_F(UserDefaultsTest, WritingTheStoredValueAgainLeavesTheFileAlone) {
    // The widget reloads whenever the file changes, so an unchanged value must not rewrite it.
    UserDefaults store(path());
    store.set(QStringLiteral("todayItems"), QStringList{QStringLiteral("{}")});
    const Stat before = statOf(path());
    // Writing the same value again and removing an absent key must leave both the inode and the
    // nanosecond modification time unchanged.
    store.set(QStringLiteral("todayItems"), QStringList{QStringLiteral("{}")});
    store.remove(QStringLiteral("absent"));
    const Stat after = statOf(path());
    EXPECT_EQ(before.inode, after.inode);
    EXPECT_EQ(before.modified.tv_nsec, after.modified.tv_nsec);
    store.set(QStringLiteral("todayItems"), QStringList{});
    // A real change replaces the file, which gives it a new inode.
    EXPECT_NE(statOf(path()).inode, before.inode);
}

// Four threads write through two instances on one file. Each thread sets its own ten keys and
// reads another thread's key in between, so no instance may overwrite the file from a stale cache.
TEST_F(UserDefaultsTest, ThreadsWritingAtOnceLoseNothing) {
    UserDefaults store(path());
    UserDefaults otherProcess(path());
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Odd threads use store and even threads use otherProcess.
            UserDefaults& target = t % 2 ? store : otherProcess;
            for (int i = 0; i < 10; ++i) {
                target.set(QStringLiteral("t%1-%2").arg(t).arg(i), i);
                target.integer(QStringLiteral("t%1-0").arg((t + 1) % 4));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    UserDefaults reader(path());
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(reader.integer(QStringLiteral("t%1-%2").arg(t).arg(i)), i) << t << " " << i;
}

// XDG_CONFIG_HOME is pointed at the temporary directory, so the standard file and the suite files
// land there.
TEST_F(UserDefaultsTest, StandardAndSuiteLiveUnderTheConfigHome) {
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", m_dir.path().toUtf8());
    EXPECT_EQ(UserDefaults::standardPath(), m_dir.filePath(QStringLiteral("Trelling/defaults.json")));
    UserDefaults standard(UserDefaults::standardPath());

    const QString group =
        QStringLiteral("TRLLNG0000.group.app.trelling.Trelling.TodayExtensionSharingDefaults");
    // Suites are cached: a second call with the same name returns the same pointer.
    UserDefaults* suite = UserDefaults::suite(group);
    ASSERT_NE(suite, nullptr);
    EXPECT_EQ(suite->filePath(), m_dir.filePath(QStringLiteral("Trelling/%1.json").arg(group)));
    EXPECT_EQ(UserDefaults::suite(group), suite);
    // Rejected names are empty, ../x with a path component, and "defaults", whose file would be
    // the standard store's own defaults.json.
    for (const QString& bad : {QString(), QStringLiteral("../x"), QStringLiteral("defaults")})
        EXPECT_EQ(UserDefaults::suite(bad), nullptr) << bad.toStdString();

    standard.set(QStringLiteral("k"), QStringLiteral("standard"));
    suite->set(QStringLiteral("k"), QStringLiteral("suite"));
    EXPECT_EQ(UserDefaults(UserDefaults::standardPath()).string(QStringLiteral("k")),
              QStringLiteral("standard"));
    EXPECT_EQ(UserDefaults::suite(group)->string(QStringLiteral("k")), QStringLiteral("suite"));
    // After the variable is restored, standardPath moves, while the existing store keeps the path
    // it was built with.
    qputenv("XDG_CONFIG_HOME", savedConfig);
    EXPECT_NE(UserDefaults::standardPath(), standard.filePath());
}

// Runs twice: in the suite, and as the second process it starts.
TEST(UserDefaultsProcessesTest, TwoProcessesSeeEachOthersWrites) {
    // In the child run, argument() holds the shared file path. The child checks the parent's
    // value, adds a mixed list and flushes it before returning.
    if (const auto peerPath = ChildProcess::argument()) {
        UserDefaults peer(*peerPath);
        EXPECT_EQ(peer.string(QStringLiteral("fromParent")), QStringLiteral("hello"));
        EXPECT_TRUE(
            peer.set(QStringLiteral("fromChild"), QVariantList{1, QStringLiteral("two"), QByteArray("3")}));
        EXPECT_TRUE(peer.synchronize());
        return;
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("shared.json"));
    UserDefaults mine(path);
    ASSERT_TRUE(mine.set(QStringLiteral("fromParent"), QStringLiteral("hello")));
    EXPECT_EQ(mine.object(QStringLiteral("fromChild")),
              std::nullopt); // read and cached before the child writes

    // Starts the second process on the shared path and waits for it; a nonzero exit prints the
    // child's standard error.
    ChildProcess child(path, dir.filePath(QStringLiteral("child")));
    ASSERT_TRUE(child.waitForFinished());
    ASSERT_TRUE(child.exitedNormally());
    ASSERT_EQ(child.exitCode(), 0) << child.standardError().toStdString();

    // The parent's cached view must notice the child's rewrite on its next read, with the mixed
    // list's element types intact.
    EXPECT_EQ(mine.array(QStringLiteral("fromChild")),
              (QVariantList{1, QStringLiteral("two"), QByteArray("3")}));
    EXPECT_EQ(mine.string(QStringLiteral("fromParent")), QStringLiteral("hello"));
}

} // namespace
