#pragma once

#include <QDebug>
#include <QString>
#include <QStringList>

#include <ostream>

// Readable GoogleTest failure messages for Qt strings, which it would otherwise print as bytes.
inline void PrintTo(const QString& value, std::ostream* os) {
    QString text;
    QDebug(&text).nospace() << value;
    *os << text.toStdString();
}

inline void PrintTo(const QStringList& value, std::ostream* os) {
    QString text;
    QDebug(&text).nospace() << value;
    *os << text.toStdString();
}
