/*
 * A widget that records one global shortcut into user defaults under kKey, with a key-sequence
 * editor and a clear button. When the editor finishes, recorded() keeps only a chord that
 * normalized() accepts, stores it as portable text and emits shortcutChanged, or emits refused and
 * shows the stored shortcut again. clear() removes the stored value. The event filter reports the
 * editor gaining or losing focus as recordingChanged.
 */
#include "app/UI/ShortcutRecorder.h"

#include "platform/UserDefaults.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequenceEdit>
#include <QToolButton>

namespace {

// Keys that type no text and are rarely used otherwise, so they may be a shortcut on their own.
bool standsAlone(int key) {
    // Function, print, pause and scroll-lock keys, plus the Qt key codes from Key_Back up to
    // Key_unknown.
    return (key >= Qt::Key_F1 && key <= Qt::Key_F35) || key == Qt::Key_Print || key == Qt::Key_Pause ||
           key == Qt::Key_ScrollLock || (key >= Qt::Key_Back && key < Qt::Key_unknown);
}

bool isModifierKey(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Meta || key == Qt::Key_Alt ||
           key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R;
}

} // namespace

ShortcutRecorder::ShortcutRecorder(UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), m_defaults(defaults), m_edit(new QKeySequenceEdit(this)),
      m_clear(new QToolButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_edit, 1);
    m_clear->setIcon(QIcon::fromTheme(QStringLiteral("edit-clear")));
    m_clear->setText(QStringLiteral("Clear"));
    m_clear->setToolTip(QStringLiteral("No shortcut"));
    layout->addWidget(m_clear);
    m_edit->setKeySequence(stored(defaults));
    m_edit->installEventFilter(this);
    // A recording ends a second after the last key, or when the editor loses the focus.
    connect(m_edit, &QKeySequenceEdit::editingFinished, this, [this] { recorded(m_edit->keySequence()); });
    connect(m_clear, &QToolButton::clicked, this, &ShortcutRecorder::clear);
}

std::optional<QKeySequence> ShortcutRecorder::normalized(const QKeySequence& typed) {
    if (typed.isEmpty())
        return std::nullopt;
    // Only the first chord counts: "Ctrl+K, Ctrl+S" is kept as Ctrl+K alone.
    const QKeyCombination chord = typed[0];
    const int key = chord.key();
    if (key == 0 || key == Qt::Key_unknown || isModifierKey(key))
        return std::nullopt;
    const Qt::KeyboardModifiers mods = chord.keyboardModifiers();
    // Shift does not count as a modifier here: Shift+A is refused, while Shift+F5 passes because
    // F5 stands alone.
    if (!(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) && !standsAlone(key))
        return std::nullopt;
    return QKeySequence(chord);
}

QKeySequence ShortcutRecorder::stored(UserDefaults& defaults) {
    const auto text = defaults.string(QString::fromLatin1(kKey));
    if (!text || text->isEmpty())
        return {};
    // A missing or empty stored text reads as no shortcut, and so does one that normalized()
    // rejects.
    const auto chord = normalized(QKeySequence::fromString(*text, QKeySequence::PortableText));
    return chord.value_or(QKeySequence());
}

QKeySequence ShortcutRecorder::shortcut() const {
    return stored(m_defaults);
}

void ShortcutRecorder::recorded(const QKeySequence& typed) {
    // An empty recording, such as focus leaving before any key, changes nothing.
    if (typed.isEmpty())
        return;
    const auto chord = normalized(typed);
    const QKeySequence before = shortcut();
    // A refused chord puts the editor back on the stored shortcut.
    m_edit->setKeySequence(chord.value_or(before));
    // Done: the keys go back to the desktop, and the shortcut's own binding returns.
    m_edit->clearFocus();
    if (!chord) {
        emit refused(QStringLiteral("A shortcut needs Ctrl, Alt or Super with its key."));
        return;
    }
    // Recording the shortcut already stored writes nothing and emits nothing.
    if (*chord == before)
        return;
    m_defaults.set(QString::fromLatin1(kKey), chord->toString(QKeySequence::PortableText));
    emit shortcutChanged(*chord);
}

void ShortcutRecorder::clear() {
    m_edit->clear();
    // With nothing stored, clearing only empties the editor, and no signal fires.
    if (!m_defaults.object(QString::fromLatin1(kKey)))
        return;
    m_defaults.remove(QString::fromLatin1(kKey));
    emit shortcutChanged({});
}

bool ShortcutRecorder::eventFilter(QObject* watched, QEvent* event) {
    // Focus marks recording: it starts with FocusIn and ends with FocusOut.
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        emit recordingChanged(event->type() == QEvent::FocusIn);
    return QWidget::eventFilter(watched, event);
}
