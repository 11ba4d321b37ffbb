#include "platform/files/InotifyReader.h"

#include "platform/FileEvents.h"
#include "platform/files/InotifyChangeJournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What is asked of every watch. Several trees may share one watch, and a second inotify_add_watch on
// the same directory replaces its mask, so every watch asks for the same events.
constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                  IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                  IN_EXCL_UNLINK | IN_ONLYDIR;

// Reads per loop turn before commands and pending moves get their turn again.
constexpr int kReadsPerTurn = 16;

QString join(const QString& dir, const QString& name) {
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

// A copy with data of its own. Strings handed between the threads never share their data: the
// reference count of shared data is also touched inside Qt, where ThreadSanitizer cannot see it.
QString detached(const QString& text) {
    return QString(text.constData(), text.size());
}

// `path` is `dir` or lies below it.
bool isWithin(const QString& path, const QString& dir) {
    if (path == dir)
        return true;
    const QString prefix = dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
    return path.startsWith(prefix);
}

} // namespace

struct InotifyReader::Tree {
    quint64 id = 0;
    QString root;
    // Which directories are watched; none means all. Reader thread only.
    std::shared_ptr<FileEventFilter> filter;
    std::unordered_map<int, QString> pathOf;
    std::map<QString, int> wdAt; // ordered, so that a subtree is one range
    int rootWd = -1;
    // While the root is missing: the nearest existing directory above it, watched for its return.
    int anchorWd = -1;
    QString anchorPath;
    bool rescan = false;
    // A wanted directory could not be watched since the tree was last walked whole.
    bool failed = false;
    std::shared_ptr<InotifyChangeJournal> journal;

    QString relative(const QString& path) const {
        return path.mid(root == QLatin1String("/") ? 1 : root.size() + 1);
    }

    std::vector<std::pair<QString, int>> subtree(const QString& dir) const {
        std::vector<std::pair<QString, int>> found;
        if (auto at = wdAt.find(dir); at != wdAt.end())
            found.emplace_back(*at);
        const QString prefix = dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
        for (auto it = wdAt.lower_bound(prefix); it != wdAt.end() && it->first.startsWith(prefix); ++it)
            found.emplace_back(*it);
        return found;
    }
};

InotifyReader::InotifyReader(Sink sink, std::optional<std::size_t> watchLimit)
    : m_sink(std::move(sink)), m_watchLimit(watchLimit) {
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify < 0) {
        m_initError = errno;
        return;
    }
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wake < 0) {
        m_initError = errno;
        ::close(m_inotify);
        m_inotify = -1;
        return;
    }
    m_thread = std::thread([this] { run(); });
}

InotifyReader::~InotifyReader() {
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
        m_thread.join();
    }
    // Callers may still hold the journals: they must not reach this reader any more.
    for (auto& [id, tree] : m_trees) {
        if (tree->journal)
            tree->journal->detach();
    }
    for (Command& command : m_commands) {
        if (command.journal)
            command.journal->detach();
    }
    m_trees.clear();
    if (m_wake >= 0)
        ::close(m_wake);
    if (m_inotify >= 0)
        ::close(m_inotify);
}

void InotifyReader::addTree(quint64 id, const QString& root, std::shared_ptr<FileEventFilter> filter,
                            std::shared_ptr<InotifyChangeJournal> journal) {
    post({Command::Kind::add, id, detached(QDir::cleanPath(QFileInfo(root).absoluteFilePath())),
          std::move(filter), std::move(journal), nullptr});
}

void InotifyReader::removeTree(quint64 id) {
    post({Command::Kind::remove, id, {}, nullptr, nullptr, nullptr});
}

void InotifyReader::simulateOverflow() {
    post({Command::Kind::overflow, 0, {}, nullptr, nullptr, nullptr});
}

bool InotifyReader::sync(std::chrono::milliseconds timeout) {
    if (!isRunning())
        return false;
    auto result = std::make_shared<std::atomic<int>>(0);
    post({Command::Kind::sync, 0, {}, nullptr, nullptr, result});
    std::unique_lock lock(m_mutex);
    return m_settled.wait_for(lock, timeout, [&] { return result->load() != 0; }) && result->load() == 1;
}

bool InotifyReader::waitUntilSettled(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    const quint64 target = m_posted;
    return m_settled.wait_for(lock, timeout, [&] { return m_done >= target; });
}

void InotifyReader::post(Command command) {
    if (!isRunning())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_commands.push_back(std::move(command));
        ++m_posted;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
}

void InotifyReader::run() {
    for (;;) {
        pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_wake, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno != EINTR)
            return;
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = ::read(m_wake, &count, sizeof count);
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
        }
        if (ready > 0 && (fds[0].revents & POLLIN))
            readEvents();
        runCommands();
        runRescans();
        settleFilters();
        flush();
    }
}

void InotifyReader::runCommands() {
    std::deque<Command> commands;
    {
        std::lock_guard lock(m_mutex);
        commands.swap(m_commands);
    }
    if (commands.empty())
        return;
    std::vector<std::pair<std::shared_ptr<std::atomic<int>>, bool>> syncs;
    for (Command& command : commands) {
        switch (command.kind) {
        case Command::Kind::add: {
            auto tree = std::make_unique<Tree>();
            tree->id = command.id;
            tree->root = command.root;
            tree->filter = std::move(command.filter);
            tree->journal = std::move(command.journal);
            Tree& added = *tree;
            m_trees[command.id] = std::move(tree);
            establish(added, false);
            break;
        }
        case Command::Kind::remove: {
            const auto it = m_trees.find(command.id);
            if (it == m_trees.end())
                break;
            releaseAll(*it->second);
            if (it->second->journal)
                it->second->journal->stop();
            m_trees.erase(it);
            m_changes.erase(command.id);
            std::erase_if(m_moves, [&](const PendingMove& move) { return move.tree == command.id; });
            break;
        }
        case Command::Kind::overflow:
            handleOverflow();
            break;
        case Command::Kind::sync:
            // Every event of a change made before the call is in the queue by now.
            syncs.emplace_back(command.result, readEvents());
            break;
        }
    }
    runRescans();
    for (const auto& [result, drained] : syncs)
        result->store(drained ? 1 : 2);
    {
        std::lock_guard lock(m_mutex);
        m_done += commands.size();
    }
    m_settled.notify_all();
}

bool InotifyReader::readEvents() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
        const ssize_t length = ::read(m_inotify, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0) {
            settleMoves(); // EAGAIN: the queue is empty
            return true;
        }
        for (const char* at = buffer; at < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            const QString name = event->len ? QFile::decodeName(event->name) : QString();
            handleEvent(event->wd, event->mask, event->cookie, name);
            at += sizeof(inotify_event) + event->len;
        }
    }
    return false;
}

void InotifyReader::handleEvent(int wd, std::uint32_t mask, std::uint32_t cookie, const QString& name) {
    // The kernel queues a rename's MOVED_TO right behind its MOVED_FROM: anything else in between
    // means the directory left. Should the MOVED_TO come late all the same, it is taken for a
    // directory moving in and watched afresh.
    if (!(mask & IN_MOVED_TO))
        settleMoves();
    if (mask & IN_Q_OVERFLOW) {
        handleOverflow();
        return;
    }
    const auto users = m_users.find(wd);
    if (users == m_users.end())
        return; // a watch already given up; its last events may still be queued
    std::vector<quint64> ids = users->second;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (quint64 id : ids) {
        if (const auto tree = m_trees.find(id); tree != m_trees.end())
            handleTreeEvent(*tree->second, wd, mask, cookie, name);
    }
}

void InotifyReader::handleTreeEvent(Tree& tree, int wd, std::uint32_t mask, std::uint32_t cookie,
                                    const QString& name) {
    const auto known = tree.pathOf.find(wd);
    if (known == tree.pathOf.end()) {
        if (wd == tree.anchorWd)
            handleAnchorEvent(tree, mask, name);
        return;
    }
    const QString dir = known->second;
    if (mask & IN_IGNORED) {
        if (wd == tree.rootWd)
            rootLost(tree);
        else
            release(tree, wd);
        return;
    }
    const QString path = name.isEmpty() ? dir : join(dir, name);
    report(tree, path);
    if (wd == tree.rootWd && (mask & IN_MOVE_SELF)) {
        // The watches went along with the tree to a place we cannot name.
        rootLost(tree);
        return;
    }
    if (name.isEmpty())
        return;

    // New rules may uncover directories left unwatched.
    if (tree.filter && tree.filter->rulesChangedBy(tree.relative(path)))
        markForRescan(tree);

    if (!(mask & IN_ISDIR))
        return;
    if (mask & IN_CREATE) {
        if (shouldWatch(tree, path))
            watchDirectory(tree, path, true);
    } else if (mask & IN_MOVED_FROM) {
        const auto watched = tree.wdAt.find(path);
        m_moves.push_back({cookie, tree.id, path, watched == tree.wdAt.end() ? -1 : watched->second});
    } else if (mask & IN_MOVED_TO) {
        std::optional<PendingMove> from;
        const auto match = std::find_if(m_moves.begin(), m_moves.end(), [&](const PendingMove& move) {
            return move.cookie == cookie && move.tree == tree.id;
        });
        if (match != m_moves.end()) {
            from = *match;
            m_moves.erase(match);
        }
        const bool wanted = shouldWatch(tree, path);
        const auto fromWatch = from ? tree.wdAt.find(from->path) : tree.wdAt.end();
        if (fromWatch != tree.wdAt.end() && fromWatch->second == from->wd) {
            if (wanted)
                renameSubtree(tree, from->path, path);
            else
                releaseSubtree(tree, from->path);
        } else if (wanted) {
            watchDirectory(tree, path, true); // moved in from outside, or from a directory left unwatched
        }
    }
}

void InotifyReader::handleAnchorEvent(Tree& tree, std::uint32_t mask, const QString& name) {
    const bool anchorGone = mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF);
    const QString below =
        tree.root.mid(tree.anchorPath == QLatin1String("/") ? 1 : tree.anchorPath.size() + 1);
    const bool nextStepAppeared =
        (mask & (IN_CREATE | IN_MOVED_TO)) && name == below.section(QLatin1Char('/'), 0, 0);
    if (!anchorGone && !nextStepAppeared)
        return;
    unref(tree.anchorWd, tree.id);
    tree.anchorWd = -1;
    tree.anchorPath.clear();
    establish(tree, true);
}

void InotifyReader::handleOverflow() {
    // Events were lost: every tree may have changed anywhere, and directories created meanwhile are
    // not watched yet.
    for (auto& [id, tree] : m_trees) {
        report(*tree, tree->root);
        markForRescan(*tree);
        if (tree->journal)
            tree->journal->setComplete(false);
    }
}

void InotifyReader::settleMoves() {
    // Directories moved out of the tree: their watches went with them.
    const std::vector<PendingMove> moves = std::exchange(m_moves, {});
    for (const PendingMove& move : moves) {
        const auto tree = m_trees.find(move.tree);
        if (tree == m_trees.end())
            continue;
        const auto watched = tree->second->wdAt.find(move.path);
        if (watched != tree->second->wdAt.end() && watched->second == move.wd)
            releaseSubtree(*tree->second, move.path);
    }
}

void InotifyReader::markForRescan(Tree& tree) {
    if (!tree.rescan)
        m_rescans.push_back(tree.id);
    tree.rescan = true;
}

void InotifyReader::runRescans() {
    std::vector<quint64> marked;
    marked.swap(m_rescans);
    for (const quint64 id : marked) {
        const auto found = m_trees.find(id);
        if (found == m_trees.end())
            continue; // removed meanwhile
        Tree& tree = *found->second;
        if (!tree.rescan)
            continue;
        tree.rescan = false;
        const int rootWd = tree.rootWd;
        if (rootWd >= 0 && acquire(tree, tree.root) == rootWd) {
            // Directories that could not be watched before are tried again.
            tree.failed = false;
            watchDirectory(tree, tree.root, false);
            settleCompleteness(tree);
        } else {
            // The root went while its events were lost, or came back.
            rootLost(tree);
        }
    }
}

void InotifyReader::flush() {
    if (m_outOfWatches && !m_toldOutOfWatches) {
        m_toldOutOfWatches = true;
        m_sink.outOfWatches();
    }
    if (m_changes.empty())
        return;
    std::unordered_map<quint64, QStringList> changes;
    for (auto& [id, paths] : m_changes)
        changes.emplace(id, QStringList(paths.begin(), paths.end()));
    m_changes.clear();
    m_sink.changes(std::move(changes));
}

int InotifyReader::addWatch(const QString& path, std::uint32_t flags) {
    const int wd = ::inotify_add_watch(m_inotify, QFile::encodeName(path).constData(), kEvents | flags);
    if (wd < 0) {
        if (errno == ENOSPC)
            m_outOfWatches = true;
        return -1;
    }
    if (m_watchLimit && !m_users.contains(wd) && m_users.size() >= *m_watchLimit) {
        ::inotify_rm_watch(m_inotify, wd);
        m_outOfWatches = true;
        errno = ENOSPC;
        return -1;
    }
    return wd;
}

void InotifyReader::use(int wd, quint64 tree) {
    m_users[wd].push_back(tree);
    m_watchCount = m_users.size();
}

void InotifyReader::unref(int wd, quint64 tree) {
    const auto it = m_users.find(wd);
    if (it == m_users.end())
        return;
    auto& users = it->second;
    if (const auto at = std::find(users.begin(), users.end(), tree); at != users.end())
        users.erase(at);
    if (!users.empty())
        return;
    m_users.erase(it);
    m_watchCount = m_users.size();
    // Fails harmlessly when the kernel has already dropped the watch (IN_IGNORED).
    ::inotify_rm_watch(m_inotify, wd);
}

int InotifyReader::acquire(Tree& tree, const QString& dir) {
    // The root may be given through a symbolic link; below it, links are not followed.
    const int wd = addWatch(dir, dir == tree.root ? 0 : IN_DONT_FOLLOW);
    if (wd < 0)
        return -1;
    if (const auto known = tree.pathOf.find(wd); known != tree.pathOf.end()) {
        if (known->second == dir)
            return wd;
        if (isWithin(dir, known->second)) {
            errno = ELOOP;
            return -1; // the same directory again below itself (a bind mount): no loop
        }
        // Known under a name it no longer has (a rename whose events were lost).
        if (const auto old = tree.wdAt.find(known->second); old != tree.wdAt.end() && old->second == wd)
            tree.wdAt.erase(old);
        if (tree.journal)
            tree.journal->unwatched(tree.relative(known->second));
        known->second = dir;
    } else {
        tree.pathOf.emplace(wd, dir);
        use(wd, tree.id);
    }
    if (tree.journal)
        tree.journal->watched(tree.relative(dir));
    if (const auto stale = tree.wdAt.find(dir); stale != tree.wdAt.end() && stale->second != wd)
        release(tree, stale->second);
    tree.wdAt[dir] = wd;
    if (dir == tree.root)
        tree.rootWd = wd;
    return wd;
}

void InotifyReader::release(Tree& tree, int wd) {
    const auto it = tree.pathOf.find(wd);
    if (it == tree.pathOf.end())
        return;
    if (const auto at = tree.wdAt.find(it->second); at != tree.wdAt.end() && at->second == wd)
        tree.wdAt.erase(at);
    if (tree.journal)
        tree.journal->unwatched(tree.relative(it->second));
    tree.pathOf.erase(it);
    if (wd == tree.rootWd)
        tree.rootWd = -1;
    unref(wd, tree.id);
}

void InotifyReader::releaseAll(Tree& tree) {
    for (const auto& [wd, path] : tree.pathOf)
        unref(wd, tree.id);
    tree.pathOf.clear();
    tree.wdAt.clear();
    tree.rootWd = -1;
    if (tree.journal)
        tree.journal->unwatchedAll();
    if (tree.anchorWd >= 0)
        unref(tree.anchorWd, tree.id);
    tree.anchorWd = -1;
    tree.anchorPath.clear();
}

void InotifyReader::releaseSubtree(Tree& tree, const QString& dir) {
    for (const auto& [path, wd] : tree.subtree(dir))
        release(tree, wd);
}

void InotifyReader::renameSubtree(Tree& tree, const QString& from, const QString& to) {
    const auto moved = tree.subtree(from);
    for (const auto& [path, wd] : moved)
        tree.wdAt.erase(path);
    for (const auto& [path, wd] : moved) {
        const QString renamed = to + path.mid(from.size());
        if (const auto stale = tree.wdAt.find(renamed); stale != tree.wdAt.end())
            release(tree, stale->second);
        tree.wdAt[renamed] = wd;
        tree.pathOf[wd] = renamed;
        if (tree.journal) {
            tree.journal->unwatched(tree.relative(path));
            tree.journal->watched(tree.relative(renamed));
        }
    }
}

void InotifyReader::watchDirectory(Tree& tree, const QString& top, bool report) {
    std::vector<QString> pending{top};
    while (!pending.empty()) {
        const QString dir = std::move(pending.back());
        pending.pop_back();
        // The watch first, the listing second: whatever appears in between is seen by one or the
        // other, so nothing created in a new directory before we got to it is missed.
        if (acquire(tree, dir) < 0) {
            // A directory gone again meanwhile was reported by its parent.
            if (errno != ENOENT && errno != ENOTDIR)
                watchFailed(tree);
            continue;
        }
        DIR* listing = ::opendir(QFile::encodeName(dir).constData());
        if (!listing) {
            // What lies below it is unknown.
            if (errno != ENOENT && errno != ENOTDIR)
                watchFailed(tree);
            continue;
        }
        while (const dirent* entry = ::readdir(listing)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            const QString path = join(dir, QFile::decodeName(entry->d_name));
            if (report)
                this->report(tree, path);
            bool isDirectory = entry->d_type == DT_DIR; // DT_LNK: symbolic links are not followed
            if (entry->d_type == DT_UNKNOWN) {
                struct stat status {};
                isDirectory =
                    ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
            }
            if (isDirectory && shouldWatch(tree, path))
                pending.push_back(path);
        }
        ::closedir(listing);
    }
}

void InotifyReader::watchFailed(Tree& tree) {
    tree.failed = true;
    if (tree.journal)
        tree.journal->setComplete(false);
}

void InotifyReader::settleCompleteness(Tree& tree) {
    if (tree.journal)
        tree.journal->setComplete(!tree.failed && tree.rootWd >= 0);
}

void InotifyReader::establish(Tree& tree, bool report) {
    if (tree.filter)
        tree.filter->prepare();
    if (tree.journal)
        tree.journal->setComplete(false);
    tree.failed = false;
    watchDirectory(tree, tree.root, report);
    if (tree.rootWd < 0)
        anchor(tree);
    else if (report)
        this->report(tree, tree.root);
    settleCompleteness(tree);
}

void InotifyReader::anchor(Tree& tree) {
    QString dir = tree.root;
    while (dir != QLatin1String("/")) {
        const int slash = int(dir.lastIndexOf(QLatin1Char('/')));
        if (slash < 0)
            return;
        dir = slash == 0 ? QStringLiteral("/") : dir.left(slash);
        const int wd = addWatch(dir, 0);
        if (wd >= 0) {
            use(wd, tree.id);
            tree.anchorWd = wd;
            tree.anchorPath = dir;
            return;
        }
        if (errno == ENOSPC)
            return;
    }
}

void InotifyReader::rootLost(Tree& tree) {
    releaseAll(tree);
    report(tree, tree.root);
    establish(tree, true);
}

bool InotifyReader::shouldWatch(Tree& tree, const QString& dir) {
    if (!tree.filter)
        return true;
    if (m_asked.empty() || m_asked.back() != tree.id)
        m_asked.push_back(tree.id);
    return tree.filter->watches(tree.relative(dir));
}

void InotifyReader::settleFilters() {
    std::vector<quint64> asked;
    asked.swap(m_asked);
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    for (const quint64 id : asked) {
        const auto found = m_trees.find(id);
        if (found != m_trees.end() && found->second->filter)
            found->second->filter->settled();
    }
}

void InotifyReader::report(const Tree& tree, const QString& path) {
    m_changes[tree.id].insert(detached(path));
    if (tree.journal) {
        // The root stands for "anything may have changed".
        if (path == tree.root)
            tree.journal->lost();
        else
            tree.journal->changed(tree.relative(path));
    }
}
