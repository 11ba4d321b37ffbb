/*
 * Parses desktop entry files and turns their Exec line into a program and its arguments. fromText
 * keeps the first value of each key inside the [Desktop Entry] group, undoing string escapes as it
 * stores them. command splits Exec by its quoting rules with splitExec, then expands field codes:
 * whole-argument codes such as %F and %i there, and codes inside an argument in expandInline.
 * findById searches the folders from applicationDirectories, first mapping dashes in the id to
 * subfolders, then by bare file name anywhere below.
 */
#include "platform/desktop/DesktopEntry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

namespace {

// A trailing lone backslash is copied as it is; an unknown escape keeps both characters, so \"
// stays \" for splitExec to read inside quotes.
QString unescape(QStringView raw) {
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != u'\\' || i + 1 == raw.size()) {
            out += raw[i];
            continue;
        }
        switch (raw[i + 1].unicode()) {
        case 's':
            out += u' ';
            break;
        case 'n':
            out += u'\n';
            break;
        case 't':
            out += u'\t';
            break;
        case 'r':
            out += u'\r';
            break;
        case '\\':
            out += u'\\';
            break;
        default:
            // Not a string escape: left for the Exec quoting rules to read.
            out += raw[i];
            out += raw[i + 1];
        }
        // Steps over the character after the backslash, which the switch has already written.
        ++i;
    }
    return out;
}

// Splits Exec into arguments. Inside double quotes a backslash escapes " ` $ and itself; quoting is
// undone before field codes are looked at.
std::optional<QStringList> splitExec(const QString& exec, QString* error) {
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            // Inside quotes "a\"b" yields a"b; a backslash before any other character is kept as
            // it is.
            if (c == u'\\' && i + 1 < exec.size() && QStringView(u"\"`$\\").contains(exec[i + 1]))
                current += exec[++i];
            else if (c == u'"')
                quoted = false;
            else
                current += c;
        } else if (c == u' ' || c == u'\t' || c == u'\n') {
            // Runs of whitespace give no empty arguments, but "" does give one, because the
            // opening quote has already set inArgument.
            if (inArgument)
                arguments << current;
            current.clear();
            inArgument = false;
        } else {
            inArgument = true;
            // A quote may open in the middle of an argument: ab"c d" gives the single argument abc
            // d.
            if (c == u'"')
                quoted = true;
            else
                current += c;
        }
    }
    // An Exec that ends inside quotes is rejected as a whole instead of being guessed at.
    if (quoted) {
        if (error)
            *error = QStringLiteral("unterminated quote in Exec");
        return std::nullopt;
    }
    if (inArgument)
        arguments << current;
    return arguments;
}

struct ExecContext {
    QString file;
    QString name;
    QString icon;
    QString entryPath;
};

// Codes that stand for the file list and are replaced by nothing or by whole arguments when alone.
bool isStandaloneCode(QStringView argument) {
    // "%F" or "%i" alone is standalone; "%F.txt" is not and goes through expandInline.
    return argument.size() == 2 && argument[0] == u'%' && QStringView(u"fFuUdDnNvmi").contains(argument[1]);
}

std::optional<QString> expandInline(const QString& argument, const ExecContext& context, QString* error) {
    QString out;
    for (qsizetype i = 0; i < argument.size(); ++i) {
        if (argument[i] != u'%') {
            out += argument[i];
            continue;
        }
        // A % at the very end gives a null code, which falls to the default branch and fails as an
        // unknown code.
        const QChar code = i + 1 < argument.size() ? argument[++i] : QChar();
        switch (code.unicode()) {
        case '%':
            out += u'%';
            break;
        case 'f':
        case 'F':
        case 'u':
        case 'U':
            // Local files may be given as paths for URL codes too; every program takes a path.
            out += context.file;
            break;
        case 'c':
            out += context.name;
            break;
        case 'k':
            out += context.entryPath;
            break;
        case 'i':
        case 'd':
        case 'D':
        case 'n':
        case 'N':
        case 'v':
        case 'm':
            break; // deprecated, or meaningful only as a whole argument: dropped
        default:
            // Any other letter fails the whole command, with the code in the message.
            if (error)
                *error = QStringLiteral("unknown field code %%1 in Exec").arg(code);
            return std::nullopt;
        }
    }
    return out;
}

// Each dash whose left part names an existing subfolder is tried in turn, recursively: for
// a-b-c.desktop it checks a-b-c.desktop, then a/b-c.desktop (and inside a, b/c.desktop), then
// a-b/c.desktop.
QString findIdBelow(const QString& directory, const QString& id) {
    QString direct = directory + u'/' + id;
    if (QFileInfo(direct).isFile())
        return direct;
    // "vendor-client.desktop" may live at vendor/client.desktop.
    for (qsizetype dash = id.indexOf(u'-'); dash > 0; dash = id.indexOf(u'-', dash + 1)) {
        const QString sub = directory + u'/' + id.left(dash);
        if (QFileInfo(sub).isDir()) {
            QString found = findIdBelow(sub, id.mid(dash + 1));
            if (!found.isEmpty())
                return found;
        }
    }
    return {};
}

} // namespace

std::optional<DesktopEntry> DesktopEntry::load(const QString& filePath) {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return fromText(file.readAll(), QFileInfo(filePath).absoluteFilePath());
}

std::optional<DesktopEntry> DesktopEntry::fromText(const QByteArray& text, const QString& filePath) {
    DesktopEntry entry;
    entry.m_path = filePath;
    bool inGroup = false;
    bool sawGroup = false;
    // Lines are split on '\n' alone; a '\r' left by CRLF endings is removed by trimmed.
    for (const QByteArray& rawLine : text.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            // Any other group header ends the group, so keys under e.g. [Desktop Action new] are
            // ignored.
            inGroup = line == QStringLiteral("[Desktop Entry]");
            sawGroup = sawGroup || inGroup;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // Lines without '=' or with an empty key (starting with '=') are skipped.
        if (!inGroup || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        // The first occurrence of a key wins, as with most readers.
        if (!entry.m_values.contains(key))
            entry.m_values.insert(key, unescape(QStringView(line).mid(equals + 1).trimmed()));
    }
    // A file with keys but no [Desktop Entry] header is not an entry at all.
    if (!sawGroup)
        return std::nullopt;
    return entry;
}

QStringList DesktopEntry::applicationDirectories() {
    QStringList roots;
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // An unset or relative XDG_DATA_HOME falls back to ~/.local/share; relative entries in
    // XDG_DATA_DIRS are dropped below.
    if (!QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    roots << dataHome;
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dataDirs.split(u':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(dir))
            roots << dir;
    QStringList directories;
    for (const QString& root : roots)
        directories << QDir::cleanPath(root + QStringLiteral("/applications"));
    // cleanPath has normalised each path first, so /usr/share/ and /usr/share collapse into one
    // folder.
    directories.removeDuplicates();
    return directories;
}

QString DesktopEntry::findById(const QString& id) {
    // Ids are flat file names, so one with a slash never matches.
    if (id.isEmpty() || id.contains(u'/'))
        return {};
    const QStringList directories = applicationDirectories();
    QString found;
    for (const QString& directory : directories) {
        found = findIdBelow(directory, id);
        if (!found.isEmpty())
            break;
    }
    // A file chosen in a subfolder is remembered by its bare file name.
    for (qsizetype i = 0; found.isEmpty() && i < directories.size(); ++i) {
        QDirIterator it(directories[i], {id}, QDir::Files, QDirIterator::Subdirectories);
        if (it.hasNext())
            found = it.next();
    }
    if (found.isEmpty())
        return {};
    const auto entry = load(found);
    // Only the file found first is checked for Hidden, so a hidden entry in XDG_DATA_HOME masks
    // one with the same id in XDG_DATA_DIRS.
    return entry && !entry->isHidden() ? found : QString();
}

bool DesktopEntry::isApplicationFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    return info.suffix() == QStringLiteral("desktop") || info.isExecutable();
}

QString DesktopEntry::name() const {
    const QString locale = QLocale().name(); // e.g. "de_DE"
    // For de_DE this tries Name[de_DE], then Name[de], then the plain Name.
    for (const QString& candidate : {locale, locale.section(u'_', 0, 0)}) {
        QString localized = value(QStringLiteral("Name[%1]").arg(candidate));
        if (!localized.isEmpty())
            return localized;
    }
    return value(QStringLiteral("Name"));
}

std::optional<QStringList> DesktopEntry::command(const QString& file, QString* error) const {
    const QString exec = value(QStringLiteral("Exec"));
    if (exec.trimmed().isEmpty()) {
        if (error)
            *error = QStringLiteral("no Exec line");
        return std::nullopt;
    }
    const auto arguments = splitExec(exec, error);
    if (!arguments)
        return std::nullopt;
    // The first argument must be a program, so Exec=%f is rejected here before anything is
    // expanded.
    if (arguments->isEmpty() || isStandaloneCode(arguments->first())) {
        if (error)
            *error = QStringLiteral("no program in Exec");
        return std::nullopt;
    }

    const ExecContext context{file, name(), value(QStringLiteral("Icon")), m_path};
    QStringList expanded;
    for (const QString& argument : *arguments) {
        if (!isStandaloneCode(argument)) {
            const auto inlined = expandInline(argument, context, error);
            if (!inlined)
                return std::nullopt;
            expanded << *inlined;
            continue;
        }
        const QChar code = argument[1];
        // With an empty file %f and the like are dropped instead of passing an empty argument; %i
        // becomes two arguments, or none without an Icon; every other standalone code vanishes.
        if (QStringView(u"fFuU").contains(code) && !file.isEmpty())
            expanded << file;
        else if (code == u'i' && !context.icon.isEmpty())
            expanded << QStringLiteral("--icon") << context.icon;
    }
    // Checked again after expansion, since an inline code can leave the program empty: Exec=%c
    // with no Name expands to "".
    if (expanded.isEmpty() || expanded.first().isEmpty()) {
        if (error)
            *error = QStringLiteral("no program in Exec");
        return std::nullopt;
    }
    return expanded;
}
