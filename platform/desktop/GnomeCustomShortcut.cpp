/*
 * Adds a GNOME custom keyboard shortcut by driving the gsettings command line without blocking.
 * add turns the key sequence into GNOME's accelerator text, reads the current custom-keybindings
 * list, sets name, command and binding on the relocatable entry at kPath, and finally writes the
 * list with that path added. Each step is a Steps::run starting one gsettings process; the shared
 * Steps object, kept alive by the lambdas holding it, reports the outcome once through done, and
 * drops it when the context object has been destroyed.
 */
#include "platform/desktop/GnomeCustomShortcut.h"

#include "platform/desktop/ChordText.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

namespace {

const QString kSchema = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys");
const QString kKey = QStringLiteral("custom-keybindings");
// gsettings answers at once; a hung one must not leave the preferences waiting for ever.
constexpr int kStepTimeoutMs = 5000;

// Makes a single-quoted string for gsettings: backslashes and single quotes are escaped, so it's
// becomes 'it\'s'.
QString quoted(const QString& text) {
    QString escaped = text;
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + escaped + u'\'';
}

// Runs the gsettings calls one after another; the first failure ends the chain.
class Steps : public std::enable_shared_from_this<Steps> {
public:
    using Done = std::function<void(bool, const QString&)>;
    Steps(QObject* context, Done done)
        : m_context(context), m_hasContext(context != nullptr), m_done(std::move(done)) {}

    void run(const QStringList& arguments, std::function<void(const QString& output)> next) {
        auto* process = new QProcess;
        process->setProgram(QStringLiteral("gsettings"));
        process->setArguments(arguments);
        // The lambdas holding self keep the Steps alive until the last process ends, since nothing
        // else owns it once add has returned.
        auto self = shared_from_this();
        QObject::connect(
            process, &QProcess::finished, process,
            [self, process, next = std::move(next)](int code, QProcess::ExitStatus status) {
                process->deleteLater();
                if (status != QProcess::NormalExit || code != 0) {
                    self->finish(false, QString::fromLocal8Bit(process->readAllStandardError()).trimmed());
                    return;
                }
                // A destroyed context ends the chain quietly: no further step runs and done is
                // never called.
                if (self->m_hasContext && !self->m_context)
                    return;
                next(QString::fromUtf8(process->readAllStandardOutput()).trimmed());
            });
        QObject::connect(process, &QProcess::errorOccurred, process,
                         [self, process](QProcess::ProcessError error) {
                             // Crashes, kills and other errors still end in finished, which
                             // reports them; only a failed start never emits finished.
                             if (error != QProcess::FailedToStart)
                                 return;
                             process->deleteLater();
                             self->finish(false, QStringLiteral("gsettings could not be started"));
                         });
        process->start();
        // Killed, it finishes as a crash: reported as a failure.
        QTimer::singleShot(kStepTimeoutMs, process, [process] { process->kill(); });
    }

    void finish(bool ok, const QString& message) {
        // Guards so done runs at most once, and not at all after the context has gone.
        if (m_finished || (m_hasContext && !m_context))
            return;
        m_finished = true;
        m_done(ok, message);
    }

private:
    QPointer<QObject> m_context;
    bool m_hasContext;
    Done m_done;
    bool m_finished = false;
};

} // namespace

bool GnomeCustomShortcut::isAvailable() {
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':');
    return desktops.contains(QStringLiteral("GNOME"), Qt::CaseInsensitive) &&
           !QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty();
}

std::optional<QString> GnomeCustomShortcut::accelerator(const QKeySequence& sequence) {
    if (sequence.isEmpty())
        return std::nullopt;
    // Only the first chord of a multi-chord sequence is used.
    const QKeyCombination chord = sequence[0];
    const std::optional<QString> name = ChordText::keyName(chord);
    if (!name)
        return std::nullopt;
    QString text;
    const Qt::KeyboardModifiers mods = chord.keyboardModifiers();
    // Modifiers are written in this fixed order, so Ctrl+Shift plus a key gives <Control><Shift>
    // followed by ChordText's key name.
    if (mods & Qt::ControlModifier)
        text += QStringLiteral("<Control>");
    if (mods & Qt::AltModifier)
        text += QStringLiteral("<Alt>");
    if (mods & Qt::MetaModifier)
        text += QStringLiteral("<Super>");
    if (mods & Qt::ShiftModifier)
        text += QStringLiteral("<Shift>");
    return text + *name;
}

std::optional<QString> GnomeCustomShortcut::appended(const QString& storedList) {
    QString text = storedList.trimmed();
    // gsettings prints an empty list as "@as []" with its type prefix; dropping the prefix lets
    // that parse as an empty list.
    if (text.startsWith(QStringLiteral("@as")))
        text = text.mid(3).trimmed();
    if (!text.startsWith(u'[') || !text.endsWith(u']'))
        return std::nullopt;
    QStringList paths;
    // Captures the text between the single quotes of each list item.
    static const QRegularExpression item(QStringLiteral("'([^'\\\\]*)'"));
    for (auto it = item.globalMatch(text); it.hasNext();)
        paths << it.next().captured(1);
    const QString ours = QString::fromLatin1(kPath);
    // The path is added only once, so adding the shortcut again still leaves a single entry in the
    // list.
    if (!paths.contains(ours))
        paths << ours;
    QStringList items;
    for (const QString& path : paths)
        items << quoted(path);
    return u'[' + items.join(QStringLiteral(", ")) + u']';
}

void GnomeCustomShortcut::add(const QString& name, const QString& command, const QKeySequence& sequence,
                              QObject* context, std::function<void(bool, const QString&)> done) {
    auto steps = std::make_shared<Steps>(context, std::move(done));
    const auto binding = accelerator(sequence);
    if (!binding) {
        // Reported through a queued call, so done never runs before add returns, just as on the
        // gsettings path.
        QMetaObject::invokeMethod(
            context ? context : QCoreApplication::instance(),
            [steps] {
                steps->finish(false, QStringLiteral("GNOME's settings take letters, digits and F-keys only"));
            },
            Qt::QueuedConnection);
        return;
    }
    // A relocatable schema is addressed as schema:path, here the custom-keybinding schema at
    // kPath.
    const QString relocatable = kSchema + QStringLiteral(".custom-keybinding:") + QString::fromLatin1(kPath);
    // Each step starts only from the previous one's success; the stored list is read first, so a
    // list that cannot be read stops everything before any setting is written.
    steps->run({QStringLiteral("get"), kSchema, kKey}, [=](const QString& stored) {
        const auto list = appended(stored);
        if (!list) {
            steps->finish(false, QStringLiteral("GNOME's list of custom shortcuts could not be read"));
            return;
        }
        steps->run(
            {QStringLiteral("set"), relocatable, QStringLiteral("name"), quoted(name)}, [=](const QString&) {
                steps->run({QStringLiteral("set"), relocatable, QStringLiteral("command"), quoted(command)},
                           [=](const QString&) {
                               steps->run({QStringLiteral("set"), relocatable, QStringLiteral("binding"),
                                           quoted(*binding)},
                                          [=](const QString&) {
                                              // The list last: GNOME picks the entry up complete.
                                              steps->run({QStringLiteral("set"), kSchema, kKey, *list},
                                                         [=](const QString&) { steps->finish(true, {}); });
                                          });
                           });
            });
    });
}
