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

// File-system change notification for whole directory trees.
class FileEvents {
public:
    virtual ~FileEvents() = default;

    // Watches `root` and every directory below it, including ones created later. Changes are
    // coalesced for `latency` from the first one, then delivered as one batch of absolute paths on
    // the main thread. A change of `root` itself is reported with root's own path. Must be called on
    // the main thread.
    virtual std::unique_ptr<FileEventMonitor>
    watch(const QString& root, std::chrono::milliseconds latency,
          std::function<void(const QStringList& paths)> onBatch) = 0;
};
