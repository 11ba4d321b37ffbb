#pragma once

#include "shared/RawEnum.h"

#include <array>

// State of a working tree as the whole application sees it. The raw values travel between the
// application and the widget, so they must never be renumbered. Ordering is by raw value: among
// ok, toPush and toCommit the greater is the more urgent.
enum class RepositoryStatus : int {
    ok = 0,
    toPush = 1,
    toCommit = 2,
    working = 3,
    unavailable = 4,
    notGit = 5,
    error = 6,
};

template <> struct RawEnumCases<RepositoryStatus> {
    static constexpr std::array names{"ok",          "toPush", "toCommit", "working",
                                      "unavailable", "notGit", "error"};
};
