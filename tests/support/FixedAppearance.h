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
    void set(std::optional<bool> dark) { m_value = dark ? int(*dark) : -1; }

private:
    std::atomic<int> m_value = -1;
};
