/*
 * Keeps one record per git directory under one mutex, with an estimated byte cost and a stamp from
 * a shared use counter; find refreshes the stamp, and store replaces the old record, then evicts
 * the least recently used records until the total fits.
 */
#include "platform/git/GitStatusCache.h"

#include <algorithm>

GitStatusCache::GitStatusCache(size_t byteLimit) : m_limit(byteLimit) {}

GitStatusCache::Record GitStatusCache::find(const QByteArray& key) {
    std::lock_guard lock(m_mutex);
    const auto found = m_items.find(key);
    if (found == m_items.end())
        return {};
    found->second.lastUse = ++m_uses;
    return found->second.record;
}

void GitStatusCache::store(const QByteArray& key, const Record& record) {
    size_t bytes = bytesOf(key, record);
    Record kept = record;
    // Example: with a limit of 1000, a 5000-byte record that has a trusted answer shrinks to that
    // answer and is measured again; one without it is dropped below.
    if (bytes > m_limit && record.trusted) {
        // Too large to keep whole; its kept answer alone still saves reading it while nothing changes.
        kept = Record{};
        kept.trusted = record.trusted;
        bytes = bytesOf(key, kept);
    }
    std::lock_guard lock(m_mutex);
    // The old record leaves the total first, so a replacement too large to keep removes the old
    // record too.
    if (const auto old = m_items.find(key); old != m_items.end()) {
        m_bytes -= old->second.bytes;
        m_items.erase(old);
    }
    if (bytes > m_limit)
        return; // would push out everything else and still not fit
    m_items[key] = Item{kept, bytes, ++m_uses};
    m_bytes += bytes;
    evictBeyondLimit();
}

size_t GitStatusCache::bytes() const {
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

size_t GitStatusCache::repositories() const {
    std::lock_guard lock(m_mutex);
    return m_items.size();
}

size_t GitStatusCache::bytesOf(const QByteArray& key, const Record& record) {
    // Vectors are charged by capacity; the 64 bytes are the estimate for the map node.
    size_t bytes = sizeof(Item) + size_t(key.size()) + 64; // the map node and its key
    if (record.index)
        bytes += record.index->memoryBytes();
    if (record.comparison)
        bytes += record.comparison->memoryBytes();
    if (record.trusted)
        bytes += sizeof(Trusted) +
                 (record.trusted->linked.capacity() + record.trusted->suspects.capacity()) * sizeof(uint32_t);
    if (record.verified)
        bytes += sizeof(Verified) + record.verified->known.capacity() * sizeof(WorkTreeScan::Known);
    return bytes;
}

void GitStatusCache::evictBeyondLimit() {
    // Each pass scans the whole map for the smallest stamp.
    while (m_bytes > m_limit && !m_items.empty()) {
        const auto oldest =
            std::min_element(m_items.begin(), m_items.end(), [](const auto& a, const auto& b) {
                return a.second.lastUse < b.second.lastUse;
            });
        m_bytes -= oldest->second.bytes;
        m_items.erase(oldest);
    }
}
