#pragma once

#include "platform/SleepNotice.h"

// Sleep notices sent by the test, playing the system.
class ManualSleepNotice : public SleepNotice {
public:
    void sleep() { emit willSleep(); }
    void wake() { emit didWake(); }
};
