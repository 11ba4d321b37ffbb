#pragma once

#include "platform/Appearance.h"

#include <atomic>

// A desktop whose light or dark preference the test sets; unknown until then.
class FixedAppearance : public Appearance {
public:
    std::optional<bool> prefersDark() const override {
        const int value = m_value.load();
        return value < 0 ? std::nullopt : std::optional<bool>(value == 1);
    }
    // Told as the desktop tells a change: only when the value is another.
    void set(std::optional<bool> dark) {
        const int value = dark ? int(*dark) : -1;
        if (m_value.exchange(value) != value)
            emit changed();
    }

private:
    std::atomic<int> m_value = -1;
};
