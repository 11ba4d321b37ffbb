#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The running instance's answer to a request: what the second start writes on its standard output,
// as it is, and the status it exits with. Wire form: {"output": "...", "exitCode": n}.
struct InstanceReply {
    QString output;
    int exitCode = 0;

    QByteArray toJson() const;
    // Nothing unless it is a JSON object with a string "output" and an integer "exitCode".
    static std::optional<InstanceReply> fromJson(const QByteArray& payload);

    bool operator==(const InstanceReply&) const = default;
};
