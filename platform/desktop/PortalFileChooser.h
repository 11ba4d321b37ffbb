#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

// One request to the desktop portal's file chooser (org.freedesktop.portal.FileChooser) for several
// folders at once. The object lives until the portal has answered, then deletes itself.
class PortalFileChooser : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(std::optional<QStringList>)>;

    // Asks the portal. Later, exactly one of the callbacks runs: `done` with the chosen folders (nothing
    // when cancelled), or `unavailable` when no portal takes the request.
    static void chooseDirectories(const QDBusConnection& bus, const QString& title, Done done,
                                  std::function<void()> unavailable);

private slots:
    void handleResponse(uint response, const QVariantMap& results);

private:
    PortalFileChooser(const QDBusConnection& bus, Done done, std::function<void()> unavailable);
    void start(const QString& title);
    bool listenOn(const QString& requestPath);
    void stopListening();

    QDBusConnection m_bus;
    QString m_requestPath;
    Done m_done;
    std::function<void()> m_unavailable;
    bool m_answered = false;
};
