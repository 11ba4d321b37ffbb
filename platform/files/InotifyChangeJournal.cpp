#include "platform/files/InotifyChangeJournal.h"

#include <algorithm>

namespace {

// Texts cross threads here, so each side keeps data of its own: the reference count of shared data is
// also touched inside Qt, where ThreadSanitizer cannot see it.
QString own(const QString& text) {
    return QString(text.constData(), text.size());
}

} // namespace

InotifyChangeJournal::InotifyChangeJournal(Sync sync) : m_sync(std::move(sync)) {}

FileChangeJournal::Point InotifyChangeJournal::now(std::chrono::milliseconds timeout) {
    bool synced = false;
    {
        std::lock_guard lock(m_syncMutex);
        if (!m_stopped.load() && m_sync)
            synced = m_sync(timeout);
    }
    std::lock_guard lock(m_mutex);
    return {m_sequence, synced && m_complete && !m_stopped.load()};
}

std::optional<QStringList> InotifyChangeJournal::changedSince(std::uint64_t since) const {
    std::lock_guard lock(m_mutex);
    if (since < m_floor || since > m_sequence)
        return std::nullopt;
    QStringList paths;
    // The log is in sequence order: the changes after `since` are its tail.
    for (auto it = m_log.rbegin(); it != m_log.rend() && it->first > since; ++it)
        paths.append(own(it->second));
    return paths;
}

bool InotifyChangeJournal::watches(const QStringList& directories) const {
    std::lock_guard lock(m_mutex);
    return std::all_of(directories.begin(), directories.end(),
                       [this](const QString& directory) { return m_watched.contains(directory); });
}

void InotifyChangeJournal::advance() {
    ++m_sequence;
}

void InotifyChangeJournal::changed(const QString& relative) {
    std::lock_guard lock(m_mutex);
    advance();
    m_log.emplace_back(m_sequence, own(relative));
    if (m_log.size() > kLogLength) {
        // What changed at the dropped point is no longer known.
        m_floor = m_log.front().first;
        m_log.pop_front();
    }
}

void InotifyChangeJournal::lost() {
    std::lock_guard lock(m_mutex);
    advance();
    m_floor = m_sequence;
    m_log.clear();
}

void InotifyChangeJournal::setComplete(bool complete) {
    if (!complete)
        lost();
    std::lock_guard lock(m_mutex);
    m_complete = complete;
}

void InotifyChangeJournal::watched(const QString& relative) {
    std::lock_guard lock(m_mutex);
    m_watched.insert(own(relative));
}

void InotifyChangeJournal::unwatched(const QString& relative) {
    changed(relative);
    std::lock_guard lock(m_mutex);
    m_watched.remove(relative);
}

void InotifyChangeJournal::unwatchedAll() {
    lost();
    std::lock_guard lock(m_mutex);
    m_watched.clear();
}

void InotifyChangeJournal::stop() {
    m_stopped = true;
    lost();
}

void InotifyChangeJournal::detach() {
    stop();
    std::lock_guard lock(m_syncMutex);
    m_sync = nullptr;
}
