/*
 * Brings a controller over the fake services into a wanted repository status by scripting the git
 * answers for a real directory under the private home.
 */
#include "support/app/ScriptedRegistry.h"

#include "platform/Bookmark.h"

#include <QDir>
#include <QSignalSpy>

using namespace std::chrono_literals;

// Members are built in declaration order (m_home, m_fake, m_services, m_registry), so m_fake
// exists before its services() is copied here.
ScriptedRegistry::ScriptedRegistry(Clock* clock) : m_services(m_fake.services()) {
    if (clock)
        m_services.clock = clock;
    m_registry = std::make_unique<RepositoriesController>(m_services, 1h);
    QSignalSpy loaded(m_registry.get(), &RepositoriesController::repositoriesLoaded);
    // Waits up to ten seconds for the initial load; the outcome is not checked.
    loaded.wait(10000);
}

ScriptedRegistry::~ScriptedRegistry() = default;

QString ScriptedRegistry::path(const QString& name) const {
    return m_home.path() + QStringLiteral("/work/") + name;
}

std::shared_ptr<Repository> ScriptedRegistry::add(const QString& name, RepositoryStatus status,
                                                  const std::optional<QString>& branch) {
    Q_ASSERT(status != RepositoryStatus::error);
    const QString directory = path(name);
    QDir().mkpath(directory);
    FakeGitAccess::Tree tree;
    tree.opens = status != RepositoryStatus::notGit;
    tree.committed = status != RepositoryStatus::toCommit && status != RepositoryStatus::working;
    tree.pushed = status != RepositoryStatus::toPush;
    tree.branch = branch;
    // A working tree counts as changed now; every other status is dated 45 × 60 = 2700 seconds
    // earlier.
    tree.lastModified = m_services.clock->now().addSecs(status == RepositoryStatus::working ? 0 : -45 * 60);
    m_fake.git.set(directory, tree);
    const QByteArray bookmark = Bookmark::create(directory).value();
    // For unavailable, the bookmark is made while the directory exists, and then the directory is
    // deleted, so the registry holds a bookmark to a missing directory.
    if (status == RepositoryStatus::unavailable)
        QDir(directory).removeRecursively();
    m_registry->addRepositoryWithName(name, bookmark);
    return m_registry->repository(name);
}
