#pragma once

#include "platform/StatusItem.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QDBusServiceWatcher;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;

// The status item as a tray icon. Qt chooses once per process between the StatusNotifierItem
// protocol and XEmbed, at the moment the icon is made, so the icon is only made once the desktop's
// StatusNotifierWatcher is there, or after a short wait for it. The menu exists from the start; with
// no tray at all (no display, or a desktop without one) it still does, and popUpMenu() shows it.
class TrayStatusItem : public QObject, public StatusItem {
    Q_OBJECT
public:
    explicit TrayStatusItem(QObject* parent = nullptr);
    ~TrayStatusItem() override;

    // Shows the icon, now or once the watcher appears (at most `wait` later).
    void show(std::chrono::milliseconds wait = std::chrono::milliseconds(3000));
    bool isShown() const;

    void setImage(const QIcon& image) override;
    QIcon image() const override { return m_image; }
    void setTitle(const QString& title) override;
    QString title() const override { return m_title; }
    QMenu* menu() const override { return m_menu.get(); }
    void popUpMenu() override;

private:
    void createIcon();
    void refreshIcon();

    std::unique_ptr<QMenu> m_menu;
    QPointer<QSystemTrayIcon> m_tray;
    QPointer<QDBusServiceWatcher> m_watcher;
    QPointer<QTimer> m_deadline;
    QIcon m_image;
    QString m_title;
    // On Wayland a popup needs a window of ours to hang from.
    std::unique_ptr<QWidget> m_anchor;
};
