#pragma once

#include <QKeyCombination>
#include <QString>

#include <optional>

// The key of a recorded chord, named the way the desktop's shortcut services name keys: a lowercase
// letter or digit, or F1 to F35. Other keys have no name they all share.
namespace ChordText {
std::optional<QString> keyName(QKeyCombination chord);
} // namespace ChordText
