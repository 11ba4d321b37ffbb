#include "support/ScopedXdgHome.h"

#include <QDir>

ScopedXdgHome::ScopedXdgHome() {
    const QByteArray root = m_dir.path().toUtf8();
    // HOME becomes the temporary root itself (empty suffix); the three XDG variables become
    // subdirectories of it.
    const QList<QPair<QByteArray, QByteArray>> targets = {{"HOME", ""},
                                                          {"XDG_CONFIG_HOME", "/config"},
                                                          {"XDG_DATA_HOME", "/data"},
                                                          {"XDG_CACHE_HOME", "/cache"}};
    for (const auto& [name, sub] : targets) {
        // The old value is saved before it is overwritten so the destructor can put it back.
        m_saved.append({name, qgetenv(name.constData())});
        // mkpath makes the directory, so code under test finds each location present from the
        // start.
        QDir().mkpath(QString::fromUtf8(root + sub));
        qputenv(name.constData(), root + sub);
    }
}

ScopedXdgHome::~ScopedXdgHome() {
    for (const auto& [name, value] : m_saved)
        qputenv(name.constData(), value);
}
