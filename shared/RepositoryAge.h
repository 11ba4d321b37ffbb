#pragma once

#include <QString>

#include <optional>

// How long the changes in a working tree have been left alone: fresh up to 30 whole minutes, old up
// to 120, antique beyond. Raw values travel to the widget and must never be renumbered.
enum class RepositoryAge : int {
    fresh = 0,
    old = 1,
    antique = 2,
};

constexpr int rawValue(RepositoryAge age) {
    return static_cast<int>(age);
}

// Nothing for a raw value outside 0...2.
std::optional<RepositoryAge> repositoryAgeFromRaw(int raw);

// The case name, as written in the enumeration.
QString toString(RepositoryAge age);

constexpr size_t qHash(RepositoryAge age, size_t seed = 0) noexcept {
    return static_cast<size_t>(rawValue(age)) ^ seed;
}
