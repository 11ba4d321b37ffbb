#pragma once

// A pending one-shot timer. Destroying the handle cancels it; a handle may be destroyed from inside
// its own callback.
class OneShotTimer {
public:
    virtual ~OneShotTimer() = default;
    virtual bool isActive() const = 0;
};
