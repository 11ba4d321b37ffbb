/*
 * Letters and digits keep their Qt key code, lowercased as a character; F keys are counted from
 * F1, so Key_F12 gives "F12".
 */
#include "platform/desktop/ChordText.h"

#include <QChar>

std::optional<QString> ChordText::keyName(QKeyCombination chord) {
    const int key = chord.key();
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return QString(QChar(key).toLower());
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    return std::nullopt;
}
