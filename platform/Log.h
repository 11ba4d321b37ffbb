#pragma once

#include <QString>

#include <functional>

// Diagnostic lines on standard output: plain text, one line per call, flushed at once so the program
// can be followed from outside. Safe to call from any thread.
class Log {
public:
    static void line(const QString& text);

    // Tests capture the lines instead of writing them; an empty sink restores standard output.
    using Sink = std::function<void(const QString&)>;
    static void setSink(Sink sink);
};
