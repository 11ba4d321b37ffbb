#include "platform/desktop/TrayStatusItem.h"

#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/desktop/BadgeIconEngine.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
}

TrayStatusItem::TrayStatusItem(QObject* parent) : QObject(parent), m_menu(std::make_unique<QMenu>()) {}

TrayStatusItem::~TrayStatusItem() {
    delete m_tray;
}

void TrayStatusItem::show(std::chrono::milliseconds wait) {
    MainThread::assertCurrent();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) {
        createIcon();
        return;
    }
    // Asked without blocking; a desktop whose watcher starts a little after us still gets the
    // StatusNotifierItem protocol, and one without any gets XEmbed after the wait.
    m_watcher =
        new QDBusServiceWatcher(kWatcherService, bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, &TrayStatusItem::createIcon);
    m_deadline = new QTimer(this);
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, &TrayStatusItem::createIcon);
    m_deadline->start(wait);
    auto* pending = new QDBusPendingCallWatcher(
        bus.interface()->asyncCall(QStringLiteral("NameHasOwner"), kWatcherService), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending] {
        pending->deleteLater();
        const QDBusPendingReply<bool> reply = *pending;
        if (!reply.isError() && reply.value())
            createIcon();
    });
}

bool TrayStatusItem::isShown() const {
    return m_tray && m_tray->isVisible();
}

void TrayStatusItem::createIcon() {
    if (m_tray)
        return;
    delete m_watcher;
    delete m_deadline;
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        Log::line(QStringLiteral("No system tray: the menu opens with `trelling --popup-menu`."));
    m_tray = new QSystemTrayIcon(this);
    // Set once, before the icon is shown: hosts pick up the menu they were first given, and the
    // builder changes that same menu afterwards.
    m_tray->setContextMenu(m_menu.get());
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            popUpMenu();
    });
    refreshIcon();
    m_tray->show();
}

void TrayStatusItem::setImage(const QIcon& image) {
    MainThread::assertCurrent();
    m_image = image;
    refreshIcon();
}

void TrayStatusItem::setTitle(const QString& title) {
    MainThread::assertCurrent();
    if (title == m_title)
        return;
    m_title = title;
    refreshIcon();
}

void TrayStatusItem::refreshIcon() {
    if (!m_tray)
        return;
    m_tray->setIcon(BadgeIconEngine::icon(m_image, m_title));
    m_tray->setToolTip(m_title.isEmpty() ? QStringLiteral("Trelling")
                                         : QStringLiteral("Trelling: %1 to commit or push").arg(m_title));
}

void TrayStatusItem::popUpMenu() {
    MainThread::assertCurrent();
    if (!QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) {
        m_menu->popup(QCursor::pos());
        return;
    }
    // Wayland places no popup without a parent surface, and tells no one where the pointer is: a small
    // frameless window of ours is shown where the compositor puts it, and the menu opens from it.
    if (!m_anchor) {
        m_anchor = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        m_anchor->setAttribute(Qt::WA_TranslucentBackground);
        m_anchor->resize(1, 1);
        connect(m_menu.get(), &QMenu::aboutToHide, m_anchor.get(), &QWidget::hide);
    }
    m_anchor->show();
    m_anchor->activateWindow();
    m_menu->winId();
    if (QWindow* window = m_menu->windowHandle())
        window->setTransientParent(m_anchor->windowHandle());
    m_menu->popup(m_anchor->mapToGlobal(QPoint(0, 0)));
}
