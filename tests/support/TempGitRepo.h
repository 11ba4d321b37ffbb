#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A real git working tree in a temporary directory, driven with the git command line, for tests.
// Failures of git are test failures (reported through GoogleTest).
class TempGitRepo {
public:
    // Creates an empty directory; init() makes it a repository.
    TempGitRepo();

    QString path() const { return m_dir.path(); }
    QString filePath(const QString& relative) const;

    // git init with branch "main".
    TempGitRepo& init();
    // Writes (creating folders as needed) a file below the working tree.
    TempGitRepo& write(const QString& relative, const QByteArray& content);
    // git add -A && git commit -m message.
    TempGitRepo& commitAll(const QString& message = QStringLiteral("commit"));

    // Runs git with the given arguments in the working tree; returns standard output.
    QString git(const QStringList& arguments) const;
    // Like git(), for a repository elsewhere (e.g. a bare upstream).
    static QString gitIn(const QString& directory, const QStringList& arguments);

private:
    QTemporaryDir m_dir;
};
