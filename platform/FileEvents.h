#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

// A running watch. Destroying it stops the watch; no batch is delivered afterwards.
class FileEventMonitor {
public:
    virtual ~FileEventMonitor() = default;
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
