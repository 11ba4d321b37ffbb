/*
 * Helpers for the git access tests: file times and symlinks set with POSIX calls and checked by
 * GoogleTest assertions, a git argument prefix that permits local submodules, a reference commit
 * check built on enumerateFileStatus, and two repository set-ups, the second built on the first.
 */
#include "support/GitFixtures.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void setModified(const QString& path, qint64 msecsSinceEpoch) {
    // Splits milliseconds into seconds and nanoseconds; for example 1500 ms gives {1, 500000000}.
    const timespec when{time_t(msecsSinceEpoch / 1000), long(msecsSinceEpoch % 1000) * 1000000};
    const timespec times[2] = {when, when};
    // AT_SYMLINK_NOFOLLOW changes a link's own times, not its target's. A failed ASSERT only
    // returns from this helper, so the calling test goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
        << path.toStdString();
}

void makeSymlink(const QString& target, const QString& link) {
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

QStringList withFileProtocol(const QStringList& arguments) {
    // The -c option has to come before the git subcommand, so it is put in front of the arguments.
    return QStringList{QStringLiteral("-c"), QStringLiteral("protocol.file.allow=always")} + arguments;
}

bool committedByEnumeration(GitAccess& git, const QString& path, bool* enumerated) {
    // Starts true, so a path with no entries, or an enumeration that fails, counts as committed;
    // the caller tells these apart through *enumerated.
    bool committed = true;
    const auto changed = [](const std::optional<GitStatusDelta>& delta) {
        // An absent delta and statuses 0 and 6 count as unchanged.
        return delta && delta->status != 0 && delta->status != 6;
    };
    *enumerated = git.enumerateFileStatus(path, [&](const GitStatusEntry& entry, bool& stop) {
        if (changed(entry.indexToWorkdir) || changed(entry.headToIndex)) {
            committed = false;
            // The first changed entry settles the answer, so the enumeration is stopped there.
            stop = true;
        }
    });
    return committed;
}

void threeFiles(TempGitRepo& repo) {
    repo.init()
        .write(QStringLiteral("a.txt"), "alpha\n")
        .write(QStringLiteral("dir/b.txt"), "bravo\n")
        .write(QStringLiteral("dir/sub/c.txt"), "charlie\n")
        .commitAll();
}

void withSubmodule(TempGitRepo& repo, Scratch& scratch) {
    // The source repository lives in scratch so it stays on disk until the case ends, after the
    // submodule was cloned from it.
    TempGitRepo& source = scratch.another();
    source.init().write(QStringLiteral("inside.txt"), "inside\n").commitAll();
    threeFiles(repo);
    repo.git(withFileProtocol({QStringLiteral("submodule"), QStringLiteral("add"), QStringLiteral("-q"),
                               source.path(), QStringLiteral("sub")}));
    // This commit records the .gitmodules file and the submodule entry that submodule add staged.
    repo.commitAll(QStringLiteral("add submodule"));
}

void PrintTo(const Newer& n, std::ostream* out) {
    *out << n.state << " " << n.date.toString(Qt::ISODateWithMs).toStdString() << " "
         << n.workdirPath.toStdString();
}
