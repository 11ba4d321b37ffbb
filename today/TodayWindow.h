#pragma once

#include <QWidget>

#include <chrono>
#include <memory>

class Clock;
class FileEventMonitor;
class FileEvents;
class OneShotTimer;
class QScrollArea;
class TodayViewController;
struct Services;

// The window that hosts the list and decides when it refreshes: at once, whenever something changes
// in the directory of the shared settings suite, and every refreshInterval in case a change was
// missed. The suite file is replaced by rename on every publish, so its directory is what is watched.
class TodayWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds watchLatency{250};
    static constexpr std::chrono::seconds refreshInterval{60};

    // Uses the clock, file events, worker and workspace of `services`.
    explicit TodayWindow(const Services& services, QWidget* parent = nullptr);
    ~TodayWindow() override;

    // First refresh, then the watch and the periodic refresh.
    void start();

    TodayViewController* controller() const { return m_controller; }
    // The directory being watched: the one holding the shared suite file.
    QString watchedDirectory() const { return m_watchedDirectory; }

    QSize sizeHint() const override;

private:
    void refresh();
    void scheduleRefresh();
    void fitToContents();

    FileEvents& m_fileEvents;
    Clock& m_clock;
    QScrollArea* m_scroll;
    TodayViewController* m_controller;
    QString m_watchedDirectory;
    std::unique_ptr<FileEventMonitor> m_monitor;
    std::unique_ptr<OneShotTimer> m_periodic;
};
