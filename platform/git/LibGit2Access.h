#pragma once

#include "platform/GitAccess.h"
#include "platform/git/GitIndexFile.h"
#include "platform/git/GitSettingsFiles.h"

#include <QHash>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

class GitStatusCache;
struct git_repository;

// GitAccess on libgit2. Each call opens its own repository handle and frees it before it returns, so
// calls from several threads never share libgit2 state. Nothing here writes to the repository: no
// index refresh is saved and no lock file is taken.
//
// The committed query and the last-modification scan take a faster road to the same answers on
// plain repositories: the index is read here and the tracked files are looked up against its stat
// data in parallel; only files whose stat data differs (or that are too recent for it to prove
// anything) go to libgit2 to be compared by content. What each repository's index held and how it
// compared with the last commit is remembered, in memory only, while the index file and the commit
// stay the same. Anything unusual (conflicts, sparse or intent-to-add entries, case-insensitive
// repositories...) takes the general road through libgit2's status.
//
// A check of a watched tree whose committed answer the fast road keeps is itself kept: while the
// watch (which sees .git too) has not moved and HEAD, the index, the settings and the user's own
// settings and attributes files are the same files, the next check gives the same answers without
// opening the repository.
class LibGit2Access : public GitAccess {
public:
    struct Options {
        // False: always the general road (for comparisons).
        bool fastStatus = true;
        // What the remembered indexes may take together; the least recently asked repositories
        // are forgotten beyond it.
        size_t cacheBytes = size_t(128) << 20;
    };

    LibGit2Access();
    explicit LibGit2Access(const Options& options);
    ~LibGit2Access() override;

    GitOpening opening(const QString& path) override;
    bool enumerateFileStatus(const QString& path,
                             const std::function<void(const GitStatusEntry&, bool& stop)>& block) override;
    GitAnswer committed(const QString& path) override;
    GitAnswer committedWatched(const QString& path,
                               const std::shared_ptr<FileChangeJournal>& changes) override;
    GitAnswer pushed(const QString& path) override;
    GitCheck check(const QString& path, const std::shared_ptr<FileChangeJournal>& changes) override;
    std::optional<QString> currentBranch(const QString& path) override;
    std::optional<QDateTime> lastModified(const QString& path, const LastModifiedObserver& observer) override;
    std::shared_ptr<FileEventFilter> watchFilter(const QString& path) override;

    // What is remembered now: the bytes and the number of repositories.
    size_t cachedBytes() const;
    size_t cachedRepositories() const;
    // How many committed and last-modified answers came from the fast road so far (the others came
    // from libgit2's status).
    size_t fastAnswers() const { return m_fastAnswers.load(); }
    // How many committed answers were kept ones, given without scanning the whole tree.
    size_t reusedAnswers() const { return m_reusedAnswers.load(); }
    // How many checks were answered from a kept check, without opening the repository.
    size_t keptChecks() const { return m_keptChecks.load(); }
    // How many files the fast road compared by content so far.
    size_t contentJudgements() const;

private:
    struct KeptCheck;
    // The files whose change, unseen by the watch, would change a check: the user's and the
    // system's git settings and attributes, and HEAD, the index, the settings and the packed refs of
    // `gitDirectory`.
    using Witnesses = std::array<FileIdentity, 9>;
    Witnesses witnesses(const QByteArray& gitDirectory) const;
    std::optional<GitCheck> kept(const QString& path, const std::shared_ptr<FileChangeJournal>& changes,
                                 uint64_t sequence);
    GitAnswer committedOn(git_repository* repository, const std::shared_ptr<FileChangeJournal>& changes,
                          std::optional<uint64_t>* holdsFrom);

    Options m_options;
    std::unique_ptr<GitStatusCache> m_cache;
    std::atomic<size_t> m_fastAnswers = 0;
    std::atomic<size_t> m_reusedAnswers = 0;
    std::atomic<size_t> m_keptChecks = 0;
    GitSettingsFiles m_settingsFiles;
    mutable std::mutex m_keptMutex;
    QHash<QString, std::shared_ptr<const KeptCheck>> m_kept;
};
