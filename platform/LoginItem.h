#pragma once

// Whether the desktop starts Trelling when the user logs in. Every answer is read back from what the
// desktop will actually do, never remembered from the last request: the desktop's own startup settings
// can change it at any time. Main thread only.
class LoginItem {
public:
    enum class State {
        // The desktop starts a program that exists at login.
        on,
        // Nothing would start it: no entry, or none that the desktop reads.
        absent,
        // An entry is there but switched off (hidden or disabled), as the desktop's settings do.
        disabled,
        // An entry is there and switched on, but its program is gone (a moved or deleted copy).
        broken,
    };

    virtual ~LoginItem() = default;

    virtual State state() const = 0;
    // Switches starting at login on (pointing at the running program) or off, and answers the state read
    // back afterwards. A refusal leaves it as it was, with one line on standard output.
    virtual State setEnabled(bool on) = 0;
};
