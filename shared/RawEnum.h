#pragma once

#include <QString>

#include <cstddef>
#include <optional>
#include <type_traits>

// The plumbing shared by the enumerations whose raw values travel between the programs: the raw
// value, the case for a raw value, the case name and the hash. An enumeration takes part by
// specialising RawEnumCases with a `names` array of its case names in raw-value order; its raw values
// run from 0 without gaps.
template <typename Enum> struct RawEnumCases;

template <typename Enum>
concept RawEnum = std::is_enum_v<Enum> && requires {
    RawEnumCases<Enum>::names.size();
};

template <RawEnum Enum> constexpr int rawValue(Enum value) {
    return static_cast<int>(value);
}

// Nothing for a raw value outside the cases.
template <RawEnum Enum> constexpr std::optional<Enum> fromRawValue(int raw) {
    if (raw < 0 || raw >= int(RawEnumCases<Enum>::names.size()))
        return std::nullopt;
    return static_cast<Enum>(raw);
}

// The case name, as written in the enumeration.
template <RawEnum Enum> QString toString(Enum value) {
    const auto& names = RawEnumCases<Enum>::names;
    const int raw = rawValue(value);
    return raw >= 0 && raw < int(names.size()) ? QString::fromLatin1(names[size_t(raw)]) : QString();
}

template <RawEnum Enum> constexpr size_t qHash(Enum value, size_t seed = 0) noexcept {
    return static_cast<size_t>(rawValue(value)) ^ seed;
}
