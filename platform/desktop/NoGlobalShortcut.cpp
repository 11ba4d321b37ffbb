#include "platform/desktop/NoGlobalShortcut.h"

NoGlobalShortcut::NoGlobalShortcut(QString reason, QObject* parent)
    : GlobalShortcut(parent), m_why(std::move(reason)) {}

void NoGlobalShortcut::setShortcut(const QKeySequence& sequence) {
    if (sequence.isEmpty())
        setState(State::off, {});
    else
        setState(State::unavailable, sequence, m_why);
}
