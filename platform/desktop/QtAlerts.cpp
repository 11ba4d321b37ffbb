/*
 * Implements the program's alerts and choosers with Qt widgets, falling back to a log line and a
 * cancel-style answer when there is no display. runAlert shows a blocking message box. The
 * choosers are non-modal dialogs that delete themselves on close and answer through callbacks
 * wrapped by guarded(), so an answer is dropped once the caller's context object is gone.
 * chooseApplication prefers ApplicationChooser for a category and falls back to a file dialog for
 * its "other" result or when no category is given. chooseDirectories tries the portal first and
 * shows Qt's dialog only when the portal is unavailable.
 */
#include "platform/desktop/QtAlerts.h"

#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/desktop/ApplicationChooser.h"
#include "platform/desktop/DesktopEntry.h"
#include "platform/desktop/PortalFileChooser.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QUrl>

namespace {

// Shows folders, desktop entries and executables only: what the workspace can open.
class ApplicationFilter : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    // Without a file-system source every row passes. Otherwise folders always stay so the user can
    // move around, and a file stays only if DesktopEntry::isApplicationFile accepts it.
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (!files)
            return true;
        const QFileInfo info = files->fileInfo(files->index(row, 0, parent));
        return info.isDir() || DesktopEntry::isApplicationFile(info.filePath());
    }
};

// Wraps a callback so it does nothing once its context object is gone; no context means always run.
template <typename Callback> auto guarded(QObject* context, Callback callback) {
    // hasContext is kept apart from the guard because a null QPointer cannot tell "no context
    // given" from "context destroyed".
    return [guard = QPointer<QObject>(context), hasContext = context != nullptr,
            callback = std::move(callback)](auto&&... arguments) {
        if (hasContext && !guard)
            return;
        callback(std::forward<decltype(arguments)>(arguments)...);
    };
}

// Nobody can be asked: say so, and answer the way a cancelled panel does, after the call returns.
template <typename Answer> void cancelPanel(QObject* receiver, const QString& title, Answer answer) {
    Log::line(QStringLiteral("No display to show the panel \"%1\"; cancelled").arg(title));
    // Queued on the receiver, so the answer never runs inside the chooser call itself and is
    // discarded if the receiver is destroyed first.
    QMetaObject::invokeMethod(
        receiver, [answer] { answer(std::nullopt); }, Qt::QueuedConnection);
}

void bringToFront(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

QtAlerts::QtAlerts(Display display, const QDBusConnection& bus, QObject* parent)
    : QObject(parent), m_display(display), m_bus(bus) {}

bool QtAlerts::hasDisplay() const {
    return m_display == Display::Available;
}

int QtAlerts::runAlert(const Question& question) {
    MainThread::assertCurrent();
    const int cancel = question.cancelIndex();
    // With no display the cancel index is both logged and returned, as if the user had pressed
    // that button.
    if (!hasDisplay()) {
        QString line = QStringLiteral("No display to ask \"%1\"").arg(question.message);
        if (!question.informativeText.isEmpty())
            line += QStringLiteral(" (%1)").arg(question.informativeText);
        if (!question.buttons.isEmpty())
            line += QStringLiteral(" [%1]; answered \"%2\"")
                        .arg(question.buttons.join(QStringLiteral(" | ")), question.buttons.value(cancel));
        Log::line(line);
        return cancel;
    }

    QMessageBox box(QMessageBox::Information, QGuiApplication::applicationDisplayName(), question.message,
                    QMessageBox::NoButton);
    box.setInformativeText(question.informativeText);
    QList<QAbstractButton*> buttons;
    // One role for all keeps the buttons in the caller's order whatever the desktop's button layout.
    for (const QString& text : question.buttons)
        buttons << box.addButton(text, QMessageBox::ActionRole);
    if (!buttons.isEmpty()) {
        // The first button is the default, so Enter picks it. Escape maps to the cancel button,
        // and value() gives null when the cancel index is out of range.
        box.setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
        box.setEscapeButton(buttons.value(cancel));
    }
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
    // Closing the box any other way leaves no clicked button from the list, so indexOf gives -1
    // and the cancel index is returned.
    const int pressed = int(buttons.indexOf(box.clickedButton()));
    return pressed >= 0 ? pressed : cancel;
}

void QtAlerts::chooseApplication(const QString& title, const QString& category, QObject* context,
                                 ApplicationChosen done) {
    MainThread::assertCurrent();
    auto answer = guarded(context, std::move(done));
    if (!hasDisplay()) {
        cancelPanel(this, title, answer);
        return;
    }
    if (category.isEmpty()) {
        chooseApplicationFile(title, answer);
        return;
    }
    auto* chooser = new ApplicationChooser(title, category);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QtAlerts> self(this);
    // The dialog is the connection's own context, so the lambda goes with it. self guards the fall
    // back to the file dialog, because this object may be gone while the dialog is open.
    connect(chooser, &QDialog::finished, chooser, [self, chooser, title, answer](int result) {
        if (result == QDialog::Accepted && !chooser->selectedPath().isEmpty())
            answer(chooser->selectedPath());
        else if (result == ApplicationChooser::kOther && self)
            self->chooseApplicationFile(title, answer);
        else
            answer(std::nullopt);
    });
    chooser->open();
    bringToFront(chooser);
}

void QtAlerts::chooseApplicationFile(const QString& title, const ApplicationChosen& answer) {
    // The system's applications folder first, as that is where most clients are.
    QString start;
    QList<QUrl> places;
    for (const QString& directory : DesktopEntry::applicationDirectories()) {
        if (!QFileInfo(directory).isDir())
            continue;
        places << QUrl::fromLocalFile(directory);
        // Starts in the first existing folder unless /usr/share/applications exists too. For a
        // list of a home folder and /usr/share/applications, both existing, start becomes the
        // second.
        if (start.isEmpty() || directory == QStringLiteral("/usr/share/applications"))
            start = directory;
    }
    if (start.isEmpty())
        start = QDir::homePath();
    // /usr/bin and the home folder are always offered in the sidebar, whether or not any
    // applications folder exists.
    places << QUrl::fromLocalFile(QStringLiteral("/usr/bin")) << QUrl::fromLocalFile(QDir::homePath());

    auto* dialog = new QFileDialog(nullptr, title, start);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Qt's own dialog: only it takes a filter for executables.
    dialog->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontResolveSymlinks);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setProxyModel(new ApplicationFilter(dialog));
    dialog->setSidebarUrls(places);
    // An accepted dialog with an empty selection also answers nothing.
    connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty())
            answer(files.first());
        else
            answer(std::nullopt);
    });
    dialog->open();
    bringToFront(dialog);
}

void QtAlerts::chooseDirectories(const QString& title, QObject* context, DirectoriesChosen done) {
    MainThread::assertCurrent();
    if (!hasDisplay()) {
        cancelPanel(this, title, guarded(context, std::move(done)));
        return;
    }
    // The portal's chooser takes several folders at once, which Qt's dialog does not offer.
    QPointer<QtAlerts> self(this);
    // Shared because two callbacks need the same function: the portal's `done` and the fallback. A
    // std::function moved into one could not be called from the other.
    auto shared = std::make_shared<DirectoriesChosen>(std::move(done));
    PortalFileChooser::chooseDirectories(
        m_bus, title,
        guarded(context,
                [shared](std::optional<QStringList> directories) { (*shared)(std::move(directories)); }),
        [self, title, context, guard = QPointer<QObject>(context), shared] {
            // Re-checks both this object and the context, as guarded does, before falling back to
            // Qt's dialog with the same callback.
            if (self && (!context || guard))
                self->chooseDirectoriesWithDialog(title, context, *shared);
        });
}

void QtAlerts::chooseDirectoriesWithDialog(const QString& title, QObject* context, DirectoriesChosen done) {
    auto answer = guarded(context, std::move(done));
    auto* dialog = new QFileDialog(nullptr, title, QDir::homePath());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly |
                       QFileDialog::DontResolveSymlinks);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    // Qt's dialog offers one folder in directory mode; its views take more once asked to.
    for (const char* name : {"listView", "treeView"})
        if (auto* view = dialog->findChild<QAbstractItemView*>(QLatin1String(name)))
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
        // On accept every selected folder is passed, which may be only one.
        if (result == QDialog::Accepted)
            answer(dialog->selectedFiles());
        else
            answer(std::nullopt);
    });
    dialog->open();
    bringToFront(dialog);
}
