/*
 * Writes diagnostic lines one at a time, either to a replaceable sink or to standard output, under
 * a single process-wide mutex. Each line is escaped by escaped() before the lock is taken. It is
 * then handed whole to the sink, or written with its newline and flushed, so lines from different
 * threads never mix.
 */
#include "platform/Log.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace {
// Function-local statics are built on first use, in a thread-safe way, so logging does not depend
// on the order in which other files' statics are initialised.
std::mutex& logMutex() {
    static std::mutex mutex;
    return mutex;
}
Log::Sink& currentSink() {
    static Log::Sink sink;
    return sink;
}
} // namespace

QString Log::escaped(const QString& text, bool backslash) {
    const auto needsEscape = [backslash](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029 || (backslash && u == '\\');
    };
    // When nothing needs escaping the input comes back as is, and no new string is built.
    if (std::none_of(text.begin(), text.end(), needsEscape))
        return text;
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (!needsEscape(c)) {
            out += c;
            continue;
        }
        switch (c.unicode()) {
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        default:
            out += c.unicode() <= 0xff ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                                       : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        }
    }
    return out;
}

void Log::line(const QString& raw) {
    const QString text = escaped(raw);
    std::lock_guard lock(logMutex());
    // An empty std::function tests false, so after setSink({}) lines go back to standard output.
    if (currentSink()) {
        currentSink()(text);
        return;
    }
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Log::setSink(Sink sink) {
    std::lock_guard lock(logMutex());
    currentSink() = std::move(sink);
}
