#pragma once

#include <QKeySequence>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// Adds a custom keyboard shortcut to GNOME's settings (Settings > Keyboard > Custom Shortcuts) through
// the gsettings tool: the user's own shortcuts are kept and ours is appended (or, when it is there from
// an earlier time, updated). Runs without blocking; `done` is called once with the outcome.
class GnomeCustomShortcut {
public:
    static constexpr const char* kPath =
        "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/trelling/";

    // On a GNOME session with gsettings installed.
    static bool isAvailable();
    // GNOME's accelerator text: "<Control><Alt>t"; nothing for keys it cannot be written for here.
    static std::optional<QString> accelerator(const QKeySequence& sequence);
    // The list stored under custom-keybindings with our path appended when it is missing, in
    // GVariant text; nothing when the text cannot be read.
    static std::optional<QString> appended(const QString& storedList);

    static void add(const QString& name, const QString& command, const QKeySequence& sequence,
                    QObject* context, std::function<void(bool ok, const QString& message)> done);
};
