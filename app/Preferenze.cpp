/*
 * Builds the preferences window, where each choice is written to UserDefaults as soon as it is
 * made. The shortcut recorder's signals drive the GlobalShortcut binder: a new sequence rebinds
 * it, and a recording suspends it. showShortcutState rebuilds the status line and the
 * add-to-desktop button from three things: the stored sequence, the binder's state and m_note. The
 * git client and the terminal are picked through Alerts, whose callback may arrive after the
 * window is gone. settingsChanged is emitted after every stored client or terminal choice.
 */
#include "app/Preferenze.h"

#include "app/OpenCommand.h"
#include "app/OpenInTerminalCommand.h"
#include "app/UI/ShortcutRecorder.h"
#include "platform/Alerts.h"
#include "platform/GlobalShortcut.h"
#include "platform/UserDefaults.h"
#include "platform/desktop/InstalledApplications.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Read by windowDidLoad for the git client field: the path key first, the other key when the first
// is absent.
const QString kGitAppPath = QStringLiteral("gitAppPath");
const QString kGitApp2 = QStringLiteral("gitApp2");

// Puts the widgets side by side without margins. The first widget gets stretch 1 and the rest get
// 0, so in {m_txtTerminal, browseTerminal, systemTerminal} the text field takes the spare width
// and the buttons keep their size.
QWidget* row(QWidget* parent, std::initializer_list<QWidget*> widgets) {
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* widget : widgets)
        layout->addWidget(widget, widget == *widgets.begin() ? 1 : 0);
    return box;
}

QString keyText(const QKeySequence& sequence) {
    return sequence.toString(QKeySequence::NativeText);
}

} // namespace

Preferenze::Preferenze(UserDefaults& defaults, Alerts& alerts, GlobalShortcut* shortcut, QWidget* parent)
    : QWidget(parent, Qt::Window), m_defaults(defaults), m_alerts(alerts), m_shortcut(shortcut),
      m_masShortcut(new ShortcutRecorder(defaults, this)), m_txtGitClient(new QLineEdit(this)),
      m_txtTerminal(new QLineEdit(this)), m_status(new QLabel(this)),
      m_addToDesktop(new QPushButton(QStringLiteral("Add to GNOME Settings"), this)) {
    setWindowTitle(QStringLiteral("Trelling Preferences"));
    // Closing deletes the window, so the destructor runs on Close, and pending chooser callbacks
    // must check whether the window still exists.
    setAttribute(Qt::WA_DeleteOnClose);
    // Both fields change only through the buttons below, which write the defaults at the same
    // moment.
    m_txtGitClient->setReadOnly(true);
    m_txtTerminal->setReadOnly(true);
    m_txtGitClient->setMinimumWidth(320);
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* browse = new QPushButton(QStringLiteral("Choose..."), this);
    auto* browseTerminal = new QPushButton(QStringLiteral("Choose..."), this);
    auto* systemTerminal = new QPushButton(QStringLiteral("System Default"), this);
    systemTerminal->setToolTip(QStringLiteral("Open repositories in the desktop's own terminal"));
    connect(browse, &QPushButton::clicked, this, &Preferenze::didPressBrowse);
    connect(browseTerminal, &QPushButton::clicked, this, &Preferenze::didPressBrowseTerminal);
    connect(systemTerminal, &QPushButton::clicked, this, &Preferenze::didPressSystemTerminal);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Menu shortcut:"), m_masShortcut);
    form->addRow(QString(), row(this, {m_status, m_addToDesktop}));
    m_addToDesktop->setToolTip(
        QStringLiteral("Adds a custom keyboard shortcut that runs trelling --popup-menu"));
    connect(m_addToDesktop, &QPushButton::clicked, this, &Preferenze::didPressAddToDesktop);
    form->addRow(QStringLiteral("Git client:"), row(this, {m_txtGitClient, browse}));
    form->addRow(QStringLiteral("Terminal:"), row(this, {m_txtTerminal, browseTerminal, systemTerminal}));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addStretch(1);
    layout->addWidget(buttons);

    // A new sequence drops any earlier note, so the status line shows the binder's state for the
    // new key.
    connect(m_masShortcut, &ShortcutRecorder::shortcutChanged, this, [this](const QKeySequence& sequence) {
        m_note.clear();
        if (m_shortcut)
            m_shortcut->setShortcut(sequence);
        showShortcutState();
    });
    // The refusal stays in m_note until the next accepted sequence.
    connect(m_masShortcut, &ShortcutRecorder::refused, this, [this](const QString& why) {
        m_note = why;
        showShortcutState();
    });
    // The binder is held for the length of a recording and released when it ends; the destructor
    // releases it too.
    connect(m_masShortcut, &ShortcutRecorder::recordingChanged, this, [this](bool recording) {
        if (m_shortcut)
            m_shortcut->setSuspended(recording);
    });
    // m_shortcut is a QPointer, so a binder deleted later reads as null, and every use checks it.
    if (m_shortcut) {
        connect(m_shortcut, &GlobalShortcut::stateChanged, this, &Preferenze::showShortcutState);
        connect(
            m_shortcut, &GlobalShortcut::customShortcutAdded, this, [this](bool ok, const QString& message) {
                m_note =
                    ok ? QStringLiteral("Added to GNOME's keyboard settings: the shortcut opens the menu.")
                       : QStringLiteral("Could not add it to GNOME's settings: %1").arg(message);
                showShortcutState();
            });
    }
    // Runs after the connections are made so the first status line reflects the binder's current
    // state.
    windowDidLoad();
}

Preferenze::~Preferenze() {
    // Closed while a key was being recorded: the recorder gets no focus-out then, and the shortcut
    // must not stay released.
    if (m_shortcut)
        m_shortcut->setSuspended(false);
}

// Reuses OpenInTerminalCommand's key, so the path stored here is the one that command reads.
QString Preferenze::terminalPrefs() {
    return QString::fromLatin1(OpenInTerminalCommand::kTerminalKey);
}

void Preferenze::windowDidLoad() {
    // Tries the key, then the fallback key, then "...". With no terminal path but a stored
    // terminalApp2 id, the field shows that id.
    const auto shown = [this](const QString& key, const QString& fallback) {
        return m_defaults.string(key).value_or(m_defaults.string(fallback).value_or(QStringLiteral("...")));
    };
    m_txtGitClient->setText(shown(kGitAppPath, kGitApp2));
    m_txtTerminal->setText(shown(terminalPrefs(), QString::fromLatin1(kTerminalNameKey)));
    showShortcutState();
}

QString Preferenze::statusText() const {
    return m_status->text();
}

void Preferenze::showShortcutState() {
    // Set before the note check, so visibility follows the binder even while a note is shown. With
    // no stored sequence there is nothing to add, so the button stays hidden.
    m_addToDesktop->setVisible(m_shortcut && m_shortcut->state() == GlobalShortcut::State::unavailable &&
                               m_shortcut->canAddCustomShortcut() &&
                               !ShortcutRecorder::stored(m_defaults).isEmpty());
    // A note outranks the binder's state until the shortcut changes.
    if (!m_note.isEmpty()) {
        m_status->setText(m_note);
        return;
    }
    const QKeySequence recorded = ShortcutRecorder::stored(m_defaults);
    if (recorded.isEmpty()) {
        m_status->setText(QStringLiteral("No shortcut: record one to open the menu from anywhere."));
        return;
    }
    if (!m_shortcut) {
        m_status->setText(QString());
        return;
    }
    // Prefers the binder's own text, then its sequence, then the recorded one. While pending with
    // neither text nor sequence, the recorded sequence is shown in native text.
    const QString key = !m_shortcut->shortcutText().isEmpty()
                            ? m_shortcut->shortcutText()
                            : keyText(m_shortcut->shortcut().isEmpty() ? recorded : m_shortcut->shortcut());
    QString text;
    switch (m_shortcut->state()) {
    case GlobalShortcut::State::off:
    case GlobalShortcut::State::pending:
        text = QStringLiteral("Asking the desktop for %1...").arg(key);
        break;
    case GlobalShortcut::State::bound:
        text = QStringLiteral("%1 opens the menu from anywhere.").arg(key);
        break;
    case GlobalShortcut::State::taken:
        text = QStringLiteral("%1 is taken by another program: record another one.").arg(key);
        break;
    case GlobalShortcut::State::changedElsewhere:
        text = QStringLiteral("Changed in the desktop's settings: %1 opens the menu.").arg(key);
        break;
    // Here the binder's reason replaces the key.
    case GlobalShortcut::State::unavailable:
        text = QStringLiteral("Not available here (%1). Add a keyboard shortcut in the desktop's settings "
                              "that runs: trelling --popup-menu")
                   .arg(m_shortcut->reason());
        break;
    }
    m_status->setText(text);
}

void Preferenze::didPressBrowse() {
    // The chooser answers later. A deleted window or an empty choice (cancelled) stores nothing.
    QPointer<Preferenze> self(this);
    m_alerts.chooseApplication(QStringLiteral("Choose your git client"),
                               QString::fromLatin1(Alerts::kGitClients), this,
                               [self](std::optional<QString> chosen) {
                                   if (!self || !chosen)
                                       return;
                                   OpenCommand::storeClient(self->m_defaults, *chosen);
                                   self->m_txtGitClient->setText(*chosen);
                                   emit self->settingsChanged();
                               });
}

void Preferenze::didPressBrowseTerminal() {
    QPointer<Preferenze> self(this);
    m_alerts.chooseApplication(
        QStringLiteral("Choose your terminal"), QString::fromLatin1(Alerts::kTerminals), this,
        [self](std::optional<QString> chosen) {
            if (!self || !chosen)
                return;
            UserDefaults& defaults = self->m_defaults;
            // Keeps both the application's id and its full path; synchronize writes them out at
            // once.
            defaults.set(QString::fromLatin1(kTerminalNameKey), InstalledApplications::idOf(*chosen));
            defaults.set(terminalPrefs(), *chosen);
            defaults.synchronize();
            self->m_txtTerminal->setText(*chosen);
            emit self->settingsChanged();
        });
}

void Preferenze::didPressSystemTerminal() {
    // With both keys gone, OpenInTerminalCommand opens "Terminal", and the field shows "..." as
    // windowDidLoad would.
    m_defaults.remove(terminalPrefs());
    m_defaults.remove(QString::fromLatin1(kTerminalNameKey));
    m_defaults.synchronize();
    m_txtTerminal->setText(QStringLiteral("..."));
    emit settingsChanged();
}

void Preferenze::didPressAddToDesktop() {
    if (!m_shortcut)
        return;
    // The full path: the desktop's own search path rarely has ~/.local/bin or an AppImage.
    const QString program = qEnvironmentVariableIsEmpty("APPIMAGE") ? QCoreApplication::applicationFilePath()
                                                                    : qEnvironmentVariable("APPIMAGE");
    // The path is quoted so spaces in it survive. The outcome arrives through customShortcutAdded
    // and lands in m_note.
    m_shortcut->addCustomShortcut(QStringLiteral("Trelling menu"),
                                  QStringLiteral("\"%1\" --popup-menu").arg(program),
                                  ShortcutRecorder::stored(m_defaults));
}
