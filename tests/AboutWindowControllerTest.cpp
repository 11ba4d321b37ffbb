/*
 * Tests the About window controller and its transparent scroll view. They cover the name, version
 * and credits taken from the build, and the website and acknowledgments buttons, which either open
 * through a recording workspace or log an error. They also cover where the acknowledgments file is
 * searched for, one border per page after repeated page switches, and scroll bars that overlay the
 * content and draw only their knob. Files are written under the fixture's scoped XDG home.
 */
#include "app/about/AboutWindowController.h"
#include "app/about/TransparentScrollView.h"
#include "app/about/TransparentScroller.h"
#include "platform/Version.h"
#include "support/QtPrinters.h"
#include "support/RecordingWorkspace.h"
#include "support/ScopedXdgHome.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Collects what goes to Qt's log (where the About window reports) while it lives.
class QtLogCapture {
public:
    // The message handler is a plain function pointer and cannot capture, so the lambda reaches
    // this object's list through the static s_lines. Only one capture can be live at a time,
    // because a second one would take over s_lines.
    QtLogCapture() {
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { s_lines->append(text); });
    }
    ~QtLogCapture() {
        // The previous handler is restored before s_lines is cleared, so no message can arrive
        // while it is null.
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    QStringList lines() const { return m_lines; }

private:
    // Shared by every instance; it is null whenever no capture is alive.
    static inline QStringList* s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous;
};

// Creates the parent directories first. A failed open is reported as a test failure, but the path
// is still returned so the test can go on.
QString writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return path;
}

// Counts only direct children named "pageBorder". A border added again on every show would push
// the count above one.
int borders(QWidget* page) {
    return int(page->findChildren<QWidget*>(QStringLiteral("pageBorder"), Qt::FindDirectChildrenOnly).size());
}

class AboutWindowControllerTest : public ::testing::Test {
protected:
    ScopedXdgHome m_home;
    RecordingWorkspace m_workspace;
};

TEST_F(AboutWindowControllerTest, ShowsTheBuildsValuesWhereTheCallerSetNone) {
    AboutWindowController about(m_workspace);
    about.setAcknowledgmentsPath(writeFile(m_home.path() + "/ack.html", "<p>thanks</p>"));
    about.showWindow();
    EXPECT_EQ(about.appName(), QStringLiteral("Trelling"));
    const QString version = QStringLiteral("Version %1 (Build %2)")
                                .arg(QLatin1String(Version::number), QLatin1String(Version::build));
    EXPECT_EQ(about.appVersion(), version);
    // The version number must equal the project version defined for the build, and the build
    // string must not be empty.
    EXPECT_EQ(QLatin1String(Version::number), QLatin1String(TRELLING_PROJECT_VERSION));
    EXPECT_FALSE(QByteArray(Version::build).isEmpty());
    EXPECT_TRUE(about.appCopyright()->startsWith(QStringLiteral("Copyright \u00a9")));
    EXPECT_TRUE(about.appCredits()->contains(QStringLiteral("libgit2"))); // the compiled-in credits
    QStringList shown;
    for (QLabel* label : about.window()->findChildren<QLabel*>())
        shown << label->text();
    // Each value must appear as the exact text of some label in the window.
    for (const QString& text :
         {QStringLiteral("Trelling"), version, *about.appCopyright(), *about.appCredits()})
        EXPECT_TRUE(shown.contains(text)) << text.toStdString();
    EXPECT_EQ(about.visitWebsiteButton()->text(), QStringLiteral("Visit the Trelling Website"));
    EXPECT_EQ(about.acknowledgmentsButton()->text(), QStringLiteral("Acknowledgments"));
    EXPECT_EQ(about.activeView(), about.infoView());
    EXPECT_TRUE(about.window()->isVisible());

    // The name and version are set before window() builds the widgets, and the website button's
    // text is built from the given name.
    AboutWindowController named(m_workspace);
    named.setAppName(QStringLiteral("Other"));
    named.setAppVersion(QStringLiteral("v9"));
    named.window();
    EXPECT_EQ(named.appVersion(), QStringLiteral("v9"));
    EXPECT_EQ(named.visitWebsiteButton()->text(), QStringLiteral("Visit the Other Website"));
}

TEST_F(AboutWindowControllerTest, WebsiteButtonOpensTheAddressOrOnlyLogsWithoutOne) {
    // Runs once with an address and once without. Each round has its own workspace so recorded
    // URLs do not carry over between rounds.
    for (const std::optional<QUrl>& url :
         {std::optional<QUrl>(QUrl(QStringLiteral("https://trelling.example"))), std::optional<QUrl>()}) {
        RecordingWorkspace workspace;
        AboutWindowController about(workspace);
        about.setAppWebsiteURL(url);
        about.showWindow();
        // Capturing starts after showWindow, so only the messages caused by the click are
        // compared.
        QtLogCapture log;
        about.visitWebsiteButton()->click();
        if (url) {
            EXPECT_EQ(workspace.urls(), QList<QUrl>{*url});
            EXPECT_TRUE(log.lines().isEmpty());
        } else {
            EXPECT_TRUE(workspace.urls().isEmpty());
            EXPECT_EQ(log.lines(), QStringList{QStringLiteral(
                                       "Error: please set the appWebsiteURL property on the about window")});
        }
    }
}

TEST_F(AboutWindowControllerTest, AcknowledgmentsAreFoundBesideTheProgramThenInTheDataDirectories) {
    const QString root = m_home.path() + QStringLiteral("/prefix");
    QDir().mkpath(root + QStringLiteral("/bin"));
    // XDG_DATA_DIRS points at a directory that is still empty, so the first lookup finds nothing.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(m_home.path() + QStringLiteral("/system-data")));
    EXPECT_EQ(AboutWindowController::locateAcknowledgments(root + "/bin"), std::nullopt);
    const QString inData =
        writeFile(m_home.path() + QStringLiteral("/system-data/trelling/Acknowledgments.html"), "data");
    EXPECT_EQ(AboutWindowController::locateAcknowledgments(root + "/bin"), inData);
    // Once both files exist, the share directory beside bin wins over the data directories.
    const QString beside = writeFile(root + QStringLiteral("/share/trelling/Acknowledgments.html"), "beside");
    EXPECT_EQ(AboutWindowController::locateAcknowledgments(root + "/bin"), beside);
    // Removed so that later tests see the default data directories.
    qunsetenv("XDG_DATA_DIRS");
}

TEST_F(AboutWindowControllerTest, AcknowledgmentsOpenTheInstalledFileOrTheButtonGoes) {
    const QString file = writeFile(m_home.path() + "/share/trelling/Acknowledgments.html", "<h1>Thanks</h1>");
    {
        AboutWindowController about(m_workspace);
        about.setAcknowledgmentsPath(file);
        about.showWindow();
        EXPECT_EQ(about.acknowledgmentsString(), QStringLiteral("<h1>Thanks</h1>"));
        about.acknowledgmentsButton()->click();
        EXPECT_EQ(m_workspace.urls(), QList<QUrl>{QUrl::fromLocalFile(file)});
        EXPECT_EQ(about.activeView(), about.infoView()); // the window stays on its info page
    }
    // A path to a file that does not exist and no path at all must both remove the button, clear
    // the path and log one error.
    for (const std::optional<QString>& missing :
         {std::optional<QString>(m_home.path() + QStringLiteral("/nowhere.html")),
          std::optional<QString>()}) {
        AboutWindowController about(m_workspace);
        about.showWindow();
        ASSERT_NE(about.acknowledgmentsButton(), nullptr);
        // Capturing begins after showWindow, so only the message from setAcknowledgmentsPath is
        // counted.
        QtLogCapture log;
        about.setAcknowledgmentsPath(missing);
        EXPECT_EQ(about.acknowledgmentsButton(), nullptr);
        EXPECT_EQ(about.acknowledgmentsPath(), std::nullopt);
        EXPECT_EQ(log.lines(), QStringList{QStringLiteral("Error: couldn't load the acknowledgments file")});
    }
}

TEST_F(AboutWindowControllerTest, EachPageGetsOneBorderHoweverOftenItIsShown) {
    AboutWindowController about(m_workspace);
    // In text-view mode the acknowledgments button switches pages instead of opening the file
    // through the workspace.
    about.setUseTextViewForAcknowledgments(true);
    about.setAcknowledgmentsPath(writeFile(m_home.path() + "/ack.html", "<p>thanks</p>"));
    about.showWindow();
    about.showView(about.infoView());
    EXPECT_EQ(borders(about.infoView()), 1);
    EXPECT_EQ(about.activeView(), about.infoView());

    // With the text view the button toggles the pages and says where it leads.
    about.acknowledgmentsButton()->click();
    EXPECT_EQ(about.activeView(), about.acknowledgmentsView());
    EXPECT_EQ(about.acknowledgmentsButton()->text(), QStringLiteral("Credits"));
    EXPECT_TRUE(about.acknowledgmentsTextView()->text().contains(QStringLiteral("thanks")));
    about.acknowledgmentsButton()->click();
    EXPECT_EQ(about.activeView(), about.infoView());
    EXPECT_EQ(about.acknowledgmentsButton()->text(), QStringLiteral("Acknowledgments"));
    EXPECT_EQ(borders(about.infoView()), 1);
    EXPECT_EQ(borders(about.acknowledgmentsView()), 1);
    // Toggling pages never goes through the workspace.
    EXPECT_TRUE(m_workspace.urls().isEmpty());
}

TEST_F(AboutWindowControllerTest, ScrollBarsFloatOverTheContentAndDrawOnlyTheirKnob) {
    TransparentScrollView view;
    // Two hundred lines are far taller than the 150-pixel view, so a vertical bar must appear.
    auto* text = new QLabel(QString(QStringLiteral("line<br>")).repeated(200));
    view.setWidget(text);
    view.resize(200, 150);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QScrollBar* bar = view.verticalScrollBar();
    // The bar can become visible only after layout, so this waits up to two seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible(); }, 2000));
    // The viewport fills the whole view, so the bar lies over the content and does not take space
    // from it.
    EXPECT_EQ(view.viewport()->geometry(), view.rect());
    EXPECT_GT(text->width(), view.width() - 2); // the text runs under the bar

    auto* scroller = qobject_cast<TransparentScroller*>(bar);
    ASSERT_NE(scroller, nullptr);
    const QRect knob = scroller->knobRect();
    ASSERT_FALSE(knob.isEmpty());
    // Renders into a fully transparent image, so any pixel the scroller leaves undrawn keeps alpha
    // 0.
    QImage image(scroller->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    scroller->render(&image, {}, {}, QWidget::DrawChildren);
    EXPECT_GT(qAlpha(image.pixel(knob.center())), 0);
    // Away from the knob there is no track and no arrow.
    const int far = knob.center().y() < scroller->height() / 2 ? scroller->height() - 3 : 2;
    EXPECT_EQ(qAlpha(image.pixel(scroller->width() / 2, far)), 0);
}

} // namespace
