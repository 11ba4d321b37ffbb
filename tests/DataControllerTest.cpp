/*
 * Tests DataController and its ObjectContext against real SQLite store files under a per-test
 * XDG_DATA_HOME. Records are built, saved and read back through the context. RawStore opens a
 * second, plain SQLite connection to prepare old or broken stores, to hold a lock, or to count
 * rows behind the context's back. Some tests run the same test again as a child process on the
 * same data home. One shows that a save that returned survives SIGKILL, and the others show that
 * an unusable store ends the program with exit code 1 and a message line while the file is left as
 * it was.
 */
#include "app/db/DataController.h"

#include "app/db/SqlStatement.h"
#include "support/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Both fields are optional so that an absent name or bookmark differs from an empty one; equality
// compares both fields.
struct Record {
    std::optional<QString> name;
    std::optional<QByteArray> bookmark;
    bool operator==(const Record&) const = default;
};

// Prints the bookmark in hex, since it may hold any bytes, and prints absent for a missing field.
void PrintTo(const Record& record, std::ostream* os) {
    *os << "{" << (record.name ? "\"" + record.name->toStdString() + "\"" : "absent") << ", "
        << (record.bookmark ? record.bookmark->toHex().toStdString() : "absent") << "}";
}

std::vector<Record> contents(ObjectContext& context) {
    // A failed fetch is reported but still yields whatever records came back, so the comparison
    // that follows fails as well.
    const auto fetched = context.fetchAll();
    EXPECT_TRUE(fetched.ok) << fetched.error.toStdString();
    std::vector<Record> records;
    for (const RepositoryMO* record : fetched.records)
        records.push_back({record->name(), record->bookmark()});
    return records;
}

RepositoryMO* insert(ObjectContext& context, const Record& record) {
    // The new object shows up in fetches at once but reaches the file only with a save.
    RepositoryMO* inserted = context.insert();
    inserted->setName(record.name);
    inserted->setBookmark(record.bookmark);
    return inserted;
}

void saveOrFail(ObjectContext& context) {
    const auto saved = context.save();
    ASSERT_TRUE(saved.ok) << saved.error.toStdString();
}

// A second, plain connection to a store file, for looking at it or preparing it behind the
// DataController's back.
class RawStore {
public:
    // Creates the file if it does not exist, so tests can build a store before any DataController
    // runs.
    explicit RawStore(const QString& path) {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &m_connection,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    }
    ~RawStore() { sqlite3_close_v2(m_connection); }

    void exec(const char* sql) {
        // Runs every statement in sql in turn; any error fails the test with SQLite's message.
        ASSERT_EQ(sqlite3_exec(m_connection, sql, nullptr, nullptr, nullptr), SQLITE_OK)
            << sql << ": " << sqlite3_errmsg(m_connection);
    }
    std::int64_t integer(const char* sql) {
        SqlStatement statement(m_connection, sql);
        EXPECT_EQ(statement.step(), SQLITE_ROW) << sql << ": " << sqlite3_errmsg(m_connection);
        return statement.int64At(0);
    }

private:
    sqlite3* m_connection = nullptr;
};

// Every test gets a data directory of its own. A child process (ChildProcess) is handed its
// parent's, so both sides see the same store.
class DataControllerTest : public ::testing::Test {
protected:
    // The environment is saved before anything can fail, so TearDown can always restore it.
    void SetUp() override {
        m_savedDataHome = qgetenv("XDG_DATA_HOME");
        ASSERT_TRUE(m_scratch.isValid());
        // In the child the argument is the parent's data home; in the parent it is a fresh data
        // folder inside the scratch directory.
        m_dataHome = ChildProcess::argument().value_or(m_scratch.filePath(QStringLiteral("data")));
        // Set before any DataController is built, because storeLocation is found under it, as the
        // first test checks.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome));
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", m_savedDataHome); }

    // Where the store is expected: the program's folder and file under the data home.
    QString storePath() const { return m_dataHome + QStringLiteral("/Trelling/Trelling.sqlite"); }
    // Scratch for a child's own use, kept apart from the data home.
    QString childScratch() const { return m_scratch.filePath(QStringLiteral("child")); }

    QTemporaryDir m_scratch;
    QString m_dataHome;
    QByteArray m_savedDataHome;
};

TEST_F(DataControllerTest, FirstStartCreatesTheStoreAndLaterStartsOpenIt) {
    // Not even the folder exists before the first controller is built.
    ASSERT_FALSE(QFileInfo::exists(QFileInfo(storePath()).path()));
    {
        DataController controller;
        EXPECT_EQ(DataController::storeLocation(), storePath());
        // Building the controller alone creates the file.
        EXPECT_TRUE(QFileInfo(storePath()).isFile());
        EXPECT_TRUE(contents(*controller.moc()).empty());
        // A new store has nothing to save.
        EXPECT_FALSE(controller.moc()->hasChanges());
    }
    {
        RawStore raw(storePath());
        // The file is stamped with the current model version and holds exactly one schema object,
        // the one later tests query as RepositoryMO.
        EXPECT_EQ(raw.integer("PRAGMA user_version"), DataController::modelVersion);
        EXPECT_EQ(raw.integer("SELECT count(*) FROM sqlite_schema"), 1);
    }
    // One file: no journal is left beside it once nothing is being written.
    EXPECT_EQ(QDir(QFileInfo(storePath()).path()).entryList(QDir::Files),
              QStringList{QStringLiteral("Trelling.sqlite")});

    // Opening the existing store must neither change it nor refuse it.
    DataController reopened;
    EXPECT_TRUE(contents(*reopened.moc()).empty());
}

// A store of model version 1 (no last-modified column) is brought to the current model with every
// record as it was, and takes dates from then on.
TEST_F(DataControllerTest, AVersion1StoreKeepsItsRecordsAndGainsTheDate) {
    // Builds the version-1 layout by hand: no last-modified column, and three rows that include a
    // missing bookmark and a missing name.
    QDir().mkpath(QFileInfo(storePath()).path());
    {
        RawStore raw(storePath());
        raw.exec("CREATE TABLE RepositoryMO (id INTEGER PRIMARY KEY, name TEXT, bookmark BLOB) STRICT");
        raw.exec("INSERT INTO RepositoryMO (name, bookmark) VALUES ('api', x'0102'), ('web', NULL), "
                 "(NULL, x'03')");
        // The application id and user_version are what mark the file as a store of version 1.
        raw.exec("PRAGMA application_id = 1416783212");
        raw.exec("PRAGMA user_version = 1");
    }
    const std::vector<Record> records = {
        {u"api"_s, QByteArray("\x01\x02", 2)}, {u"web"_s, std::nullopt}, {std::nullopt, QByteArray("\x03")}};
    {
        DataController controller;
        EXPECT_EQ(contents(*controller.moc()), records);
        const auto fetched = controller.moc()->fetchAll();
        ASSERT_EQ(fetched.records.size(), 3u);
        // Migrated rows have no date until one is set.
        EXPECT_FALSE(fetched.records[0]->lastModified());
        // An arbitrary value that must come back exactly after reopening.
        fetched.records[0]->setLastModified(1700000000123);
        saveOrFail(*controller.moc());
    }
    {
        RawStore raw(storePath());
        // The migration has raised user_version to the current model.
        EXPECT_EQ(raw.integer("PRAGMA user_version"), DataController::modelVersion);
    }
    DataController reopened;
    EXPECT_EQ(contents(*reopened.moc()), records);
    const auto fetched = reopened.moc()->fetchAll();
    ASSERT_EQ(fetched.records.size(), 3u);
    EXPECT_EQ(fetched.records[0]->lastModified(), 1700000000123);
    // Only the record that was given a date has one.
    EXPECT_FALSE(fetched.records[1]->lastModified());
}

TEST_F(DataControllerTest, RecordsSurviveARestartExactlyAndInTheOrderAdded) {
    // The first bookmark is eleven bytes: three raw bytes that include a NUL, then the eight of
    // "bookmark"; the explicit length keeps the NUL from ending the data.
    const std::vector<Record> records = {
        {u"api"_s, QByteArray("\x00\x01\xff"
                              "bookmark",
                              11)},
        {QString::fromUtf8("Cafe\xcc\x81"), QByteArray("decomposed")}, // kept as spelt, not normalised
        {QString::fromUtf8("Caf\xc3\xa9"), QByteArray("precomposed")},
        {u"empty bookmark"_s, QByteArray()}, // present but empty is not absent
        {u"no bookmark"_s, std::nullopt},    // skipped by the registry, kept by the store
        {std::nullopt, QByteArray("no name")},
    };
    {
        DataController controller;
        for (const Record& record : records)
            insert(*controller.moc(), record);
        saveOrFail(*controller.moc());
    }
    {
        DataController controller;
        // Every field comes back byte for byte, in insertion order.
        EXPECT_EQ(contents(*controller.moc()), records);
        // Remove what the registry would remove for "api" and for "no bookmark".
        for (RepositoryMO* record : controller.moc()->fetchAll().records) {
            // name() is optional, and comparing it with a string is false for the record without a
            // name.
            if (record->name() == QStringLiteral("api") || record->name() == QStringLiteral("no bookmark"))
                controller.moc()->deleteObject(record);
        }
        saveOrFail(*controller.moc());
    }
    DataController controller;
    // Deleting from the middle keeps the order of what is left.
    EXPECT_EQ(contents(*controller.moc()),
              (std::vector<Record>{records[1], records[2], records[3], records[5]}));
}

TEST_F(DataControllerTest, RecordsOfTheSameNameAreAllKeptAndTheLastAddedIsFetchedLast) {
    const Record first{u"api"_s, QByteArray("first")};
    const Record second{u"api"_s, QByteArray("second")};
    const Record other{u"web"_s, QByteArray("other")};
    const Record third{u"api"_s, QByteArray("third")};
    {
        DataController controller;
        // Saving after each insert gives each record a save of its own.
        for (const Record& record : {first, second, other}) {
            insert(*controller.moc(), record);
            saveOrFail(*controller.moc());
        }
    }
    {
        // Deleting the newest row frees its id; the next record must still come after the others.
        DataController controller;
        // The newest record, other, is the last one fetched.
        controller.moc()->deleteObject(controller.moc()->fetchAll().records.back());
        insert(*controller.moc(), third);
        saveOrFail(*controller.moc());
    }
    DataController controller;
    // other is gone, and third is fetched last, after the two earlier api records.
    EXPECT_EQ(contents(*controller.moc()), (std::vector<Record>{first, second, third}));
}

TEST_F(DataControllerTest, ChangesShowInFetchAtOnceAndReachTheFileOnlyWithSave) {
    DataController controller;
    ObjectContext& context = *controller.moc();
    // A second connection, so storedRows sees only what has been committed to the file.
    RawStore raw(storePath());
    const auto storedRows = [&] {
        return raw.integer("SELECT count(*) FROM RepositoryMO");
    };

    RepositoryMO* kept = insert(context, {u"kept"_s, QByteArray("k")});
    RepositoryMO* dropped = insert(context, {u"dropped"_s, QByteArray("d")});
    EXPECT_TRUE(context.hasChanges());
    // A fetch returns unsaved inserts too, in insertion order, as the same objects that insert
    // returned.
    EXPECT_EQ(context.fetchAll().records, (std::vector<RepositoryMO*>{kept, dropped}));
    // Nothing has been written yet.
    EXPECT_EQ(storedRows(), 0);

    context.deleteObject(dropped); // never saved: nothing to write for it
    EXPECT_EQ(context.fetchAll().records, std::vector<RepositoryMO*>{kept});
    saveOrFail(context);
    EXPECT_FALSE(context.hasChanges());
    // Only kept was written; dropped never reached the file.
    EXPECT_EQ(storedRows(), 1);
    // A stored record is the same object on every fetch.
    EXPECT_EQ(context.fetchAll().records, std::vector<RepositoryMO*>{kept});

    // Changing a field of a saved record counts as a change to save.
    kept->setName(QStringLiteral("renamed"));
    EXPECT_TRUE(context.hasChanges());
    saveOrFail(context);
    // Deleted after the rename was saved, so the file still holds the renamed row until the next
    // save.
    context.deleteObject(kept);
    EXPECT_TRUE(context.fetchAll().records.empty());
    EXPECT_EQ(storedRows(), 1);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM RepositoryMO WHERE name = 'renamed'"), 1);
    saveOrFail(context);
    EXPECT_EQ(storedRows(), 0);
    EXPECT_FALSE(context.hasChanges());
}

TEST_F(DataControllerTest, AFailedSaveWritesNothingAndKeepsItsChangesForTheNextSave) {
    const Record a{u"a"_s, QByteArray("a")};
    const Record b{u"b"_s, QByteArray("b")};
    DataController controller;
    ObjectContext& context = *controller.moc();
    insert(context, a);
    saveOrFail(context);

    insert(context, b);
    // Deletes a, the only saved record, so the save below has both an insert and a delete to
    // write.
    context.deleteObject(context.fetchAll().records.front());
    {
        // Another program holds the store locked for longer than a save waits.
        RawStore locker(storePath());
        // The exclusive transaction stops the context's save from writing.
        locker.exec("BEGIN EXCLUSIVE");
        const auto saved = context.save();
        EXPECT_FALSE(saved.ok);
        // SQLite's own message for a locked database is passed on unchanged.
        EXPECT_EQ(saved.error, QStringLiteral("database is locked"));
        EXPECT_EQ(locker.integer("SELECT count(*) FROM RepositoryMO WHERE name = 'a'"), 1);
        // Neither the delete of a nor the insert of b reached the file.
        EXPECT_EQ(locker.integer("SELECT count(*) FROM RepositoryMO"), 1);
        locker.exec("COMMIT");
    }
    // The pending insert and delete are still held, and the next save writes them.
    EXPECT_TRUE(context.hasChanges());
    EXPECT_EQ(contents(context), std::vector<Record>{b});
    saveOrFail(context);

    DataController reopened;
    EXPECT_EQ(contents(*reopened.moc()), std::vector<Record>{b});
}

TEST_F(DataControllerTest, ASaveThatReturnedSurvivesSigkill) {
    // Only the child run has the argument; the parent's run goes on below.
    if (ChildProcess::argument()) {
        // Child: save one record after another, saying so after each save returned, until killed.
        DataController controller;
        // 1000 saves are far more than the parent lets the child reach before killing it.
        for (int i = 0; i < 1000; ++i) {
            insert(*controller.moc(), {QStringLiteral("repo-%1").arg(i), QString::number(i).toUtf8()});
            saveOrFail(*controller.moc());
            std::printf("saved %d\n", i);
            // Flushed so the parent sees each line as soon as its save has returned.
            std::fflush(stdout);
        }
        return;
    }

    ChildProcess child(m_dataHome, childScratch());
    // Waits until the sixth save, number 5, has returned.
    const auto line = child.waitForLine(QStringLiteral("saved 5"));
    child.kill(); // at once, most likely in the middle of the next save
    ASSERT_TRUE(line.has_value()) << child.standardError().toStdString();
    ASSERT_FALSE(child.exitedNormally());

    DataController controller;
    const std::vector<Record> found = contents(*controller.moc());
    // Every save that returned is there, and a save cut off half-way left nothing of itself.
    ASSERT_GE(found.size(), 6u);
    // Records must run from 0 without a gap and each must be whole, repo-i with bookmark i as
    // text, e.g. repo-3 with "3".
    for (size_t i = 0; i < found.size(); ++i)
        EXPECT_EQ(found[i], (Record{QStringLiteral("repo-%1").arg(i), QByteArray::number(qulonglong(i))}));
}

// A store the program cannot use ends it at start-up with one line on standard error; the file is
// left as it was.
struct UnusableStore {
    // Names the test instance.
    const char* label;
    // Builds the unusable store before the child starts; it is given the data home and the store
    // path.
    std::function<void(const QString& dataHome, const QString& storePath)> prepare;
    // The reason expected inside the child's error line.
    QString reason;
    // Set for cases that depend on file permissions, which the superuser ignores.
    bool needsPermissionChecks = false;
};

void PrintTo(const UnusableStore& store, std::ostream* os) {
    *os << store.label;
}

class DataControllerRefusalTest : public DataControllerTest,
                                  public ::testing::WithParamInterface<UnusableStore> {};

TEST_P(DataControllerRefusalTest, EndsTheProgramWithAMessage) {
    // Child: building the controller is expected to end the process with exit code 1 before the
    // print.
    if (ChildProcess::argument()) {
        DataController controller;
        std::printf("store opened\n"); // not expected: the parent fails on the normal exit
        return;
    }
    const UnusableStore& store = GetParam();
    // An effective user id of 0 is root, who can read and write whatever the permissions say.
    if (store.needsPermissionChecks && geteuid() == 0)
        GTEST_SKIP() << "file permissions do not stop root";
    QDir().mkpath(QFileInfo(storePath()).path());
    store.prepare(m_dataHome, storePath());
    QFile file(storePath());
    // A snapshot of the file to compare afterwards; it is empty when the file cannot be read, e.g.
    // a directory or a file with no permissions.
    const QByteArray before = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    file.close();

    ChildProcess child(m_dataHome, childScratch());
    ASSERT_TRUE(child.waitForFinished());
    const QString error = QString::fromUtf8(child.standardError());
    // The program ends by exiting with code 1, not by a crash.
    EXPECT_TRUE(child.exitedNormally());
    EXPECT_EQ(child.exitCode(), 1);
    // The reason, then the store's path in parentheses.
    const QString expected = QStringLiteral("Error migrating store: %1 (%2)").arg(store.reason, storePath());
    EXPECT_TRUE(error.split(QLatin1Char('\n')).contains(expected))
        << "expected: " << expected.toStdString() << "\nstandard error:\n"
        << error.toStdString();
    // Compared only where the file can be read; the unreadable case skips it.
    if (file.open(QIODevice::ReadOnly)) {
        EXPECT_EQ(file.readAll(), before);
    }
    // Gives the owner read and write back after the cases that took them away.
    QFile::setPermissions(storePath(), QFile::ReadOwner | QFile::WriteOwner);
}

// Writes a store through a plain connection, one statement at a time.
void writeStore(const QString& path, std::initializer_list<const char*> statements) {
    RawStore raw(path);
    for (const char* sql : statements)
        raw.exec(sql);
}

// Each case leaves a file, a directory or nothing where the store belongs, and each label becomes
// the test name suffix.
INSTANTIATE_TEST_SUITE_P(
    UnusableStores, DataControllerRefusalTest,
    ::testing::Values(
        UnusableStore{"OtherModelVersion",
                      [](const QString&, const QString& path) {
                          { DataController controller; }
                          // A real current store, with only its version changed afterwards.
                          writeStore(path, {"PRAGMA user_version = 3"});
                      },
                      u"the store was written with model version 3, this program reads model version 2"_s},
        UnusableStore{"OtherAttributesSameVersion",
                      [](const QString&, const QString& path) {
                          // The version-1 table plus a path column, stamped as version 1, so the
                          // layout does not match its version.
                          writeStore(path, {"CREATE TABLE RepositoryMO (id INTEGER PRIMARY KEY, name TEXT, "
                                            "bookmark BLOB, path TEXT) STRICT",
                                            "PRAGMA application_id = 1416783212", "PRAGMA user_version = 1"});
                      },
                      u"the store's tables do not match model version 1"_s},
        UnusableStore{
            "AnotherProgramsDatabase",
            [](const QString&, const QString& path) { writeStore(path, {"CREATE TABLE notes (body TEXT)"}); },
            u"the file is not a Trelling store"_s},
        UnusableStore{"NotADatabase",
                      [](const QString&, const QString& path) {
                          QFile file(path);
                          ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                          // 4096 bytes that are no SQLite header, so SQLite reports that the file
                          // is not a database.
                          file.write(QByteArray(4096, 'x'));
                      },
                      u"file is not a database"_s},
        UnusableStore{"DirectoryInTheWay",
                      [](const QString&, const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); },
                      u"unable to open database file"_s},
        UnusableStore{"DataDirectoryCannotBeMade",
                      [](const QString& dataHome, const QString&) {
                          // Replaces the program's folder with a plain file, so the store's
                          // directory cannot be created.
                          QDir(dataHome + QStringLiteral("/Trelling")).removeRecursively();
                          QFile file(dataHome + QStringLiteral("/Trelling"));
                          ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                      },
                      u"cannot create its directory"_s},
        UnusableStore{"WriteProtectedFile",
                      [](const QString&, const QString& path) {
                          { DataController controller; }
                          // The owner may read but not write.
                          QFile::setPermissions(path, QFile::ReadOwner);
                      },
                      u"the file is read-only"_s, true},
        UnusableStore{"UnreadableFile",
                      [](const QString&, const QString& path) {
                          { DataController controller; }
                          // No permissions at all, so SQLite cannot open the file.
                          QFile::setPermissions(path, {});
                      },
                      u"unable to open database file"_s, true}),
    [](const ::testing::TestParamInfo<UnusableStore>& instance) {
        // Uses the label as the test name suffix.
        return std::string(instance.param.label);
    });

} // namespace
