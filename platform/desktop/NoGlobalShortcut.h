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

private:
    QString m_why;
};
