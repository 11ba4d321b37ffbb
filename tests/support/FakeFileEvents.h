#pragma once

#include "platform/FileEvents.h"

#include <QHash>

#include <memory>

// Watches that a test feeds by hand: deliver() hands a batch to the monitor of a root, as the real
// stream would after its latency.
class FakeFileEvents : public FileEvents {
public:
    std::unique_ptr<FileEventMonitor> watch(const QString& root, std::chrono::milliseconds latency,
                                            std::function<void(const QStringList& paths)> onBatch,
                                            std::shared_ptr<FileEventFilter> filter) override;

    // False when nothing watches `root` (any more).
    bool deliver(const QString& root, const QStringList& paths);
    bool isWatched(const QString& root) const;
    int watchesStarted() const { return m_started; }
    std::chrono::milliseconds lastLatency() const { return m_lastLatency; }

private:
    class Monitor;
    struct Watch {
        std::function<void(const QStringList&)> onBatch;
        quint64 id;
    };
    QHash<QString, Watch> m_watches;
    quint64 m_nextId = 1;
    int m_started = 0;
    std::chrono::milliseconds m_lastLatency{0};
};
