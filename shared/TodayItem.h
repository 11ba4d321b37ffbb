#pragma once

#include "shared/RepositoryAge.h"
#include "shared/RepositoryStatus.h"

#include <QString>

// One repository as the widget sees it. Its text form is a JSON object of five string members,
// status and age as their raw values in decimal digits, so both programs agree whatever JSON
// library reads it.
struct TodayItem {
    QString title;
    QString description;
    // The directory as an absolute file URL; empty when the repository has none.
    QString path;
    RepositoryAge age = RepositoryAge::fresh;
    RepositoryStatus status = RepositoryStatus::ok;

    // Pretty-printed JSON text; empty when it cannot be produced.
    QString toJSON() const;

    // Never fails: anything missing, malformed or of the wrong type gives the defaults (empty
    // strings, ok, fresh), field by field for status and age, as a whole for anything else.
    static TodayItem fromJSON(const QString& json);

    bool operator==(const TodayItem&) const = default;
};
