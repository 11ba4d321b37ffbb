/*
 * Answers git queries from per-path Tree records that a test sets. It counts every lookup, and
 * those made on the application's main thread, all under one mutex so worker threads may query
 * too. Unknown paths get a Tree that does not open, so their answers are failures or nothing.
 */
#include "support/FakeGitAccess.h"

#include <QCoreApplication>
#include <QThread>

void FakeGitAccess::set(const QString& path, const Tree& tree) {
    std::lock_guard lock(m_mutex);
    m_trees.insert(path, tree);
}

FakeGitAccess::Tree FakeGitAccess::tree(const QString& path) const {
    std::lock_guard lock(m_mutex);
    return m_trees.value(path, Tree{false, false, false, std::nullopt, std::nullopt, std::nullopt});
}

int FakeGitAccess::queries() const {
    std::lock_guard lock(m_mutex);
    return m_queries;
}

int FakeGitAccess::mainThreadQueries() const {
    std::lock_guard lock(m_mutex);
    return m_mainThreadQueries;
}

FakeGitAccess::Tree FakeGitAccess::lookup(const QString& path) {
    std::lock_guard lock(m_mutex);
    ++m_queries;
    // Compares against the thread of the application object, so a QCoreApplication must exist when
    // any query runs.
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
        ++m_mainThreadQueries;
    return m_trees.value(path, Tree{false, false, false, std::nullopt, std::nullopt, std::nullopt});
}

GitOpening FakeGitAccess::opening(const QString& path) {
    return {lookup(path).opens ? GitOpening::Kind::repository : GitOpening::Kind::notRepository, {}, {}};
}

bool FakeGitAccess::enumerateFileStatus(const QString& path,
                                        const std::function<void(const GitStatusEntry&, bool& stop)>&) {
    return lookup(path).opens;
}

namespace {
// A tree that does not open fails with the generic reason even when it also has its own failure
// set.
GitAnswer answer(const FakeGitAccess::Tree& tree, bool value) {
    if (!tree.opens)
        return GitAnswer::failed(QStringLiteral("not a git repository"));
    if (tree.failure)
        return GitAnswer::failed(*tree.failure);
    return GitAnswer::of(value);
}
} // namespace

GitAnswer FakeGitAccess::committed(const QString& path) {
    const Tree tree = lookup(path);
    return answer(tree, tree.committed);
}

GitAnswer FakeGitAccess::pushed(const QString& path) {
    const Tree tree = lookup(path);
    return answer(tree, tree.pushed);
}

std::optional<QString> FakeGitAccess::currentBranch(const QString& path) {
    const Tree tree = lookup(path);
    return tree.opens ? tree.branch : std::nullopt;
}

std::optional<QDateTime> FakeGitAccess::lastModified(const QString& path, const LastModifiedObserver&) {
    const Tree tree = lookup(path);
    if (!tree.opens)
        return std::nullopt;
    // An opening tree with no time set reports the epoch, never nothing.
    return tree.lastModified.value_or(QDateTime::fromSecsSinceEpoch(0));
}

bool FakeGitAccess::answering(const QString& path) {
    std::lock_guard lock(m_mutex);
    // value() with no default yields a Tree whose answering is true, so unknown paths count as
    // answering here although they do not open.
    return m_trees.value(path).answering;
}

bool FakeGitAccess::withinBound(const QString& path, const std::function<void(GitAccess& direct)>& work) {
    {
        // Counts toward main-thread queries but not toward queries(). The lock is released before
        // the work runs, because the work calls back into this object and would lock the same
        // mutex again.
        std::lock_guard lock(m_mutex);
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++m_mainThreadQueries;
        if (!m_trees.value(path).answering)
            return false;
    }
    work(*this);
    return true;
}

std::shared_ptr<FileEventFilter> FakeGitAccess::watchFilter(const QString&) {
    return nullptr;
}
