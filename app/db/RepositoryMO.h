#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// One stored repository: its name, the bookmark of its directory and the last modification seen
// in it. All are optional; this program always sets name and bookmark, and the date once known. Records are
// created and owned by their ObjectContext and live on the main thread with it.
class RepositoryMO {
public:
    RepositoryMO(const RepositoryMO&) = delete;
    RepositoryMO& operator=(const RepositoryMO&) = delete;

    const std::optional<QString>& name() const { return m_name; }
    void setName(std::optional<QString> name);

    const std::optional<QByteArray>& bookmark() const { return m_bookmark; }
    void setBookmark(std::optional<QByteArray> bookmark);

    // Milliseconds since the epoch: what a restart shows while the directory cannot be scanned.
    const std::optional<std::int64_t>& lastModified() const { return m_lastModified; }
    void setLastModified(std::optional<std::int64_t> lastModified);

private:
    friend class ObjectContext;
    RepositoryMO() = default;

    std::optional<QString> m_name;
    std::optional<QByteArray> m_bookmark;
    std::optional<std::int64_t> m_lastModified;
    // The row in the store; none until the save that inserts the record.
    std::optional<std::int64_t> m_rowId;
    // Changed since it was fetched or last saved.
    bool m_changed = false;
    // Deleted from the context; the row goes with the next save.
    bool m_deleted = false;
};
