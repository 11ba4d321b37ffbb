/*
 * Writes a second start's request as compact JSON and checks an incoming one. fromJson checks in a
 * fixed order: UTF-8, JSON object, command, arguments, the boolean flags, cwd, format, then what
 * each command takes. The first failure returns nothing and, through refuse(), a short reason.
 * toJson writes the optional members only when set, and commandNames is the single table both
 * directions search.
 */
#include "platform/instance/InstanceRequest.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <utility>

namespace {

// commandName() and fromJson() both search this table, so a command without an entry writes as an
// empty name and can never be parsed.
constexpr std::array<std::pair<InstanceRequest::Command, const char*>, 5> commandNames{{
    {InstanceRequest::Command::url, "url"},
    {InstanceRequest::Command::add, "add"},
    {InstanceRequest::Command::remove, "remove"},
    {InstanceRequest::Command::status, "status"},
    {InstanceRequest::Command::popupMenu, "popup-menu"},
}};

// A string from the peer, shortened and JSON-escaped, so a log line quoting it stays one line.
QString quoted(const QString& text) {
    // A 50-character string keeps its first 40 characters and gains "...".
    constexpr qsizetype shown = 40;
    const QString cut = text.size() > shown ? text.left(shown) + QStringLiteral("...") : text;
    // Wrapping the string in a one-element array lets the JSON writer add the quotes and escape
    // control characters, so a newline comes out as \n.
    const QByteArray array = QJsonDocument(QJsonArray{cut}).toJson(QJsonDocument::Compact);
    // Dropping the first and last byte removes the array's brackets and leaves the quoted, escaped
    // string.
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// Lone surrogates (from "\ud800" escapes) and NUL make text no path or URL can carry.
bool isText(const QString& text) {
    return QStringView(text).isValidUtf16() && !text.contains(QChar(0));
}

// Lets each check refuse in one line; the reason is stored only when the caller asked for it.
std::optional<InstanceRequest> refuse(QString* why, const QString& reason) {
    if (why)
        *why = reason;
    return std::nullopt;
}

} // namespace

QString InstanceRequest::commandName(Command command) {
    for (const auto& [value, name] : commandNames)
        if (value == command)
            return QString::fromLatin1(name);
    // Empty for a value not in the table.
    return {};
}

QByteArray InstanceRequest::toJson() const {
    QJsonObject object;
    object.insert(QStringLiteral("command"), commandName(command));
    object.insert(QStringLiteral("arguments"), QJsonArray::fromStringList(arguments));
    object.insert(QStringLiteral("json"), json);
    // Only when set, so a request says no more than an older instance knows.
    if (discover)
        object.insert(QStringLiteral("discover"), true);
    if (progress)
        object.insert(QStringLiteral("progress"), true);
    object.insert(QStringLiteral("cwd"), cwd);
    // Only when given, so the requests of earlier versions read the same.
    if (!format.isEmpty())
        object.insert(QStringLiteral("format"), format);
    if (follow)
        object.insert(QStringLiteral("follow"), follow);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<InstanceRequest> InstanceRequest::fromJson(const QByteArray& payload, QString* why) {
    // Stateless, so each call decodes the whole payload on its own; hasError() then tells whether
    // any byte was not UTF-8.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder only runs when its result is taken as a QString.
    [[maybe_unused]] const QString decoded = decoder(payload);
    if (decoder.hasError())
        return refuse(why, QStringLiteral("not UTF-8"));
    QJsonParseError error;
    // UTF-8 is checked before this point, so text that is not UTF-8 is never parsed as JSON.
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return refuse(why, QStringLiteral("not a JSON object"));
    const QJsonObject object = document.object();

    InstanceRequest request;
    const QJsonValue command = object.value(QStringLiteral("command"));
    if (!command.isString())
        return refuse(why, QStringLiteral("\"command\" is missing or not a string"));
    // The match is exact and case-sensitive against the table's wire names.
    const auto known = std::find_if(commandNames.begin(), commandNames.end(), [&](const auto& entry) {
        return command.toString() == QLatin1String(entry.second);
    });
    if (known == commandNames.end())
        return refuse(why, QStringLiteral("unknown command %1").arg(quoted(command.toString())));
    request.command = known->first;

    const QJsonValue arguments = object.value(QStringLiteral("arguments"));
    if (!arguments.isUndefined()) {
        if (!arguments.isArray())
            return refuse(why, QStringLiteral("\"arguments\" is not an array of strings"));
        const QJsonArray array = arguments.toArray();
        // The count is checked before any element is read, so an oversized array is refused
        // without walking it.
        if (array.size() > maxArguments)
            return refuse(why, QStringLiteral("more than %1 arguments").arg(maxArguments));
        for (const auto& argument : array) {
            if (!argument.isString())
                return refuse(why, QStringLiteral("\"arguments\" is not an array of strings"));
            if (!isText(argument.toString()))
                return refuse(why, QStringLiteral("an argument is not valid text"));
            request.arguments << argument.toString();
        }
    }

    // A missing member gives false through toBool(); a present one must be a boolean or the whole
    // request is refused.
    for (const auto& [name, flag] :
         {std::pair{"json", &request.json}, std::pair{"discover", &request.discover},
          std::pair{"progress", &request.progress}, std::pair{"follow", &request.follow}}) {
        const QJsonValue value = object.value(QLatin1String(name));
        if (!value.isUndefined() && !value.isBool())
            return refuse(why, QStringLiteral("\"%1\" is not a boolean").arg(QLatin1String(name)));
        *flag = value.toBool();
    }
    // Only "add" may carry "discover"; the flag is refused elsewhere instead of ignored.
    if (request.discover && request.command != Command::add)
        return refuse(why, QStringLiteral("\"discover\" goes with \"add\""));

    const QJsonValue cwd = object.value(QStringLiteral("cwd"));
    if (!cwd.isUndefined() && !cwd.isString())
        return refuse(why, QStringLiteral("\"cwd\" is not a string"));
    request.cwd = cwd.toString();
    // An absent or empty cwd is allowed; any other cwd must be valid text and absolute.
    if (!isText(request.cwd) || (!request.cwd.isEmpty() && !QDir::isAbsolutePath(request.cwd)))
        return refuse(why, QStringLiteral("\"cwd\" is not an absolute path"));

    const QJsonValue format = object.value(QStringLiteral("format"));
    if (!format.isUndefined() && !format.isString())
        return refuse(why, QStringLiteral("\"format\" is not a string"));
    request.format = format.toString();
    // "format" is allowed only with "status", and only as "waybar" or "line".
    if (!request.format.isEmpty() &&
        (request.command != Command::status ||
         (request.format != QLatin1String("waybar") && request.format != QLatin1String("line"))))
        return refuse(why, QStringLiteral("unknown format %1").arg(quoted(request.format)));
    // Since a format implies "status", "follow" is accepted only for a status line.
    if (request.follow && request.format.isEmpty())
        return refuse(why, QStringLiteral("\"follow\" goes with \"format\""));

    switch (request.command) {
    case Command::url:
        // "url" takes exactly one argument, and it must not be empty.
        if (request.arguments.size() != 1 || request.arguments.front().isEmpty())
            return refuse(why, QStringLiteral("\"url\" takes one URL"));
        break;
    case Command::add:
        if (request.arguments.isEmpty())
            return refuse(why, QStringLiteral("\"add\" takes at least one directory"));
        // Directories are rewritten in place. With cwd "/home/u", "src/../lib" becomes
        // "/home/u/lib"; an absolute directory ignores cwd and is only cleaned, which is why an
        // empty cwd is fine for it.
        for (QString& directory : request.arguments) {
            if (directory.isEmpty())
                return refuse(why, QStringLiteral("\"add\" takes no empty directory"));
            if (QDir::isRelativePath(directory) && request.cwd.isEmpty())
                return refuse(why,
                              QStringLiteral("relative directory %1 without \"cwd\"").arg(quoted(directory)));
            directory = QDir::cleanPath(QDir(request.cwd).absoluteFilePath(directory));
        }
        break;
    case Command::remove:
        // Names to remove are only required to be present; they are not checked further here.
        if (request.arguments.isEmpty())
            return refuse(why, QStringLiteral("\"remove\" takes at least one name"));
        break;
    case Command::status:
    case Command::popupMenu:
        // These two commands take no arguments, and the refusal names the command through the
        // table.
        if (!request.arguments.isEmpty())
            return refuse(why, QStringLiteral("\"%1\" takes no arguments").arg(commandName(request.command)));
        break;
    }
    return request;
}
