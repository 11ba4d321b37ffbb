#pragma once

#include <QString>

#include <functional>

// Diagnostic lines on standard output: plain text, one line per call, flushed at once so the program
// can be followed from outside. Safe to call from any thread.
class Log {
public:
    // Control characters in `text` are written escaped (see escaped()), so a name with a newline in
    // it cannot split one line into two or pass for another line.
    static void line(const QString& text);

    // `text` with every control character (C0, DEL, C1, line and paragraph separators) written as
    // \n, \t, \r or \xHH / \uHHHH. With `backslash`, a backslash is doubled too, so the escaped
    // text reads back unambiguously (for fields of machine-read output).
    static QString escaped(const QString& text, bool backslash = false);

    // Tests capture the lines instead of writing them; an empty sink restores standard output.
    using Sink = std::function<void(const QString&)>;
    static void setSink(Sink sink);
};
