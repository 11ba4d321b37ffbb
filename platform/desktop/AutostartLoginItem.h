#pragma once

#include "platform/LoginItem.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The login item as an XDG autostart entry: $XDG_CONFIG_HOME/autostart/<identifier>.desktop starts the
// program at login. Switching off removes that file, or masks a same-named entry of $XDG_CONFIG_DIRS
// with Hidden=true. The directories are read from the environment at each call.
class AutostartLoginItem : public LoginItem {
public:
    // `program` is the absolute path the entry starts.
    AutostartLoginItem(QString identifier, QString program);

    // What the desktop should start: the AppImage when running from one, else this executable.
    static QString runningProgram();
    // The Exec value that starts exactly `program`: quoted, with the characters that quoting and the
    // string escapes give a meaning escaped, and % doubled.
    static QString execValue(const QString& program);

    // The user's entry, the one this class writes.
    QString userEntryPath() const;

    State state() const override;
    State setEnabled(bool on) override;

private:
    // The first entry of that name in the config directories, most important first; empty when none.
    QString effectiveEntryPath(bool includeUser) const;
    QByteArray entryText(bool hidden) const;
    bool writeUserEntry(const QByteArray& text) const;
    static State stateOf(const QString& path);

    QString m_identifier;
    QString m_program;
};
