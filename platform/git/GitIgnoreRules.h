#pragma once

#include <QString>

#include <memory>
#include <mutex>

// Git's ignore rules for one working tree, as answers to "is this directory ignored". Safe to ask
// from any thread; the calls take turns on a lock of this object only. Nothing here waits on the
// repository's own locks: the index is read, never locked or written.
class GitIgnoreRules {
public:
    explicit GitIgnoreRules(const QString& workTree);
    ~GitIgnoreRules();

    GitIgnoreRules(const GitIgnoreRules&) = delete;
    GitIgnoreRules& operator=(const GitIgnoreRules&) = delete;

    // Opens the repository afresh, so that rules and index come from the tree as it is now. False
    // when the working tree is no repository (then nothing is ignored).
    bool reload();
    // Whether the working tree was a repository at the last reload.
    bool isOpen() const;
    // Lets the open repository go (its rules, settings and index take tens of kilobytes, times every
    // watched tree); the next question opens it again, afresh.
    void release();
    // Whether git ignores the directory (relative to the working tree) and tracks no file below it.
    bool ignoresDirectory(const QString& relative);

private:
    struct Repository;
    std::unique_ptr<Repository> open() const;

    const QString m_workTree;
    mutable std::mutex m_mutex;
    std::unique_ptr<Repository> m_repository;
    bool m_isRepository = false;
};
