/*
 * Publishes and reads the TodayItem list through the group suite's user defaults. Each item is
 * stored as its JSON text, and all of them go in one array under kItemsKey.
 */
#include "shared/TodayData.h"

#include "platform/UserDefaults.h"
#include "shared/Deployment.h"

UserDefaults* TodayData::getUd() {
    return UserDefaults::suite(Deployment::groupSuite);
}

void TodayData::setItems(const QList<TodayItem>& items) {
    QVariantList texts;
    texts.reserve(items.size());
    for (const TodayItem& item : items)
        texts.append(item.toJSON());
    // Items are serialised before the suite is opened, so when it cannot be opened that work is
    // dropped and nothing is written.
    UserDefaults* defaults = getUd();
    if (!defaults)
        return;
    defaults->set(kItemsKey, texts);
    defaults->synchronize();
}

QList<TodayItem> TodayData::getItems() {
    UserDefaults* defaults = getUd();
    if (!defaults)
        return {};
    const auto texts = defaults->array(kItemsKey);
    if (!texts)
        return {};
    QList<TodayItem> items;
    for (const QVariant& text : *texts) {
        // A single non-string element discards the whole list; it is not skipped.
        if (text.typeId() != QMetaType::QString)
            return {};
        items.append(TodayItem::fromJSON(text.toString()));
    }
    return items;
}
