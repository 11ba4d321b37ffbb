/*
 * Walks each applications directory that DesktopEntry lists, in its order, collecting *.desktop
 * files from all subdirectories. Each file's id is its path below that directory with '/' turned
 * into '-'. The first file to claim an id shadows every later one, even when it is then filtered
 * out, so a hidden or unreadable entry still hides another directory's file of that id. Survivors
 * are sorted by name, ignoring case, and idOf derives the same id for a single path.
 */
#include "platform/desktop/InstalledApplications.h"

#include "platform/desktop/DesktopEntry.h"

#include <QCollator>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>

namespace {

// Only the exact text "true" counts; "True" or "1" read as false.
bool isTrue(const DesktopEntry& entry, const QString& key) {
    return entry.value(key) == QStringLiteral("true");
}

// An entry without TryExec passes; an absolute TryExec must be an executable file, a bare name is
// searched on PATH.
bool tryExecFound(const DesktopEntry& entry) {
    const QString program = entry.value(QStringLiteral("TryExec"));
    if (program.isEmpty())
        return true;
    if (QDir::isAbsolutePath(program))
        return QFileInfo(program).isExecutable();
    return !QStandardPaths::findExecutable(program).isEmpty();
}

} // namespace

QList<InstalledApplications::Application> InstalledApplications::scan() {
    QList<Application> applications;
    QSet<QString> seen;
    for (const QString& directory : DesktopEntry::applicationDirectories()) {
        QDirIterator it(directory, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext())
            files << it.next();
        // Directory order is arbitrary; sorted, the same id inside one directory is decided the same way
        // every time.
        files.sort();
        for (const QString& file : files) {
            // For example, directory/kde/konsole.desktop gets the id "kde-konsole.desktop".
            const QString id = QDir(directory).relativeFilePath(file).replace(u'/', u'-');
            if (seen.contains(id))
                continue;
            seen.insert(id);
            const auto entry = DesktopEntry::load(file);
            if (!entry || !entry->isApplication() || entry->isHidden() ||
                isTrue(*entry, QStringLiteral("NoDisplay")) || !tryExecFound(*entry))
                continue;
            // An empty Name falls back to the id; Categories "Utility;TerminalEmulator;" gives two
            // categories, the trailing empty part dropped.
            applications.append({id, entry->name().isEmpty() ? id : entry->name(),
                                 entry->value(QStringLiteral("Icon")), file,
                                 entry->value(QStringLiteral("Categories")).split(u';', Qt::SkipEmptyParts)});
        }
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Stable, so applications with equal names keep scan order and ties follow directory
    // precedence.
    std::stable_sort(applications.begin(), applications.end(),
                     [&collator](const Application& a, const Application& b) {
                         return collator.compare(a.name, b.name) < 0;
                     });
    return applications;
}

QString InstalledApplications::idOf(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    for (const QString& directory : DesktopEntry::applicationDirectories()) {
        const QString prefix = directory + u'/';
        // The trailing '/' in the prefix keeps "/a/applications2/x.desktop" from matching the
        // directory "/a/applications".
        if (absolute.startsWith(prefix))
            return absolute.mid(prefix.size()).replace(u'/', u'-');
    }
    // Outside every directory no '-' joining happens: "/tmp/sub/x.desktop" gives "x.desktop".
    return QFileInfo(path).fileName();
}
