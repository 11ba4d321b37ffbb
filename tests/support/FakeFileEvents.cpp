/*
 * Records watches per root so a test can push path batches to the callback registered for that
 * root. Each watch gets a fresh id, and its monitor removes the entry on destruction only while
 * that id still holds the root.
 */
#include "support/FakeFileEvents.h"

class FakeFileEvents::Monitor final : public FileEventMonitor {
public:
    Monitor(FakeFileEvents* owner, QString root, quint64 id)
        : m_owner(owner), m_root(std::move(root)), m_id(id) {}
    // A later watch on the same root replaces the entry, so the id check keeps an older monitor
    // from removing the newer watch.
    ~Monitor() override {
        auto it = m_owner->m_watches.find(m_root);
        if (it != m_owner->m_watches.end() && it->id == m_id)
            m_owner->m_watches.erase(it);
    }

private:
    FakeFileEvents* m_owner;
    QString m_root;
    quint64 m_id;
};

std::unique_ptr<FileEventMonitor> FakeFileEvents::watch(const QString& root,
                                                        std::chrono::milliseconds latency,
                                                        std::function<void(const QStringList& paths)> onBatch,
                                                        std::shared_ptr<FileEventFilter> /*filter*/) {
    const quint64 id = m_nextId++;
    m_watches.insert(root, Watch{std::move(onBatch), id});
    ++m_started;
    m_lastLatency = latency;
    return std::make_unique<Monitor>(this, root, id);
}

bool FakeFileEvents::deliver(const QString& root, const QStringList& paths) {
    auto it = m_watches.find(root);
    if (it == m_watches.end())
        return false;
    // Copied so the callback stays alive even if it destroys its own monitor and so erases the
    // entry.
    auto callback = it->onBatch;
    callback(paths);
    return true;
}

bool FakeFileEvents::isWatched(const QString& root) const {
    return m_watches.contains(root);
}
