#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// One application entry of the desktop (a .desktop file): its name and the command that starts it.
class DesktopEntry {
public:
    // Reads the [Desktop Entry] group of a file; nothing when it cannot be read or has no such group.
    static std::optional<DesktopEntry> load(const QString& filePath);
    static std::optional<DesktopEntry> fromText(const QByteArray& text, const QString& filePath = {});

    // The file of a desktop-file id ("org.gnome.gitg.desktop", or "vendor-client.desktop" for
    // applications/vendor/client.desktop), searched in the applications folders of XDG_DATA_HOME, then
    // XDG_DATA_DIRS; a bare file name found in a subfolder also counts. Empty when there is none or
    // the first one found is marked Hidden.
    static QString findById(const QString& id);
    // The applications folders in lookup order.
    static QStringList applicationDirectories();
    // What the desktop can start: a desktop entry or an executable regular file.
    static bool isApplicationFile(const QString& path);

    QString filePath() const { return m_path; }
    // A key's string value with the escapes \s \n \t \r \\ undone; empty when absent.
    QString value(const QString& key) const { return m_values.value(key); }
    // Name in the user's language where the entry has it.
    QString name() const;
    bool isApplication() const { return value(QStringLiteral("Type")) == QStringLiteral("Application"); }
    bool isHidden() const { return value(QStringLiteral("Hidden")) == QStringLiteral("true"); }
    bool runsInTerminal() const { return value(QStringLiteral("Terminal")) == QStringLiteral("true"); }

    // Exec split into program and arguments, quoting undone and field codes expanded with one local
    // file (which may be empty: then the file codes expand to nothing). Nothing, with the reason in
    // `error`, when Exec is missing or malformed.
    std::optional<QStringList> command(const QString& file, QString* error = nullptr) const;

private:
    DesktopEntry() = default;

    QString m_path;
    QHash<QString, QString> m_values;
};
