#pragma once

#include <QProcessEnvironment>

// Whether the program has a display to show windows on, decided once at start from the environment
// it was given: Qt told to draw offscreen or on the minimal platform has none whatever else is set;
// otherwise an X11 or Wayland display named by a non-empty DISPLAY or WAYLAND_DISPLAY is one.
class DisplayPresence {
public:
    DisplayPresence() = delete;

    static bool hasDisplay(const QProcessEnvironment& environment);
};
