#pragma once

#include <QKeySequence>
#include <QPointer>
#include <QWidget>

class Alerts;
class GlobalShortcut;
class QLabel;
class QLineEdit;
class QPushButton;
class ShortcutRecorder;
class UserDefaults;

// The preferences window: the global shortcut, the git client and the terminal. Every choice is stored
// the moment it is made; the window itself keeps nothing and has only a Close button.
class Preferenze : public QWidget {
    Q_OBJECT
public:
    // `shortcut` is the session's binder (none in tests that leave it out): the window re-binds it
    // when the shortcut changes, suspends it while a new one is recorded, and reports its state.
    Preferenze(UserDefaults& defaults, Alerts& alerts, GlobalShortcut* shortcut, QWidget* parent = nullptr);
    ~Preferenze() override;

    // The key of the terminal's full path.
    static QString terminalPrefs();
    static constexpr const char* kTerminalNameKey = "terminalApp2";

    // Fills the controls from the settings.
    void windowDidLoad();

    ShortcutRecorder* masShortcut() const { return m_masShortcut; }
    QLineEdit* txtGitClient() const { return m_txtGitClient; }
    QLineEdit* txtTerminal() const { return m_txtTerminal; }
    QLabel* shortcutStatus() const { return m_status; }
    // Offered where the session binds no key itself: adds the shortcut to the desktop's own settings.
    QPushButton* addToDesktop() const { return m_addToDesktop; }
    // The status line's text as it stands.
    QString statusText() const;

public slots:
    void didPressBrowse();
    void didPressBrowseTerminal();
    // Back to the desktop's own terminal: both terminal keys go.
    void didPressSystemTerminal();
    void didPressAddToDesktop();

signals:
    // A git client or terminal was chosen: what the menu offers changed.
    void settingsChanged();

private:
    void showShortcutState();

    UserDefaults& m_defaults;
    Alerts& m_alerts;
    QPointer<GlobalShortcut> m_shortcut;
    ShortcutRecorder* m_masShortcut;
    QLineEdit* m_txtGitClient;
    QLineEdit* m_txtTerminal;
    QLabel* m_status;
    QPushButton* m_addToDesktop;
    // A refusal of the recorder, or the outcome of adding the shortcut to the desktop: shown until the
    // shortcut changes again.
    QString m_note;
};
