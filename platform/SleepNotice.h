#pragma once

#include <QObject>

// Tells when the machine is about to sleep and when it has woken up. Signals are emitted on the main
// thread. willSleep() receivers run before the machine goes to sleep, as long as they finish promptly
// (the system gives them a few seconds at most).
class SleepNotice : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void willSleep();
    void didWake();
};
