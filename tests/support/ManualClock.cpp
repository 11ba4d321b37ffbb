/*
 * Timers are Entry records shared by m_pending and by the Handle that singleShot returns, so
 * either side can see cancellation or firing. Destroying a Handle marks its entry cancelled;
 * advance pops entries in key order, skips cancelled ones and runs the rest, moving now() to each
 * due time.
 */
#include "support/ManualClock.h"

struct ManualClock::Entry {
    std::function<void()> callback;
    bool cancelled = false;
    bool fired = false;
};

class ManualClock::Handle final : public OneShotTimer {
public:
    Handle(std::shared_ptr<Entry> entry) : m_entry(std::move(entry)) {}
    // Dropping the callback here releases what it captured even while the entry still waits in
    // m_pending.
    ~Handle() override {
        m_entry->cancelled = true;
        m_entry->callback = nullptr;
    }
    bool isActive() const override { return !m_entry->cancelled && !m_entry->fired; }

private:
    std::shared_ptr<Entry> m_entry;
};

ManualClock::ManualClock(QDateTime start) : m_now(std::move(start)) {}

ManualClock::~ManualClock() = default;

std::unique_ptr<OneShotTimer> ManualClock::singleShot(std::chrono::milliseconds delay,
                                                      std::function<void()> callback) {
    auto entry = std::make_shared<Entry>();
    entry->callback = std::move(callback);
    // The due time counts from the current now(), so a delay of 0 fires at the next advance, even
    // advance(0).
    const qint64 due = m_now.toMSecsSinceEpoch() + delay.count();
    // The sequence breaks ties: two timers due at the same millisecond fire in creation order.
    m_pending.emplace(std::make_pair(due, m_sequence++), entry);
    return std::make_unique<Handle>(entry);
}

void ManualClock::advance(std::chrono::milliseconds by) {
    const qint64 end = m_now.toMSecsSinceEpoch() + by.count();
    while (!m_pending.empty()) {
        // begin() is read again on every pass because a callback may add timers; one due before
        // end fires in the same advance. Example: advance(100) from 0 where a timer at 50
        // schedules 30 ms fires the new one at 80.
        auto first = m_pending.begin();
        if (first->first.first > end)
            break;
        auto entry = first->second;
        const qint64 due = first->first.first;
        m_pending.erase(first);
        if (entry->cancelled)
            continue;
        // A timer due before the current now() (after setNow moved time forward, say) fires
        // without moving time back.
        if (due > m_now.toMSecsSinceEpoch())
            m_now = QDateTime::fromMSecsSinceEpoch(due).toLocalTime();
        entry->fired = true;
        // The callback is moved out before it runs, so a callback that destroys its own Handle
        // does not destroy the function while it runs.
        auto callback = std::move(entry->callback);
        callback();
    }
    m_now = QDateTime::fromMSecsSinceEpoch(end).toLocalTime();
}

int ManualClock::pendingTimers() const {
    // Cancelled entries stay in the map until an advance reaches them, so they are left out of the
    // count.
    int count = 0;
    for (const auto& [key, entry] : m_pending)
        if (!entry->cancelled)
            ++count;
    return count;
}
