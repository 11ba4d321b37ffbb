#pragma once

#include <optional>

// The desktop's light or dark preference, as far as it is known.
class Appearance {
public:
    virtual ~Appearance() = default;

    // True when the desktop prefers dark, false when it prefers light or has no preference; nothing
    // while that is not known. Safe to call from any thread.
    virtual std::optional<bool> prefersDark() const = 0;
};
