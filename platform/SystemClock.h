#pragma once

#include "platform/Clock.h"

// Wall-clock time and QTimer-backed timers on the thread's event loop.
class SystemClock : public Clock {
public:
    QDateTime now() const override;
    std::unique_ptr<OneShotTimer> singleShot(std::chrono::milliseconds delay,
                                             std::function<void()> callback) override;
};
