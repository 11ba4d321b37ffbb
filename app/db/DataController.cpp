#include "app/db/DataController.h"

#include "app/db/SqlStatement.h"
#include "platform/MainThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {
// Marks the file as our store ("Trel"), so a foreign SQLite file is told apart from an older model.
constexpr std::int64_t applicationId = 0x5472656c;

// The model. SQLite keeps this text as written in sqlite_schema; comparing it is how a store of
// another shape that carries the same version number is recognised. `id` only keeps the order in
// which records were saved; records have no identity of their own.
constexpr const char* createTable = "CREATE TABLE RepositoryMO (id INTEGER PRIMARY KEY, name TEXT, bookmark "
                                    "BLOB, lastModified INTEGER) STRICT";

// Model version 1, before the last-modified date was kept. Adding the column gives exactly the text
// above (SQLite inserts the new column's definition at the end of the list).
constexpr const char* createTableVersion1 =
    "CREATE TABLE RepositoryMO (id INTEGER PRIMARY KEY, name TEXT, bookmark BLOB) STRICT";

constexpr int busyTimeoutMs = 1000;
} // namespace

DataController::DataController(FailureHandler onFailure, QObject* parent)
    : QObject(parent), m_onFailure(std::move(onFailure)), m_location(storeLocation()) {
    MainThread::assertCurrent();
    if (m_location.isEmpty())
        fail(QStringLiteral("Error migrating store: no data directory to keep the store in"));
    if (!QDir().mkpath(QFileInfo(m_location).path()))
        refuse(QStringLiteral("cannot create its directory"));

    sqlite3* connection = nullptr;
    // One thread uses the connection, so SQLite's own mutexes are not needed.
    const int opened =
        sqlite3_open_v2(QFile::encodeName(m_location).constData(), &connection,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    m_connection.reset(connection);
    if (opened != SQLITE_OK)
        refuse(QString::fromUtf8(sqlite3_errmsg(connection)));
    // SQLite quietly opens a write-protected file for reading only; every later save would fail.
    if (sqlite3_db_readonly(connection, "main") == 1)
        refuse(QStringLiteral("the file is read-only"));
    // Someone reading the file with another tool must not make a save fail outright.
    sqlite3_busy_timeout(connection, busyTimeoutMs);

    // Durability: a rollback journal in DELETE mode with synchronous=EXTRA. Each commit syncs the
    // journal, then the store, then unlinks the journal and syncs the directory (the EXTRA over
    // FULL), so a save that returned survives even a power cut, and a crash in the middle of one
    // leaves the old or the new records, never a mix. WAL would need synchronous=FULL for the same
    // promise and keeps two more files beside the store while the program runs; saves are rare (a
    // repository added or removed), so its speed buys nothing and the store stays a single file.
    {
        SqlStatement journal(connection, "PRAGMA journal_mode = DELETE");
        if (journal.step() != SQLITE_ROW)
            refuse(QString::fromUtf8(sqlite3_errmsg(connection)));
        if (journal.textAt(0) != QStringLiteral("delete"))
            refuse(QStringLiteral("cannot use a rollback journal"));
    }
    if (sqlite3_exec(connection, "PRAGMA synchronous = EXTRA", nullptr, nullptr, nullptr) != SQLITE_OK)
        refuse(QString::fromUtf8(sqlite3_errmsg(connection)));

    applyModel();
    m_moc = std::make_unique<ObjectContext>(connection);
}

// The context goes before the connection it uses (members are destroyed in reverse order).
DataController::~DataController() = default;

QString DataController::storeLocation() {
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty())
        return {};
    return dataHome + QStringLiteral("/Trelling/Trelling.sqlite");
}

void DataController::fatal(const QString& message) {
    std::fflush(stdout);
    const QByteArray line = message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

void DataController::fail(const QString& message) const {
    // A handler that ends up here again (a save from within it) must not go round again.
    if (m_onFailure && !std::exchange(m_failing, true))
        m_onFailure(message);
    fatal(message);
}

void DataController::ConnectionCloser::operator()(sqlite3* connection) const {
    sqlite3_close_v2(connection);
}

void DataController::refuse(const QString& reason) const {
    sqlite3* connection = m_connection.get();
    if (connection && !sqlite3_get_autocommit(connection))
        sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
    fail(QStringLiteral("Error migrating store: %1 (%2)").arg(reason, m_location));
}

// The version lives in the file header (PRAGMA user_version, next to application_id) rather than in
// a table of its own: it can be read before anything is known about the file's tables, it is written
// in the same transaction as the tables, and the schema check below needs no table to skip.
void DataController::applyModel() {
    sqlite3* connection = m_connection.get();
    const auto sqliteError = [&] {
        refuse(QString::fromUtf8(sqlite3_errmsg(connection)));
    };
    const auto exec = [&](const char* sql) {
        if (sqlite3_exec(connection, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            sqliteError();
    };
    const auto pragma = [&](const char* sql) -> std::int64_t {
        SqlStatement statement(connection, sql);
        if (statement.step() != SQLITE_ROW)
            sqliteError();
        return statement.int64At(0);
    };

    // Taking the write lock first means two starts at once cannot both set up a fresh file.
    exec("BEGIN IMMEDIATE");
    const std::int64_t storedApplicationId = pragma("PRAGMA application_id");
    const std::int64_t storedVersion = pragma("PRAGMA user_version");
    QStringList schema;
    {
        SqlStatement select(connection, "SELECT sql FROM sqlite_schema ORDER BY name");
        int step;
        while ((step = select.step()) == SQLITE_ROW)
            schema << select.textAt(0).value_or(QString());
        if (step != SQLITE_DONE)
            sqliteError();
    }

    if (storedApplicationId == 0 && storedVersion == 0 && schema.isEmpty()) {
        // A new (or empty) file: lay down the model.
        exec(createTable);
        exec(QStringLiteral("PRAGMA application_id = %1").arg(applicationId).toUtf8().constData());
        exec(QStringLiteral("PRAGMA user_version = %1").arg(modelVersion).toUtf8().constData());
    } else if (storedApplicationId != applicationId) {
        refuse(QStringLiteral("the file is not a Trelling store"));
    } else if (storedVersion == 1) {
        if (schema != QStringList{QString::fromUtf8(createTableVersion1)})
            refuse(QStringLiteral("the store's tables do not match model version 1"));
        exec("ALTER TABLE RepositoryMO ADD COLUMN lastModified INTEGER");
        exec(QStringLiteral("PRAGMA user_version = %1").arg(modelVersion).toUtf8().constData());
    } else if (storedVersion != modelVersion) {
        refuse(
            QStringLiteral("the store was written with model version %1, this program reads model version %2")
                .arg(storedVersion)
                .arg(modelVersion));
    } else if (schema != QStringList{QString::fromUtf8(createTable)}) {
        refuse(QStringLiteral("the store's tables do not match model version %1").arg(modelVersion));
    }
    exec("COMMIT");
}
