#pragma once

#include "platform/Services.h"

#include <QString>

#include <functional>

class Repository;

// What a repository and the registry need: the program's services, plus the one seam that belongs to
// the application rather than the platform. It extends the set instead of holding one, so code that
// only needs the platform takes it as a plain Services.
struct RepositoryServices : Services {
    // Where the ageing timers hand a repository whose work has been left alone: the reminder command.
    // Unset, the ageing action still checks and reports, but reminds nobody.
    std::function<void(Repository&)> remind;
    // Told why the store failed, just before the program ends (see DataController): the reason then
    // reaches the user, not only standard error. Unset, it reaches standard error only.
    std::function<void(const QString& message)> storeFailed;
};
