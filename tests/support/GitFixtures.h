#pragma once

#include <QDateTime>

#include <ostream>

#include "platform/GitAccess.h"
#include "support/TempGitRepo.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Repository set-ups and reference answers shared by the git access tests.

// A fixed instant far from "now", so dates set by the tests never look racy to git.
inline const qint64 kBase = QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC).toMSecsSinceEpoch();

// Sets a file's (or a link's own) modification and access times.
void setModified(const QString& path, qint64 msecsSinceEpoch);
void makeSymlink(const QString& target, const QString& link);

// Submodules from local paths need the file protocol, which git refuses by default.
QStringList withFileProtocol(const QStringList& arguments);

// The committed rule applied to the plain enumeration: the reference the fast query must agree with.
bool committedByEnumeration(GitAccess& git, const QString& path, bool* enumerated);

// Holds the other repositories a case needs (submodule sources, a clone's origin) until it ends.
// One report of the last-modification scan: a tracked file newer than all before it.
struct Newer {
    int state;
    QDateTime date;
    QString workdirPath;
    bool operator==(const Newer&) const = default;
};
void PrintTo(const Newer& newer, std::ostream* out);

struct Scratch {
    TempGitRepo& another() { return *repos.emplace_back(std::make_unique<TempGitRepo>()); }
    std::vector<std::unique_ptr<TempGitRepo>> repos;
};

// a.txt, dir/b.txt and dir/sub/c.txt, committed on main.
void threeFiles(TempGitRepo& repo);
// threeFiles plus a clean submodule at "sub".
void withSubmodule(TempGitRepo& repo, Scratch& scratch);
