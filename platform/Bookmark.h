#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Bytes that find a directory again after a restart. They hold the absolute path and the directory's
// device and inode, so a directory renamed within its parent folder is still found. The store keeps
// them as opaque bytes; the format is versioned so it can grow.
class Bookmark {
public:
    // Nothing when the path does not exist.
    static std::optional<QByteArray> create(const QString& path);

    struct Resolution {
        QString path;
        // The directory was found under another name than the one recorded.
        bool stale = false;
    };
    // Nothing, with a reason in `error`, for empty or malformed bytes. A recorded path that no longer
    // exists (and was not found renamed) still resolves, so its owner can say it is unavailable.
    static std::optional<Resolution> resolve(const QByteArray& data, QString* error = nullptr);
};
