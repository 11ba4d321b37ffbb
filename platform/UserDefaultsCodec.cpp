/*
 * Converts settings values between QVariant and QJsonValue so that their types survive a round
 * trip through a JSON file. encodeValue and decodeValue each recurse through lists and maps, and
 * encodeMap and decodeTagged handle the dictionary wrapper and the tagged forms. Encoding is
 * all-or-nothing: one value that cannot be stored, anywhere in a container, makes the whole value
 * unstorable. Decoding is lenient: a member that does not decode is dropped from its container,
 * and the rest of the value still decodes.
 */
#include "platform/UserDefaultsCodec.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace {

// JSON has no byte strings, dates or way to tell a dictionary from them, so those are objects with one
// tagged member. A dictionary that happens to look like a tag is wrapped in "$dict".
const QString dataTag = QStringLiteral("$data");
const QString dateTag = QStringLiteral("$date");
const QString dictTag = QStringLiteral("$dict");

// Declared ahead because encodeMap and encodeValue call each other for nested dictionaries.
std::optional<QJsonValue> encodeValue(const QVariant& value);

std::optional<QJsonValue> encodeMap(const QVariantMap& map) {
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const auto member = encodeValue(it.value());
        if (!member)
            return std::nullopt;
        object.insert(it.key(), *member);
    }
    // Any lone key starting with '$' is wrapped, not just the three tags: {"$date": "x"} becomes
    // {"$dict": {"$date": "x"}}, so decoding cannot mistake it for a date.
    if (object.size() == 1 && object.begin().key().startsWith(u'$'))
        return QJsonObject{{dictTag, object}};
    return object;
}

std::optional<QJsonValue> encodeValue(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QString:
        return QJsonValue(value.toString());
    case QMetaType::Bool:
        return QJsonValue(value.toBool());
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return QJsonValue(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // A qint64 cannot hold values above the signed maximum, so 2^63 is refused instead of
        // being wrapped to a negative number.
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return QJsonValue(value.toLongLong());
    case QMetaType::Float:
    case QMetaType::Double:
        // JSON has no form for NaN or the infinities; Float is widened to double before the check.
        if (!std::isfinite(value.toDouble()))
            return std::nullopt;
        return QJsonValue(value.toDouble());
    case QMetaType::QByteArray:
        return QJsonObject{{dataTag, QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        if (!date.isValid())
            return std::nullopt;
        // Converted to UTC with milliseconds, so the stored text does not depend on the writer's
        // time zone.
        return QJsonObject{{dateTag, date.toUTC().toString(Qt::ISODateWithMs)}};
    }
    case QMetaType::QStringList:
    // A string list is stored as a plain JSON array, so it reads back as a QVariantList of
    // strings.
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant& element : value.toList()) {
            const auto encoded = encodeValue(element);
            if (!encoded)
                return std::nullopt;
            array.append(*encoded);
        }
        return array;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        return encodeMap(value.toMap());
    default:
        return std::nullopt;
    }
}

std::optional<QVariant> decodeValue(const QJsonValue& value);

// Members that decode to nothing, such as nulls or damaged tags, are left out without notice.
QVariantMap decodeMap(const QJsonObject& object) {
    QVariantMap map;
    for (auto it = object.begin(); it != object.end(); ++it)
        if (const auto decoded = decodeValue(it.value()))
            map.insert(it.key(), *decoded);
    return map;
}

std::optional<QVariant> decodeTagged(const QString& tag, const QJsonValue& inner) {
    if (tag == dataTag && inner.isString()) {
        // Invalid base64 is rejected instead of being decoded partly, so a damaged $data tag
        // yields nothing.
        auto bytes = QByteArray::fromBase64Encoding(inner.toString().toLatin1(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
        return bytes ? std::optional<QVariant>(*bytes) : std::nullopt;
    }
    if (tag == dateTag && inner.isString()) {
        const QDateTime date = QDateTime::fromString(inner.toString(), Qt::ISODateWithMs);
        // Read back in local time; it is the same instant that was stored in UTC.
        return date.isValid() ? std::optional<QVariant>(date.toLocalTime()) : std::nullopt;
    }
    if (tag == dictTag && inner.isObject())
        return decodeMap(inner.toObject());
    // A tag whose member has the wrong JSON type, such as a numeric $date, also yields nothing.
    return std::nullopt;
}

std::optional<QVariant> decodeValue(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
    case QJsonValue::Bool:
    case QJsonValue::Double:
        return value.toVariant();
    case QJsonValue::Array: {
        QVariantList list;
        for (const auto& element : value.toArray())
            if (const auto decoded = decodeValue(element))
                list.append(*decoded);
        return list;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        // Only an object with exactly one member, named by a known tag, counts as tagged;
        // {"$date": "x", "y": 1} and {"$other": 1} decode as ordinary dictionaries.
        const bool tagged =
            object.size() == 1 && (object.begin().key() == dataTag || object.begin().key() == dateTag ||
                                   object.begin().key() == dictTag);
        if (tagged)
            return decodeTagged(object.begin().key(), object.begin().value());
        return decodeMap(object);
    }
    default:
        // Null and undefined have no QVariant form here, so they come back as nothing.
        return std::nullopt;
    }
}

} // namespace

std::optional<QJsonValue> UserDefaultsCodec::encode(const QVariant& value) {
    return encodeValue(value);
}

std::optional<QVariant> UserDefaultsCodec::decode(const QJsonValue& value) {
    return decodeValue(value);
}
