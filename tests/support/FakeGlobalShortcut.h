#pragma once

#include "platform/GlobalShortcut.h"

#include <QList>

// A binder that records what it was asked and reports whatever state a test gives it.
class FakeGlobalShortcut : public GlobalShortcut {
    Q_OBJECT
public:
    void setShortcut(const QKeySequence& sequence) override {
        m_requests << sequence;
        setState(sequence.isEmpty() ? State::off : m_answer, sequence, m_reason);
    }
    void setSuspended(bool suspended) override { m_suspensions << suspended; }

    // How later requests are answered.
    void answerWith(State state, const QString& reason = {}) {
        m_answer = state;
        m_reason = reason;
    }
    // The desktop changes the state on its own.
    void report(State state, const QKeySequence& shortcut) { setState(state, shortcut); }
    void press() { emit activated(); }

    QList<QKeySequence> requests() const { return m_requests; }
    QList<bool> suspensions() const { return m_suspensions; }

private:
    State m_answer = State::bound;
    QString m_reason;
    QList<QKeySequence> m_requests;
    QList<bool> m_suspensions;
};
