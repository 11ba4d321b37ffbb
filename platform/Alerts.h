#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <optional>

// Questions put to the user: modal alerts and the open panels that choose an application or folders.
// Panels are not modal: they return at once and call back when closed. Main thread only.
class Alerts {
public:
    struct Question {
        QString message;
        QString informativeText;
        // In the order shown; the first one is the default button.
        QStringList buttons;
        // The answer when the user dismisses the alert, or when nobody can be asked; -1 for the last.
        int cancelButton = -1;

        int cancelIndex() const {
            return cancelButton >= 0 ? cancelButton : std::max(int(buttons.size()) - 1, 0);
        }
    };

    // Path of the chosen application, nothing when cancelled.
    using ApplicationChosen = std::function<void(std::optional<QString>)>;
    // The chosen folders in the panel's order, nothing when cancelled.
    using DirectoriesChosen = std::function<void(std::optional<QStringList>)>;

    virtual ~Alerts() = default;

    // Shows the alert and waits for it; the index of the button pressed.
    virtual int runAlert(const Question& question) = 0;

    // An open panel for one application: a desktop entry or an executable. `done` runs later, once,
    // unless `context` (when given) is gone by then.
    virtual void chooseApplication(const QString& title, QObject* context, ApplicationChosen done) = 0;

    // An open panel for one or more folders at once; called back like chooseApplication().
    virtual void chooseDirectories(const QString& title, QObject* context, DirectoriesChosen done) = 0;
};
