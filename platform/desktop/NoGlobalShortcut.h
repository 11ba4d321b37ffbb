#pragma once

#include "platform/GlobalShortcut.h"

// A session that binds no key for a program (a Wayland desktop without the shortcuts portal, no X
// server): a recorded shortcut is reported as unavailable, with what to do instead.
class NoGlobalShortcut : public GlobalShortcut {
    Q_OBJECT
public:
    explicit NoGlobalShortcut(QString reason, QObject* parent = nullptr);

    void setShortcut(const QKeySequence& sequence) override;
    void setSuspended(bool) override {}

    // On GNOME, a custom shortcut in its settings stands in.
    bool canAddCustomShortcut() const override;
    void addCustomShortcut(const QString& name, const QString& command,
                           const QKeySequence& sequence) override;

private:
    QString m_why;
};
