/*
 * Checks DisplayPresence::hasDisplay against a table of environments built from DISPLAY,
 * WAYLAND_DISPLAY and QT_QPA_PLATFORM, where each variable a case sets to nullptr is left out.
 */
#include "platform/desktop/DisplayPresence.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* display;  // nullptr: unset
    const char* wayland;  // nullptr: unset
    const char* platform; // QT_QPA_PLATFORM; nullptr: unset
    bool expected;
};

// A default QProcessEnvironment is empty rather than the process's own, so only the case's
// variables are seen. An empty string is inserted as set-but-empty, which is distinct from unset.
QProcessEnvironment environmentOf(const Case& c) {
    QProcessEnvironment environment;
    const std::pair<const char*, const char*> variables[] = {
        {"DISPLAY", c.display}, {"WAYLAND_DISPLAY", c.wayland}, {"QT_QPA_PLATFORM", c.platform}};
    for (const auto& [name, value] : variables)
        if (value)
            environment.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    return environment;
}

TEST(DisplayPresenceTest, DecidesFromTheDisplayVariablesAndQtsPlatform) {
    // Per the table, a display needs a non-empty DISPLAY or WAYLAND_DISPLAY. A platform whose
    // leading name, before any ':' options or ';' fallbacks, is offscreen or minimal rules a
    // display out, while an empty platform does not.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, false},
        {"", nullptr, nullptr, false}, // set but empty names no display
        {"", "", nullptr, false},
        {":0", nullptr, nullptr, true},
        {nullptr, "wayland-0", nullptr, true},
        {"", "wayland-0", nullptr, true},
        {":0", "wayland-0", nullptr, true},
        {":0", nullptr, "offscreen", false},
        {nullptr, "wayland-0", "minimal", false},
        {":0", nullptr, "offscreen:fontengine=freetype", false},
        {":0", nullptr, "minimal;xcb", false},
        {":0", nullptr, "xcb", true},
        {nullptr, "wayland-0", "wayland;xcb", true},
        {":0", nullptr, "", true},
        {nullptr, nullptr, "xcb", false}, // asking for X11 does not make a display
    };
    for (const Case& c : cases) {
        // The message spells out every variable so a failing row can be told apart.
        EXPECT_EQ(DisplayPresence::hasDisplay(environmentOf(c)), c.expected)
            << "DISPLAY=" << (c.display ? c.display : "(unset)")
            << " WAYLAND_DISPLAY=" << (c.wayland ? c.wayland : "(unset)")
            << " QT_QPA_PLATFORM=" << (c.platform ? c.platform : "(unset)");
    }
}

} // namespace
