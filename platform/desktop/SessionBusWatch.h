#pragma once

#include <QObject>
#include <QTimer>

// Tells when the session bus this process was started on goes away, as it does when the user logs
// out: a tray program of that session has nobody left to show itself to. A process that had no
// session bus at start is never told anything.
class SessionBusWatch : public QObject {
    Q_OBJECT
public:
    explicit SessionBusWatch(QObject* parent = nullptr);

    // Whether there was a bus to watch.
    bool watching() const { return m_timer.isActive(); }

signals:
    // Once, when the bus connection is lost.
    void gone();

private:
    void poll();

    QTimer m_timer;
};
