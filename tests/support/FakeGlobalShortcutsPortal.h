#pragma once

#include "platform/desktop/PortalGlobalShortcut.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>

// The desktop portal's GlobalShortcuts interface for tests: sessions and bindings answered through
// Request objects as the portal does, with the trigger the "desktop" chooses; it plays key presses and
// changes made in the desktop's settings, and can leave calls unanswered.
class FakeGlobalShortcutsPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)
public:
    explicit FakeGlobalShortcutsPortal(const QDBusConnection& connection, QObject* parent = nullptr);

    bool isRegistered() const { return m_registered; }
    uint version() const { return 1; }

    // The trigger the desktop reports for the next bindings; empty: bound without a key.
    void setTrigger(const QString& description) { m_trigger = description; }
    // The user cancels the desktop's dialog.
    void setCancel(bool cancel) { m_cancel = cancel; }
    void setSilent(bool silent) { m_silent = silent; }
    QList<PortalShortcut> lastBound() const { return m_bound; }
    QString session() const { return m_session; }

    void press(const QString& id);
    void changeInSettings(const QString& description);

public slots:
    QDBusObjectPath CreateSession(const QVariantMap& options);
    QDBusObjectPath BindShortcuts(const QDBusObjectPath& session, const QList<PortalShortcut>& shortcuts,
                                  const QString& parentWindow, const QVariantMap& options);

private:
    QString requestPath(const QVariantMap& options) const;
    void respond(const QString& path, uint code, const QVariantMap& results);

    QDBusConnection m_connection;
    bool m_registered = false;
    bool m_silent = false;
    bool m_cancel = false;
    QString m_trigger = QStringLiteral("Ctrl+Alt+T");
    QString m_session;
    int m_sessions = 0;
    QList<PortalShortcut> m_bound;
    QList<QDBusMessage> m_unanswered;
};
