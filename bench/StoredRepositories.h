#pragma once

#include <QStringList>

// Writes one record per directory (named after its folder, with its bookmark) into the store of the
// current data home, as if each had been added by hand.
void storeRepositories(const QStringList& paths);
