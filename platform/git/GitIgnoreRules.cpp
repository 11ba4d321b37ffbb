#include "platform/git/GitIgnoreRules.h"

#include "platform/git/LibGit2Support.h"

struct GitIgnoreRules::Repository {
    GitRepositoryHandle handle;
};

// A copy with data of its own: the rules are asked on another thread than the one that made them, and
// the reference count of shared string data is also touched inside Qt, where ThreadSanitizer cannot
// see it.
GitIgnoreRules::GitIgnoreRules(const QString& workTree) : m_workTree(workTree.constData(), workTree.size()) {
    git_libgit2_init();
}

GitIgnoreRules::~GitIgnoreRules() {
    m_repository.reset();
    git_libgit2_shutdown();
}

std::unique_ptr<GitIgnoreRules::Repository> GitIgnoreRules::open() const {
    auto repository = std::make_unique<Repository>();
    if (git_repository_open_ext(repository->handle.out(), QFile::encodeName(m_workTree).constData(),
                                GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0)
        repository.reset();
    return repository;
}

bool GitIgnoreRules::reload() {
    auto repository = open();
    std::lock_guard lock(m_mutex);
    m_repository = std::move(repository);
    m_isRepository = m_repository != nullptr;
    return m_isRepository;
}

bool GitIgnoreRules::isOpen() const {
    std::lock_guard lock(m_mutex);
    return m_isRepository;
}

void GitIgnoreRules::release() {
    std::lock_guard lock(m_mutex);
    m_repository.reset();
}

bool GitIgnoreRules::ignoresDirectory(const QString& relative) {
    std::lock_guard lock(m_mutex);
    if (m_isRepository && !m_repository)
        m_repository = open();
    if (!m_repository)
        return false;
    git_repository* repo = m_repository->handle.get();
    const QByteArray path = QFile::encodeName(relative);
    int ignored = 0;
    if (git_ignore_path_is_ignored(&ignored, repo, path.constData()) < 0 || !ignored)
        return false;
    GitIndexHandle index;
    if (git_repository_index(index.out(), repo) < 0)
        return true;
    // Reread only when the file changed since; a reader never takes the index lock.
    git_index_read(index.get(), 0);
    std::size_t position = 0;
    return git_index_find_prefix(&position, index.get(), (path + '/').constData()) != 0;
}
