#pragma once

#include "platform/Appearance.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QVariant>

#include <atomic>
#include <optional>

class QDBusPendingCall;
class QDBusServiceWatcher;

// The desktop's colour scheme as the settings portal tells it ("color-scheme" in the
// "org.freedesktop.appearance" namespace). Nothing here blocks: the value is read asynchronously with a
// short timeout, kept, and updated whenever the portal announces a change or (re)appears.
class DesktopAppearance : public Appearance {
    Q_OBJECT
public:
    explicit DesktopAppearance(const QDBusConnection& bus, int timeoutMs = 500, QObject* parent = nullptr);

    // Nothing while the portal has not answered, or when there is no bus, no portal, an error or a
    // timeout.
    std::optional<bool> prefersDark() const override;

    // The preference in a "color-scheme" value (1 dark, 0 none, 2 light), unwrapping the extra variant
    // some portal versions put around it; nothing for anything that is not a number.
    static std::optional<bool> prefersDarkFrom(const QVariant& value);

public slots:
    // Asks the portal again; the answer arrives later.
    void refresh();
    // The portal's SettingChanged signal (the bus only delivers to public slots).
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

signals:
    // A read has ended, with whatever answer or none.
    void readFinished();

private:
    void finishRead(const QDBusPendingCall& call, quint64 generation);
    void store(std::optional<bool> value);

    QDBusConnection m_bus;
    int m_timeoutMs;
    QDBusServiceWatcher* m_watcher;
    // A read that started before a later read or a change signal must not overwrite what came since.
    quint64 m_generation = 0;
    std::atomic<int> m_value; // -1 nothing, 0 light, 1 dark
};
