#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVariant>

#include <ctime>
#include <mutex>
#include <optional>
#include <sys/types.h>

// Typed settings kept as one JSON file that several processes share. Values keep their types across
// a save: strings, booleans, integers, doubles, byte data, dates, and arrays and dictionaries of them.
// Every change is written at once and atomically; a change another process wrote is picked up by the
// next read. A missing file is an empty store; a damaged one is moved aside, reported once on standard
// output, and the store starts empty. Safe to use from any thread.
class UserDefaults {
public:
    // $XDG_CONFIG_HOME/Trelling/defaults.json: the file of the user's standard store, which main
    // opens once and hands down.
    static QString standardPath();
    // $XDG_CONFIG_HOME/Trelling/<name>.json, shared with the other program; nullptr when the name cannot
    // be a file of its own (empty, a path, or the standard store's name).
    static UserDefaults* suite(const QString& name);

    // A store on an explicit file; suite() hands out shared ones.
    explicit UserDefaults(QString filePath);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    QString filePath() const { return m_path; }

    // The value under the key with its stored type (QString, bool, qlonglong, double, QByteArray,
    // QDateTime, QVariantList, QVariantMap), or nothing when absent. Integral doubles come back as
    // integers, as JSON does not tell 3.0 from 3.
    std::optional<QVariant> object(const QString& key);
    // A string value; numbers are given in their text form, other types count as absent.
    std::optional<QString> string(const QString& key);
    // Absent or unconvertible values read as false / 0.
    bool boolean(const QString& key);
    qint64 integer(const QString& key);
    double number(const QString& key);
    std::optional<QByteArray> data(const QString& key);
    std::optional<QVariantList> array(const QString& key);

    // Stores the value, or removes the key for an invalid QVariant. Writing a value equal to the stored
    // one touches nothing. False (and a line on standard output) when the type cannot be stored or the
    // file cannot be written; the value is kept in memory either way.
    bool set(const QString& key, const QVariant& value);
    bool remove(const QString& key);
    // Every change is already on disk when set() returns; this picks up other processes' changes now
    // and answers whether the store is saved.
    bool synchronize();

private:
    // What the file looked like when it was last read or written; atomic replacement gives a new inode.
    struct FileStamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const FileStamp& other) const;
    };

    static FileStamp stampOf(int fd);
    static bool isRecent(const FileStamp& stamp);
    FileStamp currentStamp() const;
    void refreshLocked();
    void loadLocked();
    void setAsideLocked(const QString& reason, const FileStamp& stamp);
    bool storeLocked(const QString& key, const std::optional<QJsonValue>& value);

    const QString m_path;
    std::mutex m_mutex;
    QJsonObject m_values;
    std::optional<FileStamp> m_stamp;
    // Written so recently that a rewrite within the file system's time granularity, onto a reused
    // inode with the same size, would leave the stamp unchanged: such a file is read again.
    bool m_recent = false;
    bool m_saved = true;
};
