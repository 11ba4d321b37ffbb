/*
 * Keeps a git working tree in a QTemporaryDir and drives it with the git command line through
 * QProcess, so a test can chain init, write and commitAll on one object. Every git call goes
 * through gitIn. It runs git in the given directory, waits up to a minute, and reports a timeout
 * or a nonzero exit as a GoogleTest failure that does not stop the test. It then returns standard
 * output. init must come before commitAll, because git needs a repository to commit into.
 */
#include "support/TempGitRepo.h"

#include "support/ForkedProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

// QTemporaryDir replaces the XXXXXX with a unique name and removes the directory when the object
// goes. EXPECT rather than ASSERT is used because an ASSERT cannot return from a constructor.
TempGitRepo::TempGitRepo() : m_dir(QDir::tempPath() + QStringLiteral("/trelling-repo-XXXXXX")) {
    EXPECT_TRUE(m_dir.isValid());
}

QString TempGitRepo::filePath(const QString& relative) const {
    return m_dir.filePath(relative);
}

TempGitRepo& TempGitRepo::init() {
    git({QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")});
    return *this;
}

TempGitRepo& TempGitRepo::write(const QString& relative, const QByteArray& content) {
    const QString full = filePath(relative);
    // The parent folders are made first, so a nested relative path such as "a/b/c.txt" can be
    // written into a fresh tree.
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile file(full);
    // Truncate replaces any earlier content of the file; a failure names the full path in the test
    // output.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << full.toStdString();
    file.write(content);
    return *this;
}

TempGitRepo& TempGitRepo::commitAll(const QString& message) {
    git({QStringLiteral("add"), QStringLiteral("-A")});
    // --allow-empty lets a commit succeed even when nothing changed since the last one.
    git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"),
         QStringLiteral("-m"), message});
    return *this;
}

QString TempGitRepo::git(const QStringList& arguments) const {
    return gitIn(path(), arguments);
}

QString TempGitRepo::gitIn(const QString& directory, const QStringList& arguments) {
    QProcess process;
    startWithFork(process);
    process.setWorkingDirectory(directory);
    process.start(QStringLiteral("git"), arguments);
    // 60000 ms is one minute.
    const bool finished = process.waitForFinished(60000);
    EXPECT_TRUE(finished) << "git " << arguments.join(u' ').toStdString();
    EXPECT_EQ(process.exitCode(), 0) << "git " << arguments.join(u' ').toStdString() << ": "
                                     << process.readAllStandardError().toStdString();
    // Standard output is returned even after a failure, so a caller still gets whatever git
    // printed.
    return QString::fromUtf8(process.readAllStandardOutput());
}
