#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// What a second start of the program asks of the running instance. Its wire form is a JSON object
// {"command": "url"|"add"|"remove"|"status"|"popup-menu", "arguments": [...], "json": bool, "cwd": "..."},
// for a panel's status line "format": "waybar"|"line" and "follow": bool, for --add "discover": bool,
// and from a client that shows progress "progress": bool.
struct InstanceRequest {
    enum class Command { url, add, remove, status, popupMenu };

    static constexpr int maxArguments = 1000;

    Command command = Command::url;
    // The URL as given, the directories to add, or the names to remove.
    QStringList arguments;
    // --status --json
    bool json = false;
    // --add --discover: add the working trees found below each directory.
    bool discover = false;
    // The client shows progress lines: the instance may send them before its reply. Only a client
    // that asks gets them, so an older client never reads one as its reply.
    bool progress = false;
    // --status --format: "waybar" or "line"; empty for the listing.
    QString format;
    // --follow: the connection stays open and the instance writes a reply on each change.
    bool follow = false;
    // The client's working directory, absolute; relative directories to add are resolved against it.
    QString cwd;

    QByteArray toJson() const;

    // Checks the whole message: UTF-8, a JSON object, every member of its type, a known command with
    // the arguments it takes. Unknown members are ignored. The directories of "add" come back
    // absolute and clean. On refusal: nothing, and `why` (when given) says why in a few words, with
    // anything quoted from the message escaped so it stays on one line.
    static std::optional<InstanceRequest> fromJson(const QByteArray& payload, QString* why = nullptr);

    static QString commandName(Command command);

    bool operator==(const InstanceRequest&) const = default;
};
