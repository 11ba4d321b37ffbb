#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>

#include <optional>
#include <utility>

// A tray host written for tests: it owns org.kde.StatusNotifierWatcher on the connection it is given,
// says a host is there, and records the items that register, so that a program's tray icon can be
// seen from outside. Give it its own connection, so that what it receives has travelled through the
// bus.
class FakeStatusNotifierWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)
public:
    // An item as it registered: the service it named and the unique name of its sender.
    struct Item {
        QString service;
        QString sender;
    };

    explicit FakeStatusNotifierWatcher(const QDBusConnection& connection, QObject* parent = nullptr);
    ~FakeStatusNotifierWatcher() override;

    // False when the name or the object could not be registered.
    bool isRegistered() const { return m_registered; }
    QList<Item> items() const { return m_items; }

    // The labels of an item's exported menu, depth first, asked over com.canonical.dbusmenu as a tray
    // host would; nothing when the item or its menu does not answer.
    std::optional<QStringList> menuLabels(const Item& item) const;
    // Tells the item that each submenu of its exported menu is about to show, as a host does when the
    // user opens one; false when the item or its menu does not answer.
    bool openSubmenus(const Item& item) const;

    QStringList RegisteredStatusNotifierItems() const;
    bool IsStatusNotifierHostRegistered() const { return true; }
    int ProtocolVersion() const { return 0; }

public slots:
    // The D-Bus interface. Only these are public slots, since all public slots are exported.
    void RegisterStatusNotifierItem(const QString& service);
    void RegisterStatusNotifierHost(const QString& service);

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    // The item's exported menu: its object path and the root node of its whole layout.
    std::optional<std::pair<QString, QDBusArgument>> layout(const Item& item) const;

    QDBusConnection m_connection;
    bool m_registered = false;
    QList<Item> m_items;
};
