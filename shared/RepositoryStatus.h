#pragma once

#include <QString>

#include <optional>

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

constexpr int rawValue(RepositoryStatus status) {
    return static_cast<int>(status);
}

// Nothing for a raw value outside 0...6.
std::optional<RepositoryStatus> repositoryStatusFromRaw(int raw);

// The case name, as written in the enumeration.
QString toString(RepositoryStatus status);

constexpr size_t qHash(RepositoryStatus status, size_t seed = 0) noexcept {
    return static_cast<size_t>(rawValue(status)) ^ seed;
}
