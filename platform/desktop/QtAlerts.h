#pragma once

#include "platform/Alerts.h"

#include <QDBusConnection>
#include <QObject>

// Alerts as QMessageBox, the application panel as a list of installed applications with Qt's own file
// dialog for any other, folders through the desktop portal's file chooser (Qt's dialog picks one folder
// only) with Qt's dialog as the fallback. Without a display every question gets its cancelling answer and is
// written to standard output.
class QtAlerts : public QObject, public Alerts {
    Q_OBJECT
public:
    enum class Display { Available, Absent };

    // Whether there is a display is the program's decision (DisplayPresence), made once at start.
    // `bus` is where the desktop portal is looked for: the session bus, or a test's own.
    QtAlerts(Display display, const QDBusConnection& bus, QObject* parent = nullptr);

    bool canAsk() const override { return hasDisplay(); }
    int runAlert(const Question& question) override;
    void chooseApplication(const QString& title, const QString& category, QObject* context,
                           ApplicationChosen done) override;
    void chooseDirectories(const QString& title, QObject* context, DirectoriesChosen done) override;

    bool hasDisplay() const;

private:
    // Qt's file dialog on desktop entries and executables anywhere; `answer` is already guarded.
    void chooseApplicationFile(const QString& title, const ApplicationChosen& answer);
    void chooseDirectoriesWithDialog(const QString& title, QObject* context, DirectoriesChosen done);

    Display m_display;
    QDBusConnection m_bus;
};
