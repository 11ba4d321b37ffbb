#include "platform/UserDefaults.h"

#include "platform/Log.h"
#include "platform/UserDefaultsCodec.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The order of a copy set aside, from what follows ".corrupt-" in its name: "<time>" or
// "<time>-<n>", <time> being yyyyMMdd-HHmmss.
std::pair<QString, int> setAsideOrder(const QString& suffix) {
    constexpr qsizetype timeLength = 15;
    const int number = suffix.size() > timeLength + 1 ? suffix.mid(timeLength + 1).toInt() : 1;
    return {suffix.left(timeLength), number};
}

constexpr int writeLockWaitMs = 2000;

QString configDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Trelling");
}

// One store per file for the whole process, so every part of the program sees the same values.
UserDefaults& sharedStore(const QString& path) {
    static std::mutex mutex;
    static std::map<QString, std::unique_ptr<UserDefaults>> stores;
    std::lock_guard lock(mutex);
    auto& store = stores[path];
    if (!store)
        store = std::make_unique<UserDefaults>(path);
    return *store;
}

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

bool UserDefaults::FileStamp::operator==(const FileStamp& other) const {
    if (exists != other.exists)
        return false;
    return !exists || (device == other.device && inode == other.inode && size == other.size &&
                       sameTime(modified, other.modified) && sameTime(changed, other.changed));
}

QString UserDefaults::standardPath() {
    return configDirectory() + QStringLiteral("/defaults.json");
}

UserDefaults* UserDefaults::suite(const QString& name) {
    if (name.isEmpty() || name.contains(u'/') || name.contains(QChar(0)) ||
        name == QStringLiteral("defaults"))
        return nullptr;
    return &sharedStore(configDirectory() + u'/' + name + QStringLiteral(".json"));
}

UserDefaults::UserDefaults(QString filePath) : m_path(std::move(filePath)) {}

std::optional<QVariant> UserDefaults::object(const QString& key) {
    QJsonValue value;
    {
        std::lock_guard lock(m_mutex);
        refreshLocked();
        value = m_values.value(key);
    }
    return UserDefaultsCodec::decode(value);
}

std::optional<QString> UserDefaults::string(const QString& key) {
    const auto value = object(key);
    if (!value)
        return std::nullopt;
    switch (value->typeId()) {
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return value->toString();
    default:
        return std::nullopt;
    }
}

bool UserDefaults::boolean(const QString& key) {
    const auto value = object(key);
    if (!value)
        return false;
    if (value->typeId() == QMetaType::QString) {
        const QString text = value->toString().trimmed().toLower();
        return text == QStringLiteral("yes") || text == QStringLiteral("true") || text.toLongLong() != 0;
    }
    return value->toBool();
}

qint64 UserDefaults::integer(const QString& key) {
    const auto value = object(key);
    if (!value)
        return 0;
    if (value->typeId() == QMetaType::Double)
        return qint64(value->toDouble());
    return value->toLongLong();
}

double UserDefaults::number(const QString& key) {
    const auto value = object(key);
    return value ? value->toDouble() : 0.0;
}

std::optional<QByteArray> UserDefaults::data(const QString& key) {
    const auto value = object(key);
    if (!value || value->typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return value->toByteArray();
}

std::optional<QVariantList> UserDefaults::array(const QString& key) {
    const auto value = object(key);
    if (!value || value->typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return value->toList();
}

bool UserDefaults::set(const QString& key, const QVariant& value) {
    if (!value.isValid())
        return remove(key);
    const auto encoded = UserDefaultsCodec::encode(value);
    if (!encoded) {
        Log::line(QStringLiteral("User defaults: cannot store a value of type %1 under \"%2\"")
                      .arg(QString::fromLatin1(value.typeName()), key));
        return false;
    }
    std::lock_guard lock(m_mutex);
    return storeLocked(key, encoded);
}

bool UserDefaults::remove(const QString& key) {
    std::lock_guard lock(m_mutex);
    return storeLocked(key, std::nullopt);
}

bool UserDefaults::synchronize() {
    std::lock_guard lock(m_mutex);
    refreshLocked();
    return m_saved;
}

UserDefaults::FileStamp UserDefaults::stampOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return {};
    return {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

UserDefaults::FileStamp UserDefaults::currentStamp() const {
    struct stat info {};
    if (::stat(QFile::encodeName(m_path).constData(), &info) != 0)
        return {};
    return {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool UserDefaults::isRecent(const FileStamp& stamp) {
    // Two seconds cover the coarsest common time stamps (FAT, some network file systems).
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return stamp.exists && now.tv_sec - stamp.modified.tv_sec <= 2;
}

void UserDefaults::refreshLocked() {
    if (m_stamp && !m_recent && *m_stamp == currentStamp())
        return;
    loadLocked();
}

void UserDefaults::loadLocked() {
    m_recent = false;
    // Opened without blocking and read only when it is a plain file: a FIFO or a device in its place
    // must not hold up the thread that asks.
    const int fd =
        ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // A missing file is simply an empty store; an unreadable one is left alone and retried.
        const bool missing = fd < 0 && errno == ENOENT;
        if (fd >= 0)
            ::close(fd);
        m_values = {};
        m_stamp = missing ? std::optional<FileStamp>(FileStamp{}) : std::nullopt;
        return;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        m_values = {};
        m_stamp = std::nullopt;
        return;
    }
    // The stamp is taken from the open file, so a replacement racing with this read is seen next time.
    const FileStamp stamp = stampOf(file.handle());
    const QByteArray bytes = file.readAll();
    file.close();

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        setAsideLocked(QStringLiteral("%1 at offset %2").arg(error.errorString()).arg(error.offset), stamp);
        return;
    }
    if (!document.isObject()) {
        setAsideLocked(QStringLiteral("not a JSON object"), stamp);
        return;
    }
    m_values = document.object();
    m_stamp = stamp;
    m_recent = isRecent(stamp);
    m_saved = true;
}

void UserDefaults::setAsideLocked(const QString& reason, const FileStamp& stamp) {
    // Another process may have saved a good file meanwhile; that one must not be moved aside.
    if (!(currentStamp() == stamp)) {
        loadLocked();
        return;
    }
    const QString base = m_path + QStringLiteral(".corrupt-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // Numbered past every copy of the same second, so a name freed by pruning is never reused and
    // the names keep the order in which the copies were made.
    int number = 0;
    const QString baseName = QFileInfo(base).fileName();
    for (const QString& name :
         QFileInfo(base).dir().entryList({baseName + QLatin1Char('*')}, QDir::Files | QDir::Hidden))
        number =
            std::max(number, name == baseName ? 1 : setAsideOrder(name.mid(baseName.size() - 15)).second);
    const QString aside = number == 0 ? base : base + u'-' + QString::number(number + 1);
    m_values = {};
    const auto pruned = qScopeGuard([this] { pruneSetAsideLocked(); });
    if (QFile::rename(m_path, aside)) {
        m_stamp = currentStamp();
        Log::line(
            QStringLiteral("User defaults file %1 is damaged (%2); starting empty, the file is kept as %3")
                .arg(m_path, reason, aside));
    } else if (QFile::copy(m_path, aside)) {
        // It will be replaced by the next save, but its content is kept.
        m_stamp = stamp;
        Log::line(
            QStringLiteral("User defaults file %1 is damaged (%2); starting empty, a copy is kept as %3")
                .arg(m_path, reason, aside));
    } else {
        // Remember the damaged file so it is reported once, not on every read.
        m_stamp = stamp;
        Log::line(QStringLiteral("User defaults file %1 is damaged (%2); starting empty, and it could not be "
                                 "kept aside")
                      .arg(m_path, reason));
    }
}

void UserDefaults::pruneSetAsideLocked() const {
    // Damaged files are kept for someone to look at, but a file damaged over and over (a broken
    // writer, a full disk) must not fill the folder: the newest few are enough.
    const QFileInfo info(m_path);
    const QString prefix = info.fileName() + QStringLiteral(".corrupt-");
    QStringList copies = info.dir().entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
    std::sort(copies.begin(), copies.end(), [&prefix](const QString& a, const QString& b) {
        return setAsideOrder(a.mid(prefix.size())) < setAsideOrder(b.mid(prefix.size()));
    });
    for (qsizetype i = 0; i + keptSetAsideCopies < copies.size(); ++i)
        QFile::remove(info.dir().filePath(copies[i]));
}

bool UserDefaults::storeLocked(const QString& key, const std::optional<QJsonValue>& value) {
    const auto isStored = [&] {
        refreshLocked();
        const bool present = m_values.contains(key);
        return m_saved && (value ? present && m_values.value(key) == *value : !present);
    };
    // Storing what is already there costs a read, not a save: callers publish unchanged values often.
    if (isStored())
        return true;

    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // Read-modify-write under a lock shared with other processes, so two writers never drop each
    // other's keys. A lock that cannot be had (read-only folder, stuck owner) does not stop the save.
    QLockFile fileLock(m_path + QStringLiteral(".lock"));
    fileLock.tryLock(writeLockWaitMs);
    if (isStored())
        return true;

    if (value)
        m_values.insert(key, *value);
    else
        m_values.remove(key);

    QSaveFile file(m_path);
    m_saved = file.open(QIODevice::WriteOnly) &&
              file.write(QJsonDocument(m_values).toJson(QJsonDocument::Indented)) >= 0 && file.commit();
    if (m_saved) {
        m_stamp = currentStamp();
        m_recent = isRecent(*m_stamp);
    } else {
        // The unsaved value stays in memory until another process changes the file.
        m_recent = false;
        Log::line(QStringLiteral("User defaults: cannot save %1: %2").arg(m_path, file.errorString()));
    }
    return m_saved;
}
