#pragma once

#include <QStringList>

#include <mutex>

// Captures the diagnostic lines for the lifetime of the object.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();

    QStringList lines() const;
    int count(const QString& line) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};
