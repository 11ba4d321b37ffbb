#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

// One prepared SQLite statement, finalized when it goes. A failure to prepare or bind is kept and
// returned by the next step(), so a caller checks one result code per statement.
class SqlStatement {
public:
    SqlStatement(sqlite3* connection, const char* sql);
    ~SqlStatement();

    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    // Parameters count from 1. An absent value binds SQL NULL; an empty one stays an empty text or
    // blob, so "absent" and "empty" survive a round trip.
    void bind(int index, std::int64_t value);
    void bind(int index, const std::optional<QString>& value);
    void bind(int index, const std::optional<QByteArray>& value);
    void bind(int index, const std::optional<std::int64_t>& value);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    // Ready to run again with new parameters.
    void reset();

    // Columns count from 0; SQL NULL reads as absent.
    std::int64_t int64At(int column) const;
    std::optional<std::int64_t> optionalInt64At(int column) const;
    std::optional<QString> textAt(int column) const;
    std::optional<QByteArray> blobAt(int column) const;

private:
    sqlite3_stmt* m_statement = nullptr;
    int m_error;
};
