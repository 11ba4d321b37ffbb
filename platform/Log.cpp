#include "platform/Log.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex& logMutex() {
    static std::mutex mutex;
    return mutex;
}
Log::Sink& currentSink() {
    static Log::Sink sink;
    return sink;
}
} // namespace

void Log::line(const QString& text) {
    std::lock_guard lock(logMutex());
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
