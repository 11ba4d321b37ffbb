#pragma once

#include <QKeySequence>
#include <QObject>
#include <QString>

// The desktop-wide key that pops up the menu. One implementation per kind of session (the desktop's
// shortcut service, the portal, a key grab on X11, or none), chosen once at start. Every state change
// is signalled, so the preferences can tell the truth about it. Main thread only.
class GlobalShortcut : public QObject {
    Q_OBJECT
public:
    enum class State {
        // No shortcut is set.
        off,
        // Asked for; the answer is on its way.
        pending,
        bound,
        // Another program holds the key.
        taken,
        // The desktop's own settings gave the action another key (shown by shortcut()).
        changedElsewhere,
        // This session offers no way to bind a key (reason() says which, and what to do instead).
        unavailable,
    };

    using QObject::QObject;

    // Binds one chord; an empty sequence removes the binding.
    virtual void setShortcut(const QKeySequence& sequence) = 0;
    // Released while suspended, so the key reaches the window that records a new one.
    virtual void setSuspended(bool suspended) = 0;

    // A custom keyboard shortcut added to the desktop's settings instead, running `command`; offered
    // where the session binds nothing itself. Done without blocking; the answer comes as
    // customShortcutAdded.
    virtual bool canAddCustomShortcut() const { return false; }
    virtual void addCustomShortcut(const QString& name, const QString& command,
                                   const QKeySequence& sequence) {
        Q_UNUSED(name);
        Q_UNUSED(command);
        Q_UNUSED(sequence);
    }

    State state() const { return m_state; }
    // The key as the desktop has it: the one asked for, or the one the desktop chose instead.
    QKeySequence shortcut() const { return m_shortcut; }
    QString reason() const { return m_reason; }
    // The key as the desktop writes it, where it says so in its own words; empty otherwise.
    QString shortcutText() const { return m_text; }

signals:
    void activated();
    void stateChanged();
    void customShortcutAdded(bool ok, const QString& message);

protected:
    void setState(State state, const QKeySequence& shortcut, const QString& reason = {},
                  const QString& text = {}) {
        if (state == m_state && shortcut == m_shortcut && reason == m_reason && text == m_text)
            return;
        m_state = state;
        m_shortcut = shortcut;
        m_reason = reason;
        m_text = text;
        emit stateChanged();
    }

private:
    State m_state = State::off;
    QKeySequence m_shortcut;
    QString m_reason;
    QString m_text;
};
