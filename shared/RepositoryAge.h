#pragma once

#include "shared/RawEnum.h"

#include <array>

// How long the changes in a working tree have been left alone: fresh up to 30 whole minutes, old up
// to 120, antique beyond. Raw values travel to the widget and must never be renumbered.
enum class RepositoryAge : int {
    fresh = 0,
    old = 1,
    antique = 2,
};

template <> struct RawEnumCases<RepositoryAge> {
    static constexpr std::array names{"fresh", "old", "antique"};
};
