#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The running instance's answer to a request: what the second start writes on its standard output,
// as it is, and the status it exits with. Wire form: {"output": "...", "exitCode": n}. A client that
// asked for progress may get progress frames before it: {"progress": "one line"}.
struct InstanceReply {
    QString output;
    int exitCode = 0;

    QByteArray toJson() const;
    // Nothing unless it is a JSON object with a string "output" and an integer "exitCode".
    static std::optional<InstanceReply> fromJson(const QByteArray& payload);

    static QByteArray progressJson(const QString& line);
    // The line of a progress frame; nothing for anything else.
    static std::optional<QString> progressFromJson(const QByteArray& payload);

    bool operator==(const InstanceReply&) const = default;
};
