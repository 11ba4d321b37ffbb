/*
 * Wraps one prepared statement and keeps the first error from prepare or bind in m_error. Once
 * m_error is set, later binds and reset() do nothing, and step() returns that code instead of
 * running the statement.
 */
#include "app/db/SqlStatement.h"

#include <sqlite3.h>

SqlStatement::SqlStatement(sqlite3* connection, const char* sql)
    : m_error(sqlite3_prepare_v2(connection, sql, -1, &m_statement, nullptr)) {}

SqlStatement::~SqlStatement() {
    sqlite3_finalize(m_statement);
}

void SqlStatement::bind(int index, std::int64_t value) {
    if (m_error == SQLITE_OK)
        m_error = sqlite3_bind_int64(m_statement, index, value);
}

void SqlStatement::bind(int index, const std::optional<QString>& value) {
    if (m_error != SQLITE_OK)
        return;
    if (!value) {
        m_error = sqlite3_bind_null(m_statement, index);
        return;
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes, because utf8 is destroyed when this function
    // returns.
    const QByteArray utf8 = value->toUtf8();
    // constData() is never null, so an empty name binds as empty text, not NULL.
    m_error = sqlite3_bind_text64(m_statement, index, utf8.constData(),
                                  static_cast<sqlite3_uint64>(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void SqlStatement::bind(int index, const std::optional<QByteArray>& value) {
    if (m_error != SQLITE_OK)
        return;
    if (!value)
        m_error = sqlite3_bind_null(m_statement, index);
    else if (value->isEmpty())
        // A zero-length blob with a null pointer would bind NULL.
        m_error = sqlite3_bind_zeroblob(m_statement, index, 0);
    else
        m_error = sqlite3_bind_blob64(m_statement, index, value->constData(),
                                      static_cast<sqlite3_uint64>(value->size()), SQLITE_TRANSIENT);
}

void SqlStatement::bind(int index, const std::optional<std::int64_t>& value) {
    if (m_error != SQLITE_OK)
        return;
    m_error = value ? sqlite3_bind_int64(m_statement, index, *value) : sqlite3_bind_null(m_statement, index);
}

int SqlStatement::step() {
    if (m_error != SQLITE_OK)
        return m_error;
    return sqlite3_step(m_statement);
}

// Skipping the reset on error keeps the stored code, so the next step() still reports it.
void SqlStatement::reset() {
    if (m_error != SQLITE_OK)
        return;
    sqlite3_reset(m_statement);
    // Clearing bindings sets every parameter back to NULL, so no value carries over to the next
    // run.
    sqlite3_clear_bindings(m_statement);
}

std::int64_t SqlStatement::int64At(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

std::optional<std::int64_t> SqlStatement::optionalInt64At(int column) const {
    // The type is checked first because reading a NULL column as an integer gives 0, which could
    // not be told apart from a stored 0.
    if (sqlite3_column_type(m_statement, column) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int64(m_statement, column);
}

std::optional<QString> SqlStatement::textAt(int column) const {
    if (sqlite3_column_type(m_statement, column) == SQLITE_NULL)
        return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    // The byte count is passed, so the text is not cut at the first NUL.
    return QString::fromUtf8(text, sqlite3_column_bytes(m_statement, column));
}

std::optional<QByteArray> SqlStatement::blobAt(int column) const {
    if (sqlite3_column_type(m_statement, column) == SQLITE_NULL)
        return std::nullopt;
    // A zero-length blob comes back as a null pointer: that is an empty value, not an absent one.
    const auto* data = static_cast<const char*>(sqlite3_column_blob(m_statement, column));
    return QByteArray(data ? data : "", sqlite3_column_bytes(m_statement, column));
}
