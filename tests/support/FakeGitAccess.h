#pragma once

#include "platform/GitAccess.h"

#include <QHash>

#include <mutex>

// Scripted git answers per path, for tests of the logic above git. Thread-safe like the real one.
class FakeGitAccess : public GitAccess {
public:
    struct Tree {
        bool opens = true;
        bool committed = true;
        bool pushed = true;
        std::optional<QString> branch = QStringLiteral("main");
        std::optional<QDateTime> lastModified;
        // Makes the committed and pushed queries fail with this reason.
        std::optional<QString> failure;
        // False: as a repository whose git calls are stuck (the answers are then the failure ones).
        bool answering = true;
    };

    void set(const QString& path, const Tree& tree);
    Tree tree(const QString& path) const;
    int queries() const;
    // Queries and bounded file-system work made on the application's main thread.
    int mainThreadQueries() const;

    GitOpening opening(const QString& path) override;
    bool enumerateFileStatus(const QString& path,
                             const std::function<void(const GitStatusEntry&, bool& stop)>& block) override;
    GitAnswer committed(const QString& path) override;
    GitAnswer pushed(const QString& path) override;
    std::optional<QString> currentBranch(const QString& path) override;
    std::optional<QDateTime> lastModified(const QString& path, const LastModifiedObserver& observer) override;
    bool answering(const QString& path) override;
    // Runs the work unless the tree is not answering.
    bool withinBound(const QString& path, const std::function<void(GitAccess& direct)>& work) override;
    // None: every directory is watched.
    std::shared_ptr<FileEventFilter> watchFilter(const QString& path) override;

private:
    // Unknown paths do not open.
    Tree lookup(const QString& path);
    mutable std::mutex m_mutex;
    QHash<QString, Tree> m_trees;
    int m_queries = 0;
    int m_mainThreadQueries = 0;
};
