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
    };

    void set(const QString& path, const Tree& tree);
    Tree tree(const QString& path) const;
    int queries() const;
    // Queries made on the application's main thread.
    int mainThreadQueries() const;

    bool canOpen(const QString& path) override;
    bool enumerateFileStatus(const QString& path,
                             const std::function<void(const GitStatusEntry&, bool& stop)>& block) override;
    bool isCommitted(const QString& path) override;
    bool isPushed(const QString& path) override;
    std::optional<QString> currentBranch(const QString& path) override;
    std::optional<QDateTime> lastModified(const QString& path, const LastModifiedObserver& observer) override;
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
