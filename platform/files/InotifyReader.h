#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

class FileEventFilter;
class InotifyChangeJournal;

// The reading side of file watching: one inotify instance, read on a thread of its own so the kernel's
// queue never fills, keeping a watch on every directory of each registered tree. It follows
// directories created, moved or deleted, reports changed absolute paths per tree and knows nothing of
// batches or of the main thread. Trees are added and removed from any one thread; the work is done on
// the reader thread.
class InotifyReader {
public:
    struct Sink {
        // Changed absolute paths, per tree, on the reader thread.
        std::function<void(std::unordered_map<quint64, QStringList> changes)> changes;
        // On the reader thread, the first time a directory cannot be watched for want of watches.
        std::function<void()> outOfWatches;
    };

    // `watchLimit` makes the watch budget smaller than the kernel's, so that running out of it can be
    // tested.
    InotifyReader(Sink sink, std::optional<std::size_t> watchLimit = {});
    ~InotifyReader();

    InotifyReader(const InotifyReader&) = delete;
    InotifyReader& operator=(const InotifyReader&) = delete;

    // False when no inotify instance could be had; trees are then accepted and never report.
    bool isRunning() const { return m_inotify >= 0; }
    // The error of inotify_init1 when not running.
    int initError() const { return m_initError; }
    int descriptor() const { return m_inotify; }

    // `filter`, when given, chooses the directories watched; it is called on the reader thread only.
    // `journal`, when given, is kept up to date with the tree's changes and watches.
    void addTree(quint64 id, const QString& root, std::shared_ptr<FileEventFilter> filter,
                 std::shared_ptr<InotifyChangeJournal> journal = nullptr);
    void removeTree(quint64 id);
    // Handles a queue overflow as if the kernel had reported one.
    void simulateOverflow();

    // Reads every event queued before the call (and looks over the trees that need it); false when
    // that did not finish within `timeout` or the queue could not be emptied.
    bool sync(std::chrono::milliseconds timeout);

    // Waits until every call above made before this one has been carried out.
    bool waitUntilSettled(std::chrono::milliseconds timeout);
    // Distinct inotify watches held.
    std::size_t watchCount() const { return m_watchCount.load(); }

private:
    struct Tree;
    struct Command {
        enum class Kind { add, remove, overflow, sync } kind;
        quint64 id = 0;
        QString root;
        std::shared_ptr<FileEventFilter> filter;
        std::shared_ptr<InotifyChangeJournal> journal;
        // For sync: 0 while pending, 1 done, 2 failed.
        std::shared_ptr<std::atomic<int>> result;
    };
    // The first half of a rename, waiting for its second half.
    struct PendingMove {
        std::uint32_t cookie;
        quint64 tree;
        QString path;
        int wd; // the moved directory's watch in the tree, -1 when it had none
    };

    void post(Command command);
    void run();
    void runCommands();
    // True when the queue was read empty.
    bool readEvents();
    void handleEvent(int wd, std::uint32_t mask, std::uint32_t cookie, const QString& name);
    void handleTreeEvent(Tree& tree, int wd, std::uint32_t mask, std::uint32_t cookie, const QString& name);
    void handleAnchorEvent(Tree& tree, std::uint32_t mask, const QString& name);
    void handleOverflow();
    void markForRescan(Tree& tree);
    void settleFilters();
    void settleMoves();
    void runRescans();
    void flush();

    int addWatch(const QString& path, std::uint32_t flags);
    void use(int wd, quint64 tree);
    int acquire(Tree& tree, const QString& dir);
    void release(Tree& tree, int wd);
    void unref(int wd, quint64 tree);
    void releaseAll(Tree& tree);
    void releaseSubtree(Tree& tree, const QString& dir);
    void renameSubtree(Tree& tree, const QString& from, const QString& to);
    void watchDirectory(Tree& tree, const QString& top, bool report);
    void watchFailed(Tree& tree);
    void settleCompleteness(Tree& tree);
    void establish(Tree& tree, bool report);
    void anchor(Tree& tree);
    void rootLost(Tree& tree);
    bool shouldWatch(Tree& tree, const QString& dir);
    void report(const Tree& tree, const QString& path);

    Sink m_sink;
    std::optional<std::size_t> m_watchLimit;
    int m_inotify = -1;
    int m_initError = 0;
    int m_wake = -1;

    mutable std::mutex m_mutex;
    std::condition_variable m_settled;
    std::deque<Command> m_commands;
    bool m_stop = false;
    quint64 m_posted = 0;
    quint64 m_done = 0;

    std::atomic<std::size_t> m_watchCount{0};

    // The reader thread's own state.
    std::unordered_map<quint64, std::unique_ptr<Tree>> m_trees;
    // The trees marked for a rescan, so that a turn of the loop need not look at every tree.
    std::vector<quint64> m_rescans;
    // The trees whose filter was asked during this turn of the loop, told at its end that it is over.
    std::vector<quint64> m_asked;
    // Every watch descriptor held, with the trees using it (a directory may lie in several trees).
    std::unordered_map<int, std::vector<quint64>> m_users;
    std::vector<PendingMove> m_moves;
    std::unordered_map<quint64, QSet<QString>> m_changes;
    bool m_outOfWatches = false;
    bool m_toldOutOfWatches = false;

    std::thread m_thread;
};
