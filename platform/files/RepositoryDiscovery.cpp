#include "platform/files/RepositoryDiscovery.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Names of directories that are never a user's clone and can be very large: dependency trees,
// interpreter and tool caches, virtual environments, per-volume trash folders. Build outputs such as
// Cargo's target/ carry CACHEDIR.TAG and are skipped by that instead of by a name a user may choose.
bool skippedName(const char* name) {
    static const std::set<std::string> names = {
        "node_modules", "bower_components", "__pycache__", ".cache", ".venv", "site-packages", ".tox",
        ".nox",         ".cargo",           ".rustup",     ".npm",   ".m2",   ".gradle",       ".Trash",
        "lost+found",
    };
    return names.count(name) > 0 || std::strncmp(name, ".Trash-", 7) == 0;
}

// The desktop's trash in the home folder: its "files" keep deleted clones with their .git.
bool isHomeTrash(const QString& path) {
    return path.endsWith(QLatin1String("/.local/share/Trash"));
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// `.git` in the directory open as `dirFd`: a directory with a HEAD, or a regular file beginning
// "gitdir:". Opened without following a link at the last step and without blocking, so a FIFO
// or a device in its place is refused rather than waited on.
bool holdsGit(int dirFd) {
    struct stat status {};
    if (::fstatat(dirFd, ".git", &status, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISDIR(status.st_mode)) {
        struct stat head {};
        return ::fstatat(dirFd, ".git/HEAD", &head, AT_SYMLINK_NOFOLLOW) == 0;
    }
    if (!S_ISREG(status.st_mode))
        return false;
    const FileDescriptor file(
        ::openat(dirFd, ".git", O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat opened {};
    if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
        return false;
    char start[8] = {};
    return ::read(file.get(), start, sizeof start - 1) == 7 && std::strcmp(start, "gitdir:") == 0;
}

int openDirectory(const QString& path) {
    return ::open(QFile::encodeName(path).constData(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
}

} // namespace

bool RepositoryDiscovery::isWorkingTree(const QString& directory) {
    // The folder itself may be reached through a link (a ~/src that points to another disk).
    const FileDescriptor dir(::open(QFile::encodeName(directory).constData(),
                                    O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    return dir.get() >= 0 && holdsGit(dir.get());
}

RepositoryDiscovery::Result RepositoryDiscovery::find(const QString& folder, const std::atomic<bool>& cancel,
                                                      const ProgressCallback& progress,
                                                      std::chrono::milliseconds progressInterval) {
    Result result;
    const QString root = QDir::cleanPath(folder);
    if (isWorkingTree(root)) {
        result.repositories << root;
        return result;
    }
    using Clock = std::chrono::steady_clock;
    auto lastProgress = Clock::now();
    std::set<std::pair<dev_t, ino_t>> visited;
    // Depth-first, with an explicit stack: a deep tree cannot exhaust the thread's stack.
    std::vector<std::pair<QString, int>> pending{{root, 0}};
    bool first = true;
    while (!pending.empty()) {
        if (cancel.load(std::memory_order_relaxed)) {
            result.cancelled = true;
            break;
        }
        auto [path, depth] = std::move(pending.back());
        pending.pop_back();
        // The folder itself may be a link; everything below it is opened without following one.
        const FileDescriptor dir(first ? ::open(QFile::encodeName(path).constData(),
                                                O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)
                                       : openDirectory(path));
        first = false;
        struct stat status {};
        if (dir.get() < 0 || ::fstat(dir.get(), &status) != 0) {
            result.unreadable << path;
            continue;
        }
        if (!visited.insert({status.st_dev, status.st_ino}).second)
            continue;
        ++result.directories;
        if (depth > 0 && holdsGit(dir.get())) {
            result.repositories << path;
            continue;
        }
        if (depth >= maxDepth)
            continue;
        // fdopendir takes the descriptor over; a duplicate keeps ours to close.
        DIR* stream = ::fdopendir(::dup(dir.get()));
        if (!stream) {
            result.unreadable << path;
            continue;
        }
        std::vector<QString> children;
        bool cacheTagged = false;
        while (const dirent* entry = ::readdir(stream)) {
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            if (std::strcmp(name, "CACHEDIR.TAG") == 0)
                cacheTagged = true;
            bool isDirectory = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat child {};
                isDirectory =
                    ::fstatat(dir.get(), name, &child, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(child.st_mode);
            }
            if (!isDirectory || skippedName(name) || std::strcmp(name, ".git") == 0)
                continue;
            const QString child =
                (path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/')) + QFile::decodeName(name);
            if (!isHomeTrash(child))
                children.push_back(child);
        }
        ::closedir(stream);
        if (cacheTagged && depth > 0)
            continue;
        // Reverse order on the stack, so directories are looked into alphabetically.
        std::sort(children.begin(), children.end(), std::greater<>());
        for (QString& child : children)
            pending.emplace_back(std::move(child), depth + 1);

        if (progress && Clock::now() - lastProgress >= progressInterval) {
            lastProgress = Clock::now();
            progress({result.directories, int(result.repositories.size()), path});
        }
    }
    result.repositories.sort();
    if (progress)
        progress({result.directories, int(result.repositories.size()), {}});
    return result;
}
