/*
 * A GlobalShortcut that binds nothing. An empty sequence turns it off, and any other sequence is
 * reported unavailable with the reason given at construction. Adding a custom shortcut is handed
 * to GnomeCustomShortcut.
 */
#include "platform/desktop/NoGlobalShortcut.h"

#include "platform/desktop/GnomeCustomShortcut.h"

#include <QPointer>

NoGlobalShortcut::NoGlobalShortcut(QString reason, QObject* parent)
    : GlobalShortcut(parent), m_why(std::move(reason)) {}

void NoGlobalShortcut::setShortcut(const QKeySequence& sequence) {
    if (sequence.isEmpty())
        setState(State::off, {});
    else
        setState(State::unavailable, sequence, m_why);
}

bool NoGlobalShortcut::canAddCustomShortcut() const {
    return GnomeCustomShortcut::isAvailable();
}

void NoGlobalShortcut::addCustomShortcut(const QString& name, const QString& command,
                                         const QKeySequence& sequence) {
    // The guard lets the callback skip its signal when this object was destroyed before
    // GnomeCustomShortcut answered.
    QPointer<NoGlobalShortcut> self(this);
    GnomeCustomShortcut::add(name, command, sequence, this, [self](bool ok, const QString& message) {
        if (self)
            emit self->customShortcutAdded(ok, message);
    });
}
