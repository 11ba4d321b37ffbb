#pragma once

#include "shared/RepositoryStatus.h"

#include <QList>
#include <QString>

#include <optional>

class RepositoriesController;

// What a panel shows of the application: the aggregate state, how many repositories have something
// to commit or push (the tray's count) and which, out of how many. Written either as one JSON object
// for a Waybar custom module or as one plain line for polybar, i3blocks and tmux.
class StatusLine {
public:
    enum class Format { waybar, line };

    struct Entry {
        QString name;
        RepositoryStatus status = RepositoryStatus::ok;
        bool operator==(const Entry&) const = default;
    };

    // The format a --format value names; nothing for an unknown one.
    static std::optional<Format> format(const QString& name);

    // Nothing runs: class "stopped".
    StatusLine() = default;
    // The repositories that need attention are those to commit or to push.
    StatusLine(RepositoryStatus aggregate, QList<Entry> attention, int total);
    static StatusLine of(const RepositoriesController& registry);

    // The CSS class / first word: the aggregate's own name, or "stopped".
    QString className() const;
    // One line, with no newline in it.
    QString text(Format format) const;

    bool operator==(const StatusLine&) const = default;

private:
    QString waybar() const;
    QString line() const;

    bool m_running = false;
    RepositoryStatus m_aggregate = RepositoryStatus::ok;
    // Most urgent first, then by name.
    QList<Entry> m_attention;
    int m_total = 0;
};
