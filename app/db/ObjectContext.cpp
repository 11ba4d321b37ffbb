/*
 * Keeps one in-memory object per row of the RepositoryMO table and writes pending work back in a
 * single transaction. fetchAll() reads the rows and reuses an object whose row id is already in
 * m_recordsByRow, so callers share one object per row. insert(), deleteObject() and the record
 * setters only mark records, and save() turns those marks into INSERT, UPDATE and DELETE
 * statements. m_records owns every record in the order it joined, and m_recordsByRow maps saved
 * row ids to those same objects. Row ids are given to new records only after COMMIT succeeds, so a
 * failed save leaves every record pending for a retry.
 */
#include "app/db/ObjectContext.h"

#include "app/db/SqlStatement.h"

#include <sqlite3.h>

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {
// Builds the message from SQLite's own text. It adds a hint when the store's folder is read-only,
// or otherwise the operating-system error text when SQLite reports an errno.
QString lastError(sqlite3* connection) {
    QString error = QString::fromUtf8(sqlite3_errmsg(connection));
    // SQLite says what it could not do; the rest is why, for the user who has to put it right.
    if (sqlite3_extended_errcode(connection) == SQLITE_READONLY_DIRECTORY)
        error += QStringLiteral(" (the folder it is in cannot be written)");
    else if (const int code = sqlite3_system_errno(connection); code != 0)
        error += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(code)));
    return error;
}
} // namespace

ObjectContext::ObjectContext(sqlite3* connection)
    : m_connection(connection), m_owningThread(std::this_thread::get_id()) {}

ObjectContext::~ObjectContext() = default;

ObjectContext::FetchResult ObjectContext::fetchAll() {
    assertOwningThread();
    FetchResult result;
    // Rows get increasing ids (the largest id plus one), so id order is the order of first save.
    SqlStatement select(m_connection,
                        "SELECT id, name, bookmark, lastModified FROM RepositoryMO ORDER BY id");
    int step;
    while ((step = select.step()) == SQLITE_ROW) {
        const std::int64_t rowId = select.int64At(0);
        RepositoryMO* record;
        // A row that is already known yields the existing object with its unsaved edits, not the
        // stored column values.
        if (const auto known = m_recordsByRow.find(rowId); known != m_recordsByRow.end()) {
            record = known->second;
        } else {
            auto fetched = std::unique_ptr<RepositoryMO>(new RepositoryMO);
            fetched->m_name = select.textAt(1);
            fetched->m_bookmark = select.blobAt(2);
            fetched->m_lastModified = select.optionalInt64At(3);
            fetched->m_rowId = rowId;
            record = fetched.get();
            m_recordsByRow.emplace(rowId, record);
            m_records.push_back(std::move(fetched));
        }
        if (!record->m_deleted)
            result.records.push_back(record);
    }
    // On a step error the caller gets no records. Objects created for rows read before the error
    // stay registered and are reused by the next fetch.
    if (step != SQLITE_DONE)
        return {false, {}, lastError(m_connection)};
    // Pending inserts have no row id and follow the stored rows in insert order. For example,
    // stored rows 1 and 3 plus one new insert give [row 1, row 3, new].
    for (const auto& record : m_records) {
        if (!record->m_rowId && !record->m_deleted)
            result.records.push_back(record.get());
    }
    return result;
}

RepositoryMO* ObjectContext::insert() {
    assertOwningThread();
    m_records.push_back(std::unique_ptr<RepositoryMO>(new RepositoryMO));
    return m_records.back().get();
}

void ObjectContext::deleteObject(RepositoryMO* record) {
    assertOwningThread();
    assert(std::any_of(m_records.begin(), m_records.end(), [&](const auto& r) { return r.get() == record; }));
    record->m_deleted = true;
}

bool ObjectContext::hasChanges() const {
    assertOwningThread();
    return std::any_of(m_records.begin(), m_records.end(), [](const auto& record) {
        // A record inserted and deleted again before any save leaves nothing to write.
        if (!record->m_rowId)
            return !record->m_deleted;
        return record->m_deleted || record->m_changed;
    });
}

ObjectContext::SaveResult ObjectContext::save() {
    assertOwningThread();
    // With nothing pending, no transaction is opened and the result is success.
    if (!hasChanges())
        return {};

    // Row ids of this save's inserts, applied to the records only once the transaction committed.
    std::vector<std::pair<RepositoryMO*, std::int64_t>> inserted;
    const auto write = [&]() -> bool {
        // IMMEDIATE takes the write lock at once, so a store held by another writer fails here
        // before any statement runs.
        if (sqlite3_exec(m_connection, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
        SqlStatement insertRow(m_connection,
                               "INSERT INTO RepositoryMO (name, bookmark, lastModified) VALUES (?1, ?2, ?3)");
        SqlStatement updateRow(
            m_connection,
            "UPDATE RepositoryMO SET name = ?1, bookmark = ?2, lastModified = ?3 WHERE id = ?4");
        SqlStatement deleteRow(m_connection, "DELETE FROM RepositoryMO WHERE id = ?1");
        // Records are written in m_records order, so inserts receive row ids in the order they
        // joined the context.
        for (const auto& record : m_records) {
            SqlStatement* statement = nullptr;
            if (record->m_deleted) {
                // A record deleted before it was ever saved has no row to remove.
                if (!record->m_rowId)
                    continue;
                statement = &deleteRow;
                statement->bind(1, *record->m_rowId);
            } else if (!record->m_rowId) {
                statement = &insertRow;
                statement->bind(1, record->m_name);
                statement->bind(2, record->m_bookmark);
                statement->bind(3, record->m_lastModified);
            } else if (record->m_changed) {
                statement = &updateRow;
                statement->bind(1, record->m_name);
                statement->bind(2, record->m_bookmark);
                statement->bind(3, record->m_lastModified);
                statement->bind(4, *record->m_rowId);
            } else {
                continue;
            }
            // A prepare or bind failure kept by SqlStatement is returned here, so this one check
            // covers it.
            if (statement->step() != SQLITE_DONE)
                return false;
            // Resetting clears the bindings, so the shared statement starts empty for the next
            // record.
            statement->reset();
            // The row id is read straight after this insert's step, before any other statement can
            // change it.
            if (statement == &insertRow)
                inserted.emplace_back(record.get(), sqlite3_last_insert_rowid(m_connection));
        }
        return sqlite3_exec(m_connection, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    };

    if (!write()) {
        // The message is read before ROLLBACK, because that call would replace it.
        const QString error = lastError(m_connection);
        // A failed COMMIT (the store busy, say) leaves the transaction open; nothing of it may stay.
        if (!sqlite3_get_autocommit(m_connection))
            sqlite3_exec(m_connection, "ROLLBACK", nullptr, nullptr, nullptr);
        return {false, error};
    }

    // Only now, after COMMIT, do new records get their ids and join the row map.
    for (const auto& [record, rowId] : inserted) {
        record->m_rowId = rowId;
        m_recordsByRow.emplace(rowId, record);
    }
    // Deleted records are destroyed here, so any pointer a caller still holds to them no longer
    // refers to a live object.
    std::erase_if(m_records, [&](const std::unique_ptr<RepositoryMO>& record) {
        if (!record->m_deleted)
            return false;
        if (record->m_rowId)
            m_recordsByRow.erase(*record->m_rowId);
        return true;
    });
    // Every surviving record now matches the store, so hasChanges() is false until the next edit.
    for (const auto& record : m_records)
        record->m_changed = false;
    return {};
}

void ObjectContext::assertOwningThread() const {
    assert(std::this_thread::get_id() == m_owningThread);
}
