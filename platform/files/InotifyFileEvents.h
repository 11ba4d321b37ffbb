#pragma once

#include "platform/FileEvents.h"

#include <QObject>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

class InotifyChangeJournal;
class InotifyReader;
class QSocketNotifier;

// File events on inotify. One inotify instance serves every monitor of the process (the per-user
// limit on instances is small); its reader thread hands changed paths to this object, which lives on
// the main thread and coalesces them per monitor: the first change after a quiet period opens a
// window of the monitor's latency, and everything seen until it closes is delivered as one batch.
// The reader thread hands over through an inbox under a mutex and an eventfd the main loop watches,
// so no Qt call crosses the threads.
class InotifyFileEvents final : public QObject, public FileEvents {
    Q_OBJECT
public:
    // `latencyOverride` replaces every caller's latency (tests); `watchLimit` caps the number of
    // watches below the kernel's limit, so that running out of watches can be tested.
    explicit InotifyFileEvents(std::optional<std::chrono::milliseconds> latencyOverride = {},
                               std::optional<std::size_t> watchLimit = {});
    ~InotifyFileEvents() override;

    std::unique_ptr<FileEventMonitor> watch(const QString& root, std::chrono::milliseconds latency,
                                            std::function<void(const QStringList& paths)> onBatch,
                                            std::shared_ptr<FileEventFilter> filter) override;

    // For tests: waits until the reader thread has set up (or taken down) every watch started (or
    // stopped) before the call, so that a change made afterwards is seen.
    bool waitUntilSettled(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // For tests: the inotify descriptor, the number of watches held, the number of monitors whose
    // batch is being coalesced, and a queue overflow as the kernel would report it.
    int descriptor() const;
    std::size_t watchCount() const;
    int pendingBatches() const;
    void simulateOverflow();

private:
    struct Monitor;

    void post(std::unordered_map<quint64, QStringList> changes, bool outOfWatches);
    void takeInbox();
    void receive(const std::unordered_map<quint64, QStringList>& changes);
    void deliver(quint64 id);
    void unwatch(quint64 id);

    std::optional<std::chrono::milliseconds> m_latencyOverride;
    std::unordered_map<quint64, std::unique_ptr<Monitor>> m_monitors;
    quint64 m_nextId = 1;
    bool m_toldOutOfWatches = false;
    // Every journal handed out that may still be held, to cut it off from the reader at the end.
    std::vector<std::weak_ptr<InotifyChangeJournal>> m_journals;

    std::mutex m_inboxMutex;
    std::unordered_map<quint64, QStringList> m_inbox;
    bool m_inboxOutOfWatches = false;
    int m_inboxSignal = -1;
    QSocketNotifier* m_inboxNotifier = nullptr;
    // Last, so that it is gone (its thread stopped) before anything it posts to.
    std::unique_ptr<InotifyReader> m_reader;
};
