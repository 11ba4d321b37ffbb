/*
 * Maps RepositoryStatus to and from its raw integer and case name. Raw values are accepted from ok
 * (0) to error (6), and the names match the case names.
 */
#include "shared/RepositoryStatus.h"

std::optional<RepositoryStatus> repositoryStatusFromRaw(int raw) {
    // For example, -1 or 7 gives nothing.
    if (raw < rawValue(RepositoryStatus::ok) || raw > rawValue(RepositoryStatus::error))
        return std::nullopt;
    return static_cast<RepositoryStatus>(raw);
}

QString toString(RepositoryStatus status) {
    switch (status) {
    case RepositoryStatus::ok:
        return QStringLiteral("ok");
    case RepositoryStatus::toPush:
        return QStringLiteral("toPush");
    case RepositoryStatus::toCommit:
        return QStringLiteral("toCommit");
    case RepositoryStatus::working:
        return QStringLiteral("working");
    case RepositoryStatus::unavailable:
        return QStringLiteral("unavailable");
    case RepositoryStatus::notGit:
        return QStringLiteral("notGit");
    case RepositoryStatus::error:
        return QStringLiteral("error");
    }
    // Reached only for a value outside the declared cases.
    return QString();
}
