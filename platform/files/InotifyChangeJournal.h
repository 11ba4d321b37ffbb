#pragma once

#include "platform/FileEvents.h"

#include <QSet>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

// The change history of one watched tree, written by the inotify reader thread and read by anyone.
// The sequence moves on with every change and every watch lost or refused; a bounded log of recent
// changes lets a caller learn what changed since a point, until an overflow, a rescan or the log's
// length makes that unknowable.
class InotifyChangeJournal final : public FileChangeJournal {
public:
    // Reads the events queued so far on the reader thread; false when that did not finish in time.
    using Sync = std::function<bool(std::chrono::milliseconds timeout)>;

    explicit InotifyChangeJournal(Sync sync);

    Point now(std::chrono::milliseconds timeout) override;
    std::optional<QStringList> changedSince(std::uint64_t since) const override;
    bool watches(const QStringList& directories) const override;

    // The reader's side. `relative` paths are relative to the tree's root.
    void changed(const QString& relative);
    // Anything may have changed (events lost, the tree looked over again).
    void lost();
    // Whether every wanted directory is watched; becoming incomplete is a loss of its own.
    void setComplete(bool complete);
    void watched(const QString& relative);
    void unwatched(const QString& relative);
    void unwatchedAll();
    // The watch has ended: never complete again. Cheap, from any thread.
    void stop();
    // Stop, and wait for any call of `now` still reading through the reader (which is going away).
    void detach();

    // Changes remembered for changedSince.
    static constexpr std::size_t kLogLength = 4096;

private:
    void advance(); // under m_mutex

    mutable std::mutex m_mutex;
    std::uint64_t m_sequence = 1;
    // changedSince answers for points at or after this one.
    std::uint64_t m_floor = 1;
    std::deque<std::pair<std::uint64_t, QString>> m_log;
    bool m_complete = false;
    QSet<QString> m_watched;

    std::atomic<bool> m_stopped{false};
    std::mutex m_syncMutex;
    Sync m_sync;
};
