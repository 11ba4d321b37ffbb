/*
 * Each setter changes the value and sets m_changed only when the new value differs, so setting the
 * current value leaves hasChanges() false.
 */
#include "app/db/RepositoryMO.h"

void RepositoryMO::setName(std::optional<QString> name) {
    if (name == m_name)
        return;
    m_name = std::move(name);
    m_changed = true;
}

void RepositoryMO::setLastModified(std::optional<std::int64_t> lastModified) {
    if (lastModified == m_lastModified)
        return;
    m_lastModified = lastModified;
    m_changed = true;
}

void RepositoryMO::setBookmark(std::optional<QByteArray> bookmark) {
    if (bookmark == m_bookmark)
        return;
    m_bookmark = std::move(bookmark);
    m_changed = true;
}
