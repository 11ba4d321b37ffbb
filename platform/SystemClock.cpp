/*
 * Implements Clock with the current wall-clock time and with one-shot timers built on
 * heap-allocated QTimers. A handle and its timer's timeout lambda share one State record.
 * Whichever comes first, firing or the handle's destruction, marks that record, and the other side
 * then leaves the callback alone.
 */
#include "platform/SystemClock.h"

#include <QPointer>
#include <QTimer>

namespace {

// The QTimer is never deleted while it emits: a cancelled or fired timer is released with deleteLater,
// so a callback may safely drop its own handle.
class QtOneShotTimer final : public OneShotTimer {
public:
    QtOneShotTimer(std::chrono::milliseconds delay, std::function<void()> callback)
        : m_state(std::make_shared<State>()) {
        m_state->callback = std::move(callback);
        // No parent: the timer belongs to the thread that creates it, fires on that thread's event
        // loop, and is freed only through deleteLater.
        m_timer = new QTimer();
        m_timer->setSingleShot(true);
        QTimer* timer = m_timer;
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [state = m_state, timer] {
            timer->deleteLater();
            if (state->cancelled || state->fired)
                return;
            state->fired = true;
            // The callback is moved onto the stack before it runs. If it destroys its own handle,
            // the destructor clears only the emptied member, and the running function stays alive.
            auto pending = std::move(state->callback);
            pending();
        });
        m_timer->start(delay);
    }

    ~QtOneShotTimer() override {
        m_state->cancelled = true;
        m_state->callback = nullptr;
        // A timer that has fired has already scheduled its own deletion; the QPointer is null once
        // the timer is deleted.
        if (m_timer && !m_state->fired) {
            m_timer->stop();
            m_timer->deleteLater();
        }
    }

    bool isActive() const override { return !m_state->cancelled && !m_state->fired; }

private:
    struct State {
        std::function<void()> callback;
        bool cancelled = false;
        bool fired = false;
    };
    std::shared_ptr<State> m_state;
    QPointer<QTimer> m_timer;
};

} // namespace

QDateTime SystemClock::now() const {
    return QDateTime::currentDateTime();
}

std::unique_ptr<OneShotTimer> SystemClock::singleShot(std::chrono::milliseconds delay,
                                                      std::function<void()> callback) {
    return std::make_unique<QtOneShotTimer>(delay, std::move(callback));
}
