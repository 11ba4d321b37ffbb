#pragma once

#include "platform/OneShotTimer.h"

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

// Every "now" and every timer of the program goes through a Clock, so tests can run hours of
// virtual time in milliseconds. Timers fire on the main thread and must be created there.
class Clock {
public:
    virtual ~Clock() = default;

    // The current moment, in local time.
    virtual QDateTime now() const = 0;

    // Runs callback once after delay, unless the returned handle is destroyed first.
    virtual std::unique_ptr<OneShotTimer> singleShot(std::chrono::milliseconds delay,
                                                     std::function<void()> callback) = 0;
};
