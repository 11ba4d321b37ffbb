#pragma once

#include "app/RepositoriesController.h"
#include "app/RepositoryServices.h"
#include "shared/RepositoryStatus.h"
#include "support/ScopedXdgHome.h"
#include "support/app/FakeServices.h"

#include <memory>
#include <optional>

// A registry over a private store whose repositories are real directories with scripted git answers,
// checked inline, so a test brings a repository into a given status with one call. Every service is a
// double (FakeServices); time is virtual unless another clock is handed in.
class ScriptedRegistry {
public:
    explicit ScriptedRegistry(Clock* clock = nullptr);
    ~ScriptedRegistry();

    // Registers `name` and lets its first check bring it into `status` (any status but error, which
    // no check gives). Work left alone is 45 minutes old, so toCommit and toPush are old and working
    // is fresh.
    std::shared_ptr<Repository> add(const QString& name, RepositoryStatus status,
                                    const std::optional<QString>& branch = QStringLiteral("main"));

    RepositoriesController& registry() { return *m_registry; }
    Clock& clock() { return *m_services.clock; }
    ManualClock& manualClock() { return m_fake.clock; }
    FakeFileEvents& events() { return m_fake.events; }
    FakeGitAccess& git() { return m_fake.git; }
    FakeServices& fake() { return m_fake; }
    const RepositoryServices& services() const { return m_services; }
    QString path(const QString& name) const;

private:
    ScopedXdgHome m_home;
    FakeServices m_fake;
    RepositoryServices m_services;
    std::unique_ptr<RepositoriesController> m_registry;
};
