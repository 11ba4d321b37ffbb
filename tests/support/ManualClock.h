#pragma once

#include "platform/Clock.h"

#include <map>
#include <memory>

// Virtual time for tests: now() only moves when the test advances it, and advancing fires every due
// timer in order of due time (then of creation), with now() set to that timer's due time.
class ManualClock : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 3, 10), QTime(10, 0)));
    ~ManualClock() override;

    QDateTime now() const override { return m_now; }
    std::unique_ptr<OneShotTimer> singleShot(std::chrono::milliseconds delay,
                                             std::function<void()> callback) override;

    void advance(std::chrono::milliseconds by);
    void setNow(const QDateTime& now) { m_now = now; }
    int pendingTimers() const;

private:
    struct Entry;
    class Handle;
    QDateTime m_now;
    quint64 m_sequence = 0;
    // Keyed by (due time in ms since epoch, sequence).
    std::map<std::pair<qint64, quint64>, std::shared_ptr<Entry>> m_pending;
};
