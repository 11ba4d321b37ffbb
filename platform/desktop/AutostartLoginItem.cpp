/*
 * Manages a per-user XDG autostart entry that starts a program at login. The state is read from
 * the first existing entry across the user's config home and the system config dirs, so a user
 * file overrides a system file of the same name. Turning on writes a visible user entry. Turning
 * off either writes a Hidden user entry that masks an active or broken system entry, or deletes
 * the user entry. Each setEnabled call ends by reading the state back from disk, so callers see
 * what actually took effect.
 */
#include "platform/desktop/AutostartLoginItem.h"

#include "platform/Log.h"
#include "platform/desktop/DesktopEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

QString configHome() {
    const QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require, and
    // ~/.config is used instead.
    return QDir::isAbsolutePath(home) ? home : QDir::homePath() + QStringLiteral("/.config");
}

QStringList configDirs() {
    QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/etc/xdg");
    QStringList result;
    // Empty and relative entries are skipped; an unset variable means /etc/xdg.
    for (const QString& dir : dirs.split(u':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(dir))
            result << dir;
    return result;
}

bool programExists(const QString& program) {
    if (QDir::isAbsolutePath(program)) {
        const QFileInfo info(program);
        // An absolute path must be an executable regular file; a bare name is searched for in
        // PATH.
        return info.isFile() && info.isExecutable();
    }
    return !QStandardPaths::findExecutable(program).isEmpty();
}

} // namespace

AutostartLoginItem::AutostartLoginItem(QString identifier, QString program)
    : m_identifier(std::move(identifier)), m_program(std::move(program)) {}

QString AutostartLoginItem::runningProgram() {
    // Inside an AppImage the executable lives on a mount that is gone after logout.
    const QString image = qEnvironmentVariable("APPIMAGE");
    if (!image.isEmpty())
        return QFileInfo(image).absoluteFilePath();
    return QCoreApplication::applicationFilePath();
}

QString AutostartLoginItem::execValue(const QString& program) {
    // Two levels: the Exec quoting rules (backslash before " ` $ \ inside double quotes, %% for %), and
    // under them the string escapes every value has, which double the backslashes again.
    QString quoted;
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    // Example: a\b$c becomes a\\b\$c after the first level, and the written value is "a\\\\b\\$c".
    QString value = QStringLiteral("\"");
    for (const QChar c : quoted) {
        switch (c.unicode()) {
        case '\\':
            value += QStringLiteral("\\\\");
            break;
        case '\n':
            value += QStringLiteral("\\n");
            break;
        case '\t':
            value += QStringLiteral("\\t");
            break;
        case '\r':
            value += QStringLiteral("\\r");
            break;
        default:
            value += c;
        }
    }
    return value + u'"';
}

QString AutostartLoginItem::userEntryPath() const {
    return configHome() + QStringLiteral("/autostart/") + m_identifier + QStringLiteral(".desktop");
}

QString AutostartLoginItem::effectiveEntryPath(bool includeUser) const {
    QStringList roots = configDirs();
    if (includeUser)
        roots.prepend(configHome());
    // Earlier roots win: the user's directory comes first when it is included, then the system
    // dirs in their listed order.
    for (const QString& root : roots) {
        QString path = root + QStringLiteral("/autostart/") + m_identifier + QStringLiteral(".desktop");
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

LoginItem::State AutostartLoginItem::stateOf(const QString& path) {
    if (path.isEmpty())
        return State::absent;
    const auto entry = DesktopEntry::load(path);
    if (!entry)
        return State::broken;
    // Hidden is how most desktops switch an entry off; GNOME's startup settings use their own key.
    if (entry->isHidden() || entry->value(QStringLiteral("X-GNOME-Autostart-enabled"))
                                     .compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0)
        return State::disabled;
    // Reached only for entries that are not switched off, so a hidden entry reads as disabled
    // whatever its type.
    if (!entry->isApplication())
        return State::absent;
    const auto command = entry->command(QString());
    // Only the first word of the command is checked, so a moved or deleted program makes the entry
    // broken.
    if (!command || !programExists(command->first()))
        return State::broken;
    return State::on;
}

LoginItem::State AutostartLoginItem::state() const {
    return stateOf(effectiveEntryPath(true));
}

QByteArray AutostartLoginItem::entryText(bool hidden) const {
    QStringList lines = {
        QStringLiteral("[Desktop Entry]"),
        QStringLiteral("Type=Application"),
        QStringLiteral("Name=Trelling"),
        QStringLiteral("Comment=Reminds you of uncommitted or unpushed work in your git repositories"),
        QStringLiteral("Exec=") + execValue(m_program),
        QStringLiteral("Icon=trelling"),
        QStringLiteral("Terminal=false"),
        QStringLiteral("StartupNotify=false"),
        QStringLiteral("X-GNOME-Autostart-enabled=true"),
        // A tray icon needs the panel: these desktops wait for it when asked to.
        QStringLiteral("X-KDE-autostart-after=panel"),
        QStringLiteral("X-LXQt-Need-Tray=true"),
    };
    // Hidden=true masks a system entry of the same name while the rest of the entry stays the
    // same.
    if (hidden)
        lines << QStringLiteral("Hidden=true");
    return (lines.join(u'\n') + u'\n').toUtf8();
}

bool AutostartLoginItem::writeUserEntry(const QByteArray& text) const {
    const QString path = userEntryPath();
    // A file whose content is already identical is left untouched, so repeated calls do not
    // rewrite it.
    QFile current(path);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == text)
        return true;
    const QString directory = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(directory)) {
        Log::line(QStringLiteral("Launch at login: cannot create %1").arg(directory));
        return false;
    }
    QSaveFile file(path);
    // A short write counts as a failure; QSaveFile replaces the file only on commit.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        Log::line(QStringLiteral("Launch at login: cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

LoginItem::State AutostartLoginItem::setEnabled(bool on) {
    if (on) {
        // A path that is not valid text cannot be written into an entry; it would start something else.
        if (!QDir::isAbsolutePath(m_program) || m_program.contains(QChar::ReplacementCharacter))
            Log::line(
                QStringLiteral("Launch at login: cannot name the program %1 in an entry").arg(m_program));
        else
            writeUserEntry(entryText(false));
        // The state is read back from disk, not assumed, so a refused or failed write shows in the
        // result.
        return state();
    }
    // A system-wide entry of the same name would still start it: only a user entry can mask it.
    const State system = stateOf(effectiveEntryPath(false));
    // A disabled or absent system entry needs no mask, so removing the user entry is enough.
    if (system == State::on || system == State::broken) {
        writeUserEntry(entryText(true));
    } else if (QFileInfo::exists(userEntryPath()) && !QFile::remove(userEntryPath())) {
        Log::line(QStringLiteral("Launch at login: cannot remove %1").arg(userEntryPath()));
    }
    return state();
}
