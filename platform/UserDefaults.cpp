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
#include <QStandardPaths>

#include <map>
#include <memory>
#include <sys/stat.h>

namespace {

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
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        // A missing file is simply an empty store; an unreadable one is left alone and retried.
        m_values = {};
        m_stamp = file.exists() ? std::nullopt : std::optional<FileStamp>(FileStamp{});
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
    QString aside = base;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = base + u'-' + QString::number(n);

    m_values = {};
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
