#pragma once

#include "app/db/ObjectContext.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

struct sqlite3;

// The store stack: opens $XDG_DATA_HOME/Trelling/Trelling.sqlite once, at construction, and keeps it
// open for the life of the object (the life of the process). A store that cannot be opened, or that
// was written with another model, ends the program with a message on standard error, after the
// failure handler has had the message to pass on. Main thread only, like its context.
class DataController : public QObject {
    Q_OBJECT
public:
    // The version of the schema below. A store of an earlier version is brought to it, keeping
    // every record; one of a later version is refused.
    static constexpr int modelVersion = 2;

    // Called with the message of a failure just before the program ends (main thread): the place to
    // let the user know why. It must return, and soon.
    using FailureHandler = std::function<void(const QString& message)>;

    // Returns only with a usable context; otherwise the program has ended.
    explicit DataController(FailureHandler onFailure = {}, QObject* parent = nullptr);
    ~DataController() override;

    ObjectContext* moc() const { return m_moc.get(); }
    // The file this store was opened from.
    const QString& location() const { return m_location; }

    // Where the store lives: "Trelling.sqlite" in the program's own data directory.
    static QString storeLocation();

    // Writes `message` (one line, or a line and the lines that say what it is about) on standard error and
    // ends the process with a failure status at once, without unwinding or running destructors: a broken
    // store must not be touched any more.
    [[noreturn]] static void fatal(const QString& message);
    // Hands `message` to the failure handler, then ends the process as fatal() does.
    [[noreturn]] void fail(const QString& message) const;

private:
    struct ConnectionCloser {
        void operator()(sqlite3* connection) const;
    };

    [[noreturn]] void refuse(const QString& reason) const;
    void applyModel();

    FailureHandler m_onFailure;
    mutable bool m_failing = false;
    QString m_location;
    std::unique_ptr<sqlite3, ConnectionCloser> m_connection;
    std::unique_ptr<ObjectContext> m_moc;
};
