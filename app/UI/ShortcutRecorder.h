#pragma once

#include <QKeySequence>
#include <QWidget>

#include <optional>

class QKeySequenceEdit;
class QToolButton;
class UserDefaults;

// Records the global shortcut: one chord, kept under "trellingmenu" in QKeySequence's portable text
// ("Ctrl+Alt+T"); no key (or an empty text) means no shortcut. A chord needs Ctrl, Alt or Meta, except
// keys no one types text with (F-keys, Print, Pause, media keys): Shift+1 records as "!", and a bare
// key would be taken from every other program.
class ShortcutRecorder : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kKey = "trellingmenu";

    explicit ShortcutRecorder(UserDefaults& defaults, QWidget* parent = nullptr);

    // The chord to keep from what was typed: the first chord, when it may stand alone; nothing when
    // it is refused.
    static std::optional<QKeySequence> normalized(const QKeySequence& typed);
    // The stored shortcut; empty when none (or unreadable).
    static QKeySequence stored(UserDefaults& defaults);

    QKeySequence shortcut() const;
    QKeySequenceEdit* editor() const { return m_edit; }

public slots:
    void clear();

signals:
    // After a new shortcut (or none) was stored.
    void shortcutChanged(const QKeySequence& sequence);
    // A chord was typed and not taken; the stored one stays.
    void refused(const QString& why);
    // The editor has the focus (keys go to it) or lost it.
    void recordingChanged(bool recording);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void recorded(const QKeySequence& typed);

    UserDefaults& m_defaults;
    QKeySequenceEdit* m_edit;
    QToolButton* m_clear;
};
