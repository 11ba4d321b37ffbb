/*
 * Opens the store, inserts one record per path, named after its last component and holding that
 * path's bookmark, then saves once.
 */
#include "StoredRepositories.h"

#include "app/db/DataController.h"
#include "app/db/RepositoryMO.h"
#include "platform/Bookmark.h"

#include <QFileInfo>

void storeRepositories(const QStringList& paths) {
    DataController store;
    for (const QString& path : paths) {
        RepositoryMO* record = store.moc()->insert();
        record->setName(QFileInfo(path).fileName());
        record->setBookmark(Bookmark::create(path).value());
    }
    store.moc()->save();
}
