/*
 * Sends Log's lines into a list while the object lives; one mutex guards the list for the sink and
 * every reader.
 */
#include "support/LogCapture.h"

#include "platform/Log.h"

LogCapture::LogCapture() {
    Log::setSink([this](const QString& line) {
        std::lock_guard lock(m_mutex);
        m_lines << line;
    });
}

LogCapture::~LogCapture() {
    // Replacing the sink stops Log from calling the lambda, which captures this, after the object
    // is gone.
    Log::setSink({});
}

QStringList LogCapture::lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

int LogCapture::count(const QString& line) const {
    std::lock_guard lock(m_mutex);
    return int(m_lines.count(line));
}

void LogCapture::clear() {
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}
