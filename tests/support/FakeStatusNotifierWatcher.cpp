/*
 * Plays the tray watcher on a D-Bus connection so a program's tray icon can be checked from
 * outside. The constructor exports this object at /StatusNotifierWatcher and claims the watcher
 * name. Items that call RegisterStatusNotifierItem over the bus are added to m_items, which the
 * property and items() report. menuLabels and openSubmenus act as a tray host would: each first
 * fetches the item's menu path and whole dbusmenu layout through layout(), then walks that tree
 * depth first with visitNodes. Every outgoing call blocks for up to kCallTimeoutMs.
 */
#include "support/FakeStatusNotifierWatcher.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <functional>

namespace {

const QString service = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString path = QStringLiteral("/StatusNotifierWatcher");
constexpr int kCallTimeoutMs = 5000;

// Visits one node of a GetLayout answer, (ia{sv}av), then its children, depth first.
void visitNodes(const QDBusArgument& node, const std::function<void(int id, const QVariantMap&)>& visit) {
    // Each child arrives as a variant wrapping another (ia{sv}av) structure, so the recursion
    // unwraps it first; the begin and end calls must pair in this nesting or the argument's read
    // position goes wrong.
    int id = 0;
    QVariantMap properties;
    node.beginStructure();
    node >> id >> properties;
    visit(id, properties);
    node.beginArray();
    while (!node.atEnd()) {
        QDBusVariant child;
        node >> child;
        visitNodes(child.variant().value<QDBusArgument>(), visit);
    }
    node.endArray();
    node.endStructure();
}

} // namespace

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(const QDBusConnection& connection, QObject* parent)
    : QObject(parent), m_connection(connection) {
    // The object is registered before the name, so a client that sees the name already finds the
    // object; the && skips claiming the name when the object fails, and m_registered is false in
    // either failure.
    m_registered =
        m_connection.registerObject(path, this,
                                    QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                        QDBusConnection::ExportAllProperties) &&
        m_connection.registerService(service);
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() {
    m_connection.unregisterService(service);
    m_connection.unregisterObject(path);
}

QStringList FakeStatusNotifierWatcher::RegisteredStatusNotifierItems() const {
    QStringList services;
    for (const Item& item : m_items)
        services << item.service;
    return services;
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierItem(const QString& itemService) {
    // Some items name an object path instead of a service; then the sender is the service.
    const QString sender = message().service();
    m_items << Item{itemService.startsWith(QLatin1Char('/')) ? sender : itemService, sender};
    // The signal carries the argument as received, not the service recorded in m_items.
    emit StatusNotifierItemRegistered(itemService);
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierHost(const QString&) {
    emit StatusNotifierHostRegistered();
}

std::optional<std::pair<QString, QDBusArgument>> FakeStatusNotifierWatcher::layout(const Item& item) const {
    // The item's Menu property is read with Properties.Get on /StatusNotifierItem at the service
    // it named; the reply's first argument is a variant wrapping the menu's object path.
    QDBusMessage get = QDBusMessage::createMethodCall(item.service, QStringLiteral("/StatusNotifierItem"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
    const QDBusMessage menuReply = m_connection.call(get, QDBus::Block, kCallTimeoutMs);
    if (menuReply.type() != QDBusMessage::ReplyMessage || menuReply.arguments().isEmpty())
        return std::nullopt;
    const QDBusObjectPath menuPath =
        qvariant_cast<QDBusObjectPath>(menuReply.arguments().first().value<QDBusVariant>().variant());
    if (menuPath.path().isEmpty())
        return std::nullopt;

    // GetLayout goes to the sender's unique name, not to the named service.
    QDBusMessage layout = QDBusMessage::createMethodCall(
        item.sender, menuPath.path(), QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
    // Asks for the root node (id 0), every depth (-1) and, with the empty list, all properties.
    layout << 0 << -1 << QStringList();
    const QDBusMessage layoutReply = m_connection.call(layout, QDBus::Block, kCallTimeoutMs);
    // The reply holds a revision number and then the root node, so fewer than two arguments means
    // no layout.
    if (layoutReply.type() != QDBusMessage::ReplyMessage || layoutReply.arguments().size() < 2)
        return std::nullopt;
    return std::pair{menuPath.path(), layoutReply.arguments().at(1).value<QDBusArgument>()};
}

std::optional<QStringList> FakeStatusNotifierWatcher::menuLabels(const Item& item) const {
    const auto menu = layout(item);
    if (!menu)
        return std::nullopt;
    QStringList labels;
    visitNodes(menu->second, [&labels](int, const QVariantMap& properties) {
        // Nodes without a label property add nothing to the list.
        if (const auto label = properties.value(QStringLiteral("label")); label.isValid())
            labels << label.toString();
    });
    return labels;
}

bool FakeStatusNotifierWatcher::openSubmenus(const Item& item) const {
    const auto menu = layout(item);
    if (!menu)
        return false;
    QList<int> ids;
    // Submenu ids are gathered during the walk and the AboutToShow calls are made only after it
    // ends.
    visitNodes(menu->second, [&ids](int id, const QVariantMap& properties) {
        if (properties.value(QStringLiteral("children-display")).toString() == QLatin1String("submenu"))
            ids << id;
    });
    for (const int id : ids) {
        QDBusMessage show =
            QDBusMessage::createMethodCall(item.sender, menu->first, QStringLiteral("com.canonical.dbusmenu"),
                                           QStringLiteral("AboutToShow"));
        show << id;
        // Stops at the first call that gets no reply, after the earlier ids were already sent; a
        // menu with no submenus returns true.
        if (m_connection.call(show, QDBus::Block, kCallTimeoutMs).type() != QDBusMessage::ReplyMessage)
            return false;
    }
    return true;
}
