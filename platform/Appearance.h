#pragma once

#include <QObject>

#include <optional>

// The desktop's light or dark preference, as far as it is known.
class Appearance : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // True when the desktop prefers dark, false when it prefers light or has no preference; nothing
    // while that is not known. Safe to call from any thread.
    virtual std::optional<bool> prefersDark() const = 0;

signals:
    // The known preference changed (including from or to nothing); emitted on the object's thread.
    void changed();
};
