/*
 * Converts replies and progress lines to and from compact JSON. fromJson takes only an object with
 * a string "output" and a whole-number "exitCode" from 0 to 255. progressFromJson takes only an
 * object with a string "progress" and no "output", so a reply frame is never read as progress.
 */
#include "platform/instance/InstanceReply.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

QByteArray InstanceReply::toJson() const {
    const QJsonObject object{{QStringLiteral("output"), output}, {QStringLiteral("exitCode"), exitCode}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray InstanceReply::progressJson(const QString& line) {
    return QJsonDocument(QJsonObject{{QStringLiteral("progress"), line}}).toJson(QJsonDocument::Compact);
}

std::optional<QString> InstanceReply::progressFromJson(const QByteArray& payload) {
    const QJsonDocument document = QJsonDocument::fromJson(payload);
    const QJsonValue line = document.object().value(QStringLiteral("progress"));
    // For a document that is not an object, object() is empty, so the missing "progress" already
    // fails the string test.
    if (!document.isObject() || !line.isString() || document.object().contains(QStringLiteral("output")))
        return std::nullopt;
    return line.toString();
}

std::optional<InstanceReply> InstanceReply::fromJson(const QByteArray& payload) {
    const QJsonDocument document = QJsonDocument::fromJson(payload);
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue output = document.object().value(QStringLiteral("output"));
    const QJsonValue exitCode = document.object().value(QStringLiteral("exitCode"));
    if (!output.isString() || !exitCode.isDouble())
        return std::nullopt;
    // JSON numbers arrive as doubles: 3.0 passes, 3.5 fails the truncation test, and -1 or 256
    // fail the range.
    const double code = exitCode.toDouble();
    if (code != std::trunc(code) || code < 0 || code > 255)
        return std::nullopt;
    return InstanceReply{output.toString(), int(code)};
}
