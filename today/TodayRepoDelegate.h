#pragma once

#include "shared/TodayItem.h"

// Told when a row of the list is clicked. Rows hold their delegate weakly, so an implementer must also
// be a QObject.
class TodayRepoDelegate {
public:
    virtual void didTapItem(const TodayItem& item) = 0;

protected:
    ~TodayRepoDelegate() = default;
};
