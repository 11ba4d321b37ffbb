/*
 * Converts a TodayItem to and from a JSON object whose five members are all strings. Status and
 * age are written as decimal raw values. Encoding refuses text that UTF-8 cannot carry. Decoding
 * falls back to the whole default item for malformed input, and to per-field defaults for status
 * and age.
 */
#include "shared/TodayItem.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString kTitle = QStringLiteral("title");
const QString kDescription = QStringLiteral("description");
const QString kPath = QStringLiteral("path");
const QString kStatus = QStringLiteral("status");
const QString kAge = QStringLiteral("age");

// True when the text has an unpaired surrogate, which UTF-8 cannot carry without loss.
bool hasLoneSurrogate(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            return true;
    }
    return false;
}

// A missing or non-string member reads as "0", and digits that do not parse also give 0. For
// example, "12" gives 12 and "x" gives 0.
int rawMember(const QJsonObject& object, const QString& key) {
    bool ok = false;
    const int value = object.value(key).toString(QStringLiteral("0")).toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

QString TodayItem::toJSON() const {
    // The empty result marks failure; fromJSON would turn it into the default item.
    if (hasLoneSurrogate(title) || hasLoneSurrogate(description) || hasLoneSurrogate(path))
        return QString();
    QJsonObject object;
    object.insert(kTitle, title);
    object.insert(kDescription, description);
    object.insert(kPath, path);
    object.insert(kStatus, QString::number(rawValue(status)));
    object.insert(kAge, QString::number(rawValue(age)));
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

TodayItem TodayItem::fromJSON(const QString& json) {
    TodayItem item;
    // Such input would be altered by toUtf8 below, so it yields the default item instead.
    if (hasLoneSurrogate(json))
        return item;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return item;
    const QJsonObject object = document.object();
    // Any non-string member, including one the reader does not use, rejects the whole object.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!it.value().isString())
            return item;

    item.title = object.value(kTitle).toString();
    item.path = object.value(kPath).toString();
    item.description = object.value(kDescription).toString();
    // Age and status fall back separately when their raw value maps to no enumerator.
    item.age = fromRawValue<RepositoryAge>(rawMember(object, kAge)).value_or(RepositoryAge::fresh);
    item.status = fromRawValue<RepositoryStatus>(rawMember(object, kStatus)).value_or(RepositoryStatus::ok);
    return item;
}
