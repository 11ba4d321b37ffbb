#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// One stored repository: its name and the bookmark of its directory. Both are optional; this
// program always sets both. Records are created and owned by their ObjectContext and live on the
// main thread with it.
class RepositoryMO {
public:
    RepositoryMO(const RepositoryMO&) = delete;
    RepositoryMO& operator=(const RepositoryMO&) = delete;

    const std::optional<QString>& name() const { return m_name; }
    void setName(std::optional<QString> name);

    const std::optional<QByteArray>& bookmark() const { return m_bookmark; }
    void setBookmark(std::optional<QByteArray> bookmark);

private:
    friend class ObjectContext;
    RepositoryMO() = default;

    std::optional<QString> m_name;
    std::optional<QByteArray> m_bookmark;
    // The row in the store; none until the save that inserts the record.
    std::optional<std::int64_t> m_rowId;
    // Changed since it was fetched or last saved.
    bool m_changed = false;
    // Deleted from the context; the row goes with the next save.
    bool m_deleted = false;
};
