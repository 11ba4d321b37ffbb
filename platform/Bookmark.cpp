/*
 * Encodes a directory as a magic prefix, a version byte and compact JSON holding its cleaned
 * absolute path, device, inode and, where recorded, birth time, and decodes such bytes back to a
 * path. Decoding checks the layout first; when the recorded path is gone, it rebuilds the identity
 * from the JSON and scans that path's sibling directories for one with the same identity,
 * otherwise returning the recorded path.
 */
#include "platform/Bookmark.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

const QByteArray kMagic("TRLBKMK");
constexpr char kVersion = 1;

struct FileId {
    quint64 device = 0;
    quint64 inode = 0;
    // Nanoseconds since the epoch, where the file system records it: a deleted directory's inode
    // number is soon given to a new one, and only the birth time tells the two apart.
    std::optional<qint64> birth;

    // Birth times count only when both sides have one: an identity without a birth matches any
    // directory with the same device and inode.
    bool sameAs(const FileId& other) const {
        return device == other.device && inode == other.inode &&
               (!birth || !other.birth || *birth == *other.birth);
    }
};

// Flags 0 makes statx follow a trailing symbolic link; the birth time is folded into one
// nanosecond count, so 2 s and 5 ns give 2000000005.
std::optional<FileId> fileId(const QString& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_INO | STATX_BTIME, &st) != 0)
        return std::nullopt;
    FileId id{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, std::nullopt};
    if (st.stx_mask & STATX_BTIME)
        id.birth = qint64(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec;
    return id;
}

// A renamed directory keeps its inode; looking for it among its old siblings is cheap and finds the
// common case of a folder renamed in place.
std::optional<QString> findRenamed(const QString& oldPath, FileId id) {
    // The first sibling in iteration order whose identity matches wins; symbolic links are skipped
    // and hidden folders are searched.
    const QString parent = QFileInfo(oldPath).absolutePath();
    QDirIterator it(parent, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    while (it.hasNext()) {
        const QString candidate = it.next();
        const auto candidateId = fileId(candidate);
        if (candidateId && candidateId->sameAs(id))
            return candidate;
    }
    return std::nullopt;
}

} // namespace

std::optional<QByteArray> Bookmark::create(const QString& path) {
    if (path.isEmpty())
        return std::nullopt;
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const auto id = fileId(absolute);
    if (!id)
        return std::nullopt;
    QJsonObject object;
    object.insert(QStringLiteral("path"), absolute);
    // Numbers are stored as decimal strings because JSON numbers are doubles, which cannot hold
    // every 64-bit value above 2^53.
    object.insert(QStringLiteral("device"), QString::number(id->device));
    object.insert(QStringLiteral("inode"), QString::number(id->inode));
    if (id->birth)
        object.insert(QStringLiteral("birth"), QString::number(*id->birth));
    QByteArray data = kMagic;
    data.append(kVersion);
    data.append(QJsonDocument(object).toJson(QJsonDocument::Compact));
    return data;
}

std::optional<Bookmark::Resolution> Bookmark::resolve(const QByteArray& data, QString* error) {
    const auto fail = [error](const QString& reason) -> std::optional<Resolution> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    if (data.isEmpty())
        return fail(QStringLiteral("empty bookmark"));
    // The size check guarantees that a version byte follows the prefix before it is read.
    if (!data.startsWith(kMagic) || data.size() <= kMagic.size())
        return fail(QStringLiteral("not a bookmark"));
    if (data.at(kMagic.size()) != kVersion)
        return fail(QStringLiteral("unknown bookmark version"));
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(data.mid(kMagic.size() + 1), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return fail(QStringLiteral("malformed bookmark"));
    const QJsonObject object = document.object();
    const QString path = object.value(QStringLiteral("path")).toString();
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return fail(QStringLiteral("bookmark without an absolute path"));

    // An existing path is returned without comparing its identity to the recorded one.
    if (QFileInfo::exists(path))
        return Resolution{path, false};
    bool deviceOk = false;
    bool inodeOk = false;
    // A missing or non-numeric device or inode leaves its ok flag false and skips the sibling
    // search.
    FileId id{object.value(QStringLiteral("device")).toString().toULongLong(&deviceOk),
              object.value(QStringLiteral("inode")).toString().toULongLong(&inodeOk), std::nullopt};
    bool birthOk = false;
    // Without a birth entry the identity has no birth and matches on device and inode alone.
    const qint64 birth = object.value(QStringLiteral("birth")).toString().toLongLong(&birthOk);
    if (birthOk)
        id.birth = birth;
    if (deviceOk && inodeOk) {
        if (const auto renamed = findRenamed(path, id))
            return Resolution{*renamed, true};
    }
    return Resolution{path, false};
}
