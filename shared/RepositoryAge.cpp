/*
 * Maps RepositoryAge to and from its raw integer and case name; a raw value outside 0 to 2 gives
 * nothing.
 */
#include "shared/RepositoryAge.h"

std::optional<RepositoryAge> repositoryAgeFromRaw(int raw) {
    if (raw < rawValue(RepositoryAge::fresh) || raw > rawValue(RepositoryAge::antique))
        return std::nullopt;
    return static_cast<RepositoryAge>(raw);
}

QString toString(RepositoryAge age) {
    switch (age) {
    case RepositoryAge::fresh:
        return QStringLiteral("fresh");
    case RepositoryAge::old:
        return QStringLiteral("old");
    case RepositoryAge::antique:
        return QStringLiteral("antique");
    }
    // Reached only for a value outside the declared cases.
    return QString();
}
