#pragma once

#include <QJsonValue>
#include <QVariant>

#include <optional>

// How user defaults keep their types in JSON: strings, booleans and numbers as themselves, arrays and
// dictionaries as JSON arrays and objects, and byte data and dates, which JSON lacks, as objects with
// one tagged member ("$data" in base64, "$date" in ISO 8601 UTC). A dictionary that happens to look
// like a tag is wrapped in "$dict".
class UserDefaultsCodec {
public:
    UserDefaultsCodec() = delete;

    // Nothing for a value that cannot be stored: another type, a non-finite number, an invalid date,
    // an unsigned integer beyond the signed range, or a container holding any of those.
    static std::optional<QJsonValue> encode(const QVariant& value);

    // The value with its stored type (QString, bool, qlonglong or double, QByteArray, QDateTime in
    // local time, QVariantList, QVariantMap); nothing for null, undefined or a damaged tag. Members
    // of a container that do not decode are left out.
    static std::optional<QVariant> decode(const QJsonValue& value);
};
