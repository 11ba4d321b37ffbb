#include "platform/git/GitWatchFilter.h"

GitWatchFilter::GitWatchFilter(const QString& workTree) : m_rules(workTree) {}

void GitWatchFilter::prepare() {
    m_rules.reload();
}

bool GitWatchFilter::watches(const QString& directory) {
    if (directory == QLatin1String(".git") || directory.startsWith(QLatin1String(".git/"))) {
        // The rest of .git is watched: commits must be seen.
        const QString inside = directory.mid(5);
        return !(
            inside == QLatin1String("objects") || inside == QLatin1String("lfs/objects") ||
            (inside.startsWith(QLatin1String("modules/")) && inside.endsWith(QLatin1String("/objects"))));
    }
    return !m_rules.ignoresDirectory(directory);
}

void GitWatchFilter::settled() {
    m_rules.release();
}

bool GitWatchFilter::rulesChangedBy(const QString& path) {
    // Something written inside .git of a tree that was no repository: git init or clone under way.
    if (path.startsWith(QLatin1String(".git/")) && path.indexOf(QLatin1Char('/'), 5) < 0 && !m_rules.isOpen())
        m_rules.reload();
    return path == QLatin1String(".gitignore") || path.endsWith(QLatin1String("/.gitignore")) ||
           path == QLatin1String(".git/info/exclude");
}
