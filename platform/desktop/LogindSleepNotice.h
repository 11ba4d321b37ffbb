#pragma once

#include "platform/SleepNotice.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>

class QDBusPendingCall;
class QDBusServiceWatcher;

// Sleep notices from logind's PrepareForSleep signal. While awake it holds a "delay" inhibitor, so
// the system waits for the willSleep() receivers before it sleeps; the inhibitor is let go as soon as
// they have run, and taken again on waking. Without a bus or logind, or when logind refuses the
// inhibitor, nothing fails: there are no notices (or notices without the delay), and one line on
// standard output says why.
class LogindSleepNotice : public SleepNotice {
    Q_OBJECT
public:
    // `bus` is the system bus in production; tests give a private one.
    explicit LogindSleepNotice(const QDBusConnection& bus, QObject* parent = nullptr);
    ~LogindSleepNotice() override;

    // Whether a delay inhibitor is held right now.
    bool holdsInhibitor() const { return m_inhibitor.isValid(); }

public slots:
    // logind's signal; the bus only delivers to public slots.
    void onPrepareForSleep(bool start);

signals:
    // An Inhibit call has been answered (with a descriptor or an error), or could not be made.
    void inhibitFinished();

private:
    void takeInhibitor();
    void finishInhibit(const QDBusPendingCall& call);
    void releaseInhibitor();
    void reportOnce(const QString& text);

    QDBusConnection m_bus;
    QDBusServiceWatcher* m_watcher;
    QDBusUnixFileDescriptor m_inhibitor;
    bool m_inhibitPending = false;
    // Between PrepareForSleep(true) and (false): an inhibitor that arrives now is let go at once.
    bool m_sleeping = false;
    bool m_reported = false;
};
