/*
 * Builds and drives the About window lazily. window() calls loadWindow() once, which creates the
 * labels, two scrolling rich-text pages stacked in a placeholder, and two buttons; windowDidLoad()
 * then fills every text the caller left unset from build values and resources. The raw widget
 * pointers kept here all end up as descendants of m_window, so they live as long as the window
 * does. showView() switches the stacked page and records it in m_activeView. In text-view mode,
 * showAcknowledgments() reads that to toggle between credits and acknowledgments; otherwise it
 * opens the acknowledgments file through the workspace.
 */
#include "app/about/AboutWindowController.h"

#include "app/about/TransparentScrollView.h"
#include "platform/Version.h"
#include "platform/Workspace.h"
#include "shared/StatusImages.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {

// Relative to a data directory: locateAcknowledgments() appends it to "<program>/../share/" or
// searches the generic data locations for it.
const QString acknowledgmentsFile = QStringLiteral("trelling/Acknowledgments.html");
// showView() looks up this object name to tell whether a page already has its border.
const QString pageBorderName = QStringLiteral("pageBorder");

// A thin line along the lower edge of a page, kept there as the page resizes.
class PageBorder : public QWidget {
public:
    // As a child of the page, it is owned and deleted by the page, and the page's resize events
    // reach follow() through the filter.
    explicit PageBorder(QWidget* page) : QWidget(page) {
        setObjectName(pageBorderName);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAutoFillBackground(true);
        setBackgroundRole(QPalette::Mid);
        page->installEventFilter(this);
        follow();
    }

protected:
    // Only the watched page's resize moves the border, and returning false lets the resize go on
    // to the page itself.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::Resize)
            follow();
        return false;
    }

private:
    void follow() {
        const QWidget* page = parentWidget();
        // The border is one pixel tall on the last row: a 400×300 page gets it at (0, 299), 400
        // wide. raise() keeps it above the scroll view added earlier, and it never takes that
        // view's clicks because it is transparent for mouse events.
        setGeometry(0, page->height() - 1, page->width(), 1);
        raise();
    }
};

// Created without a parent; scrollingPage() hands it to a scroll view's setWidget(), which takes
// it over.
QLabel* richTextView(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setMargin(8);
    return label;
}

// A page: the page's background colour, its text in a scroll view whose bars float over it.
QWidget* scrollingPage(QLabel* text) {
    // The page has no parent until the stacked layout in loadWindow() adds it to the placeholder.
    // Base is set on page, viewport and label alike, so no seam shows between them.
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    page->setBackgroundRole(QPalette::Base);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new TransparentScrollView(page);
    scroll->setWidget(text);
    scroll->viewport()->setBackgroundRole(QPalette::Base);
    text->setBackgroundRole(QPalette::Base);
    layout->addWidget(scroll);
    return page;
}

} // namespace

AboutWindowController::AboutWindowController(Workspace& workspace, QObject* parent)
    : QObject(parent), m_workspace(workspace) {}

AboutWindowController::~AboutWindowController() = default;

// The install layout is tried first: a programDirectory of /usr/bin gives
// /usr/share/trelling/Acknowledgments.html once cleanPath folds the "..". Only a regular file
// counts there. An empty result from the search as well gives nullopt.
std::optional<QString> AboutWindowController::locateAcknowledgments(const QString& programDirectory) {
    const QString beside =
        QDir::cleanPath(programDirectory + QStringLiteral("/../share/") + acknowledgmentsFile);
    if (QFileInfo(beside).isFile())
        return beside;
    const QString found = QStandardPaths::locate(QStandardPaths::GenericDataLocation, acknowledgmentsFile);
    if (!found.isEmpty())
        return found;
    return std::nullopt;
}

void AboutWindowController::setAcknowledgmentsPath(std::optional<QString> path) {
    // The old text is dropped before the new file is tried, so a failed load never leaves an
    // earlier file's text behind. The path is kept, made absolute, only once the file has opened.
    m_acknowledgmentsString.clear();
    if (path) {
        QFile file(*path);
        if (file.open(QIODevice::ReadOnly)) {
            m_acknowledgmentsPath = QFileInfo(*path).absoluteFilePath();
            m_acknowledgmentsString = QString::fromUtf8(file.readAll());
            if (m_acknowledgmentsTextView)
                m_acknowledgmentsTextView->setText(m_acknowledgmentsString);
            return;
        }
    }
    // Nothing to show: a button that could only fail is not offered.
    m_acknowledgmentsPath.reset();
    qWarning().noquote() << "Error: couldn't load the acknowledgments file";
    removeAcknowledgmentsButton();
}

// m_acknowledgmentsButton is a QPointer, so it reads null after the delete and the check in
// showAcknowledgments() skips it; before the window loads there is nothing to delete.
void AboutWindowController::removeAcknowledgmentsButton() {
    if (m_acknowledgmentsButton)
        delete m_acknowledgmentsButton.data();
}

QWidget* AboutWindowController::window() {
    if (!m_window)
        loadWindow();
    return m_window.get();
}

void AboutWindowController::loadWindow() {
    // The window has no parent and is owned by m_window; the layouts below make every widget its
    // descendant, so all are destroyed with it.
    m_window = std::make_unique<QWidget>(nullptr, Qt::Window);
    m_window->setObjectName(QStringLiteral("AboutWindow"));
    m_window->setWindowTitle(QStringLiteral("About Trelling"));
    m_window->resize(400, 380);

    m_nameLabel = new QLabel;
    QFont nameFont = m_nameLabel->font();
    // 1.6 times the label's default size: 10 points become 16.
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.6);
    nameFont.setBold(true);
    m_nameLabel->setFont(nameFont);
    m_versionLabel = new QLabel;
    m_copyrightLabel = new QLabel;
    for (QLabel* label : {m_nameLabel, m_versionLabel, m_copyrightLabel}) {
        label->setAlignment(Qt::AlignHCenter);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    auto* icon = new QLabel;
    icon->setAlignment(Qt::AlignHCenter);
    // Uses the theme's "trelling" icon when there is one, otherwise the status image for an OK
    // repository, at 64×64 pixels.
    icon->setPixmap(
        QIcon::fromTheme(QStringLiteral("trelling"), StatusImages::forStatus(RepositoryStatus::ok, false))
            .pixmap(64, 64));

    m_creditsTextView = richTextView(nullptr);
    m_acknowledgmentsTextView = richTextView(nullptr);
    m_acknowledgmentsTextView->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Links in either page are opened through the workspace.
    for (QLabel* text : {m_creditsTextView, m_acknowledgmentsTextView})
        connect(text, &QLabel::linkActivated, this,
                [this](const QString& link) { m_workspace.openUrl(QUrl(link)); });
    m_infoView = scrollingPage(m_creditsTextView);
    m_infoView->setObjectName(QStringLiteral("infoView"));
    m_acknowledgmentsView = scrollingPage(m_acknowledgmentsTextView);
    m_acknowledgmentsView->setObjectName(QStringLiteral("acknowledgmentsView"));

    m_placeHolderView = new QWidget;
    m_pages = new QStackedLayout(m_placeHolderView);
    m_pages->setContentsMargins(0, 0, 0, 0);
    // Both pages belong to the placeholder from the start; showView() picks the one in front.
    m_pages->addWidget(m_infoView);
    m_pages->addWidget(m_acknowledgmentsView);

    m_visitWebsiteButton = new QPushButton;
    m_acknowledgmentsButton = new QPushButton;
    connect(m_visitWebsiteButton, &QPushButton::clicked, this, &AboutWindowController::visitWebsite);
    connect(m_acknowledgmentsButton, &QPushButton::clicked, this,
            &AboutWindowController::showAcknowledgments);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_acknowledgmentsButton);
    buttons->addStretch();
    buttons->addWidget(m_visitWebsiteButton);

    auto* layout = new QVBoxLayout(m_window.get());
    layout->addWidget(icon);
    layout->addWidget(m_nameLabel);
    layout->addWidget(m_versionLabel);
    layout->addWidget(m_copyrightLabel);
    layout->addWidget(m_placeHolderView, 1);
    layout->addLayout(buttons);

    // Runs only after every widget exists, since it writes into all of them.
    windowDidLoad();
}

void AboutWindowController::windowDidLoad() {
    // The build's own values stand where a bundle's would.
    if (!m_appName)
        m_appName = QStringLiteral("Trelling");
    if (!m_appVersion)
        m_appVersion = QStringLiteral("Version %1 (Build %2)")
                           .arg(QLatin1String(Version::number), QLatin1String(Version::build));
    if (!m_appCopyright)
        m_appCopyright = QStringLiteral("Copyright \u00a9 2026 The Trelling developers");
    m_nameLabel->setText(m_appName.value_or(QString()));
    m_versionLabel->setText(m_appVersion.value_or(QString()));
    m_copyrightLabel->setText(m_appCopyright.value_or(QString()));

    m_visitWebsiteButton->setText(QStringLiteral("Visit the %1 Website").arg(m_appName.value_or(QString())));
    m_acknowledgmentsButton->setText(QStringLiteral("Acknowledgments"));
    // With no path yet, the installed file is located and loaded, and if none is found,
    // setAcknowledgmentsPath() removes the button just created. A path set before loading already
    // holds its text, which only now has a view to go into.
    if (!m_acknowledgmentsPath)
        setAcknowledgmentsPath(locateAcknowledgments(QCoreApplication::applicationDirPath()));
    else
        m_acknowledgmentsTextView->setText(m_acknowledgmentsString);

    // Credits come from the Qt resource unless the caller set them. If the resource cannot be
    // opened, the value stays unset and the page shows empty text.
    if (!m_appCredits) {
        QFile credits(QStringLiteral(":/about/Credits.html"));
        if (credits.open(QIODevice::ReadOnly))
            m_appCredits = QString::fromUtf8(credits.readAll());
    }
    m_creditsTextView->setText(m_appCredits.value_or(QString()));
    // Labels are read-only already; the text can still be selected and copied.
    for (QLabel* text : {m_creditsTextView, m_acknowledgmentsTextView})
        text->setTextInteractionFlags(Qt::TextBrowserInteraction);
}

// Each call brings the info page to the front; on the first call this also sets m_activeView,
// which starts null.
void AboutWindowController::showWindow() {
    QWidget* shown = window();
    shown->show();
    shown->raise();
    shown->activateWindow();
    showView(m_infoView);
}

void AboutWindowController::visitWebsite() {
    // Without a URL, a warning is logged and nothing opens.
    if (!m_appWebsiteURL) {
        qWarning().noquote() << "Error: please set the appWebsiteURL property on the about window";
        return;
    }
    m_workspace.openUrl(*m_appWebsiteURL);
}

void AboutWindowController::showAcknowledgments() {
    // In toggle mode the button flips the stacked page and is named after the page it leads to
    // next, "Credits" while the acknowledgments are shown; the null check covers a removed button.
    if (m_useTextViewForAcknowledgments) {
        const bool onInfo = m_activeView == m_infoView;
        showView(onInfo ? m_acknowledgmentsView : m_infoView);
        if (m_acknowledgmentsButton)
            m_acknowledgmentsButton->setText(onInfo ? QStringLiteral("Credits")
                                                    : QStringLiteral("Acknowledgments"));
        return;
    }
    // Outside toggle mode, the workspace opens the file itself as a local-file URL.
    if (!m_acknowledgmentsPath) {
        qWarning().noquote() << "Error: couldn't load the acknowledgments file";
        return;
    }
    m_workspace.openUrl(QUrl::fromLocalFile(*m_acknowledgmentsPath));
}

void AboutWindowController::showView(QWidget* view) {
    // A null view, or the page already in front, changes nothing.
    if (!view || view == m_activeView)
        return;
    // Loads the window if needed so that m_pages exists; a page not yet in the stack, such as one
    // supplied by the caller, is added first.
    window();
    if (m_pages->indexOf(view) < 0)
        m_pages->addWidget(view);
    m_pages->setCurrentWidget(view);
    // One border per page, however often it is shown.
    if (!view->findChild<QWidget*>(pageBorderName, Qt::FindDirectChildrenOnly))
        new PageBorder(view);
    // showAcknowledgments() compares against this to choose the next page.
    m_activeView = view;
}
