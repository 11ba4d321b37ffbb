#pragma once

#include "platform/SleepNotice.h"

// Sleep notices sent by the test: put one in with SleepNotice::setSystem() and play the system.
class ManualSleepNotice : public SleepNotice {
public:
    void sleep() { emit willSleep(); }
    void wake() { emit didWake(); }
};
