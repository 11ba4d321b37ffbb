#pragma once

#include "shared/TodayItem.h"

#include <QList>

class UserDefaults;

// The one-way exchange between the application and the widget: the application publishes the
// repositories that need attention into the settings suite both share; the widget reads them.
class TodayData {
public:
    static inline const QString kItemsKey = QStringLiteral("todayItems");

    // The shared suite; nothing when it cannot be opened.
    static UserDefaults* getUd();
    // Replaces the published list (an array of JSON strings, one per item).
    static void setItems(const QList<TodayItem>& items);
    // The published list; empty when there is none, or when any element is not a string.
    static QList<TodayItem> getItems();
};
