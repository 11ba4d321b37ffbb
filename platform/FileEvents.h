#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// What a watch knows of the changes in its tree, for callers that reuse what they learned about the
// tree while nothing in it changed. Every change, lost event, failed or missing watch moves the
// tree's sequence on. Safe to use from any thread, also after the watch has ended (then it is never
// complete again).
class FileChangeJournal {
public:
    virtual ~FileChangeJournal() = default;

    struct Point {
        std::uint64_t sequence = 0;
        // Every directory the watch wants is watched and every event queued before the call has been
        // counted: a change made after this point moves the sequence on.
        bool complete = false;
    };
    // The tree's state now, once the events already queued are read (waiting at most `timeout` for
    // that; not complete when it took longer).
    virtual Point now(std::chrono::milliseconds timeout) = 0;
    // The paths, relative to the root, that changed after `since` (a change of a directory stands for
    // everything below it); nothing when that cannot be told: too long ago, or events were lost or
    // the tree was looked over again meanwhile.
    virtual std::optional<QStringList> changedSince(std::uint64_t since) const = 0;
    // Whether each of the directories (relative to the root, "" for the root) is watched now.
    virtual bool watches(const QStringList& directories) const = 0;
};

// A running watch. Destroying it stops the watch; no batch is delivered afterwards.
class FileEventMonitor {
public:
    virtual ~FileEventMonitor() = default;
    // The change history of the watched tree; none when the watch keeps none.
    virtual std::shared_ptr<FileChangeJournal> journal() const { return nullptr; }
};

// Chooses which directories of a watched tree are watched: those left out (and all below them) report
// nothing inside. The watcher calls it on its reader thread only, one call at a time, so it must
// answer without waiting long on anything. Paths are relative to the watched root.
class FileEventFilter {
public:
    virtual ~FileEventFilter() = default;

    // The tree is being set up, first or again after its root came back: what was learned about it may
    // be stale.
    virtual void prepare() = 0;
    // Whether the directory is watched, with everything below it. Never asked about the root.
    virtual bool watches(const QString& directory) = 0;
    // Called with every path that changed; true when the change may make `watches` answer otherwise,
    // so that the tree is looked over again for directories it now wants.
    virtual bool rulesChangedBy(const QString& path) = 0;
    // The watcher has no more questions for now (it was asked since the last call): what the answers
    // needed may be let go until the next question.
    virtual void settled() {}
};

// File-system change notification for whole directory trees.
class FileEvents {
public:
    virtual ~FileEvents() = default;

    // Watches `root` and every directory below it, including ones created later. Changes are
    // coalesced for `latency` from the first one, then delivered as one batch of absolute paths on
    // the main thread. A change of `root` itself is reported with root's own path. `filter`, when
    // given, leaves directories out; it is kept until the watch ends. Must be called on the main thread.
    virtual std::unique_ptr<FileEventMonitor> watch(const QString& root, std::chrono::milliseconds latency,
                                                    std::function<void(const QStringList& paths)> onBatch,
                                                    std::shared_ptr<FileEventFilter> filter) = 0;
};
