#pragma once

#include <QByteArray>
#include <QTemporaryDir>

// Points HOME and the XDG directories at a fresh temporary directory for one test, so a test that
// restarts a component within one process still starts from nothing; the previous values come back
// afterwards.
class ScopedXdgHome {
public:
    ScopedXdgHome();
    ~ScopedXdgHome();

    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QList<QPair<QByteArray, QByteArray>> m_saved;
};
