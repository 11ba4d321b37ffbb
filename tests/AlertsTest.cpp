/*
 * Tests QtAlerts with and without a display. Without one, alerts answer their cancelling choice
 * and log the question, and panels are cancelled on a later event. With one, message boxes keep
 * their button order and map Escape to cancel. Folders are chosen through a desktop portal on a
 * private session bus, or through Qt's own dialog when no portal exists. The application panel
 * accepts an executable file. ScriptedAlerts is checked for answering in queued order and
 * recording questions. The helpers find visible top-level widgets and collect asynchronous panel
 * answers.
 */
#include "platform/desktop/QtAlerts.h"
#include "support/LogCapture.h"
#include "support/PrivateSessionBus.h"
#include "support/ScriptedAlerts.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Returns the first visible top-level widget of that type, or nullptr when there is none.
template <typename Widget> Widget* visibleTopLevel() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<Widget*>(widget); found && found->isVisible())
            return found;
    return nullptr;
}

// Polls for up to five seconds while processing events; the timeout result is ignored, and the
// caller checks for null instead.
template <typename Widget> Widget* waitForTopLevel() {
    Widget* found = nullptr;
    (void)QTest::qWaitFor([&] { return (found = visibleTopLevel<Widget>()) != nullptr; }, 5000);
    return found;
}

// Collects one panel answer; `answered` tells an answer of nothing apart from no answer yet.
template <typename Answer> struct PanelResult {
    bool answered = false;
    Answer value;
    // The callback captures this, so the PanelResult must outlive every call of the callback.
    auto callback() {
        return [this](Answer answer) {
            answered = true;
            value = std::move(answer);
        };
    }
};

// The cancel index 0 makes the first button the cancelling one.
const Alerts::Question loginQuestion{QStringLiteral("Do you want Trelling to open at login?"),
                                     QStringLiteral("Trelling will silently monitor your repositories"),
                                     {QStringLiteral("no, thank you"), QStringLiteral("launch at login")},
                                     0};

TEST(AlertsTest, WithoutADisplayAlertsAnswerTheirCancellingChoiceAndSayWhatWasAsked) {
    // The connection named "no-bus" was never opened, so no bus service is reachable.
    QtAlerts alerts(QtAlerts::Display::Absent, QDBusConnection(QStringLiteral("no-bus")));
    EXPECT_FALSE(alerts.canAsk()); // so questions whose answer is kept are not put at all
    EXPECT_TRUE(QtAlerts(QtAlerts::Display::Available, QDBusConnection(QStringLiteral("no-bus"))).canAsk());
    const QStringList three{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")};
    // Each case is the buttons, the cancel index and the expected answer. An index of -1 falls
    // back to the last button, and an empty list answers 0.
    const std::vector<std::tuple<QStringList, int, int>> cases = {
        {loginQuestion.buttons, 0, 0},
        {{QStringLiteral("choose my reporitory"), QStringLiteral("no, thank you")}, 1, 1},
        {three, -1, 2}, // no cancel button named: the last one
        {{}, -1, 0},
    };
    for (const auto& [buttons, cancel, expected] : cases) {
        // A fresh capture for each case, so exactly one line must come from each alert.
        LogCapture log;
        const Alerts::Question question{QStringLiteral("Question?"), QStringLiteral("Details."), buttons,
                                        cancel};
        EXPECT_EQ(alerts.runAlert(question), expected);
        ASSERT_EQ(log.lines().size(), 1);
        const QString line = log.lines().first();
        EXPECT_TRUE(line.contains(QStringLiteral("Question?")) && line.contains(QStringLiteral("Details.")))
            << line.toStdString();
        if (!buttons.isEmpty()) {
            // The chosen button's text must appear in quotes in the log line.
            EXPECT_TRUE(line.contains(u'"' + buttons[expected] + u'"')) << line.toStdString();
        }
    }
}

TEST(AlertsTest, WithoutADisplayPanelsAreCancelledLaterNotDuringTheCall) {
    QtAlerts alerts(QtAlerts::Display::Absent, QDBusConnection(QStringLiteral("no-bus")));
    LogCapture log;
    PanelResult<std::optional<QString>> application;
    PanelResult<std::optional<QStringList>> directories;
    alerts.chooseApplication(QStringLiteral("Choose your git client"), {}, nullptr, application.callback());
    alerts.chooseDirectories(QStringLiteral("Add repositories"), nullptr, directories.callback());
    // Neither callback runs during the call itself; both wait for the event loop.
    EXPECT_FALSE(application.answered);
    EXPECT_FALSE(directories.answered);
    // Both answers arrive within a second once events are processed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return application.answered && directories.answered; }, 1000));
    EXPECT_EQ(application.value, std::nullopt);
    EXPECT_EQ(directories.value, std::nullopt);
    ASSERT_EQ(log.lines().size(), 2);
    EXPECT_TRUE(log.lines()[0].contains(QStringLiteral("Choose your git client")));
    EXPECT_TRUE(log.lines()[1].contains(QStringLiteral("Add repositories")));

    // A panel whose requester is gone by the time it closes calls nobody.
    PanelResult<std::optional<QString>> orphan;
    // The requester is deleted before the queued answer, and the 20 ms wait lets that answer's
    // event run.
    auto* requester = new QObject;
    alerts.chooseApplication(QStringLiteral("t"), {}, requester, orphan.callback());
    delete requester;
    QTest::qWait(20);
    EXPECT_FALSE(orphan.answered);
}

TEST(AlertsTest, ScriptedAlertsAnswerInOrderAndRecordTheQuestions) {
    ScriptedAlerts alerts;
    // Answers are queued before the questions are asked, and each question consumes the next
    // answer of its kind.
    alerts.answerNextAlert(1);
    alerts.answerNextApplicationPanel(QStringLiteral("/usr/share/applications/client.desktop"));
    alerts.answerNextDirectoriesPanel(QStringList{QStringLiteral("/a"), QStringLiteral("/b")});
    alerts.answerNextDirectoriesPanel(QStringList{});

    EXPECT_EQ(alerts.runAlert(loginQuestion), 1);
    EXPECT_EQ(alerts.runAlert(loginQuestion), 0); // nothing scripted: cancelled
    ASSERT_EQ(alerts.alerts().size(), 2);
    EXPECT_EQ(alerts.alerts()[0].message, loginQuestion.message);
    EXPECT_EQ(alerts.alerts()[0].buttons, loginQuestion.buttons);

    PanelResult<std::optional<QString>> application, unscripted;
    PanelResult<std::optional<QStringList>> first, second;
    alerts.chooseApplication(QStringLiteral("client"), {}, nullptr, application.callback());
    alerts.chooseApplication(QStringLiteral("again"), {}, nullptr, unscripted.callback());
    alerts.chooseDirectories(QStringLiteral("add"), nullptr, first.callback());
    alerts.chooseDirectories(QStringLiteral("add"), nullptr, second.callback());
    // Scripted panel answers are also delivered later, not during the call.
    EXPECT_FALSE(application.answered || first.answered);
    // Waiting only for the last answer assumes answers arrive in call order, so the earlier
    // results are checked afterwards.
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.answered; }, 1000));
    EXPECT_EQ(application.value, QStringLiteral("/usr/share/applications/client.desktop"));
    EXPECT_TRUE(unscripted.answered);
    EXPECT_EQ(unscripted.value, std::nullopt);
    EXPECT_EQ(first.value, (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
    EXPECT_EQ(second.value, QStringList{}); // OK with nothing chosen is not a cancel
    EXPECT_EQ(alerts.applicationPanels(), (QStringList{QStringLiteral("client"), QStringLiteral("again")}));
    // Both directory panels are recorded, even though only their count is checked.
    EXPECT_EQ(alerts.directoriesPanels().size(), 2);
}

TEST(AlertsTest, MessageBoxShowsButtonsInOrderAndMapsEscapeToTheCancelButton) {
    // Uses the real session bus and a display, so the box is a real QMessageBox.
    QtAlerts alerts(QtAlerts::Display::Available, QDBusConnection::sessionBus());
    const Alerts::Question question{QStringLiteral("Would you like to use your favourite GIT client?"),
                                    QString(),
                                    {QStringLiteral("ok, let me choose it"),
                                     QStringLiteral("no, thank you. Just open Finder"),
                                     QStringLiteral("third")},
                                    1};
    // Each round answers the box from inside its own event loop.
    const auto answerWith = [&](const std::function<void(QMessageBox*, QList<QAbstractButton*>)>& action) {
        QTimer::singleShot(0, [action] {
            auto* box = waitForTopLevel<QMessageBox>();
            ASSERT_NE(box, nullptr);
            QList<QAbstractButton*> buttons = box->findChild<QDialogButtonBox*>()->buttons();
            std::sort(buttons.begin(), buttons.end(),
                      [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
            action(box, buttons);
        });
        return alerts.runAlert(question);
    };

    QStringList shownOrder;
    QString defaultButton;
    // Clicking the third button, at index 2, must answer 2.
    EXPECT_EQ(answerWith([&](QMessageBox* box, QList<QAbstractButton*> buttons) {
                  for (QAbstractButton* button : buttons)
                      shownOrder << button->text();
                  defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
                  buttons[2]->click();
              }),
              2);
    EXPECT_EQ(shownOrder, question.buttons);
    // The first button is the default.
    EXPECT_EQ(defaultButton, question.buttons.first());
    // Escape must give the cancel index, 1.
    EXPECT_EQ(answerWith([](QMessageBox* box, const QList<QAbstractButton*>&) {
                  QTest::keyClick(box, Qt::Key_Escape);
              }),
              1);
}

// The desktop portal's file chooser on the session bus, answering every request with `uris`.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
public:
    // The fields are public so the test can set the answer and read what the client asked.
    explicit FakePortal(QDBusConnection bus) : m_bus(std::move(bus)) {}
    uint response = 0;
    QStringList uris;
    QString title;
    QVariantMap options;

public slots:
    // Because the slot's last parameter is a QDBusMessage, it receives the incoming call. The
    // request path follows the portal convention: the sender's unique name without its leading ':'
    // and with '.' replaced by '_', then handle_token. For example, ":1.42" with the token "t1"
    // gives .../request/1_42/t1.
    QDBusObjectPath OpenFile(const QString&, const QString& requestTitle, const QVariantMap& requestOptions,
                             const QDBusMessage& message) {
        title = requestTitle;
        options = requestOptions;
        QString sender = message.service();
        sender.remove(0, 1).replace(u'.', u'_');
        const QString path =
            QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                .arg(sender, requestOptions.value(QStringLiteral("handle_token")).toString());
        // The Response signal goes out on a later loop turn, after the reply carrying the path has
        // been returned, so the client knows the path before the signal arrives.
        QTimer::singleShot(0, this, [this, path] {
            QDBusMessage signal = QDBusMessage::createSignal(
                path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
            // A response of 0 means the user chose; the uris are sent as a string list.
            signal << response << QVariantMap{{QStringLiteral("uris"), uris}};
            m_bus.send(signal);
        });
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection m_bus;
};

TEST(AlertsTest, SeveralFoldersAreChosenThroughThePortal) {
    // A private bus keeps the fake portal away from the user's session bus.
    PrivateSessionBus privateBus;
    ASSERT_TRUE(privateBus.isValid());
    QDBusConnection bus = privateBus.connect(QStringLiteral("portal"));
    FakePortal portal(bus);
    // ExportAllSlots exposes OpenFile to callers on the bus.
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                   QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    QtAlerts alerts(QtAlerts::Display::Available, privateBus.connect(QStringLiteral("alerts")));

    // The second URI is percent-encoded; the expected result shows "%20" decoded to a space.
    portal.uris =
        QStringList{QStringLiteral("file:///home/me/api"), QStringLiteral("file:///home/me/my%20site")};
    PanelResult<std::optional<QStringList>> chosen;
    alerts.chooseDirectories(QStringLiteral("Add repositories"), nullptr, chosen.callback());
    EXPECT_FALSE(chosen.answered);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chosen.answered; }, 5000));
    EXPECT_EQ(chosen.value,
              (QStringList{QStringLiteral("/home/me/api"), QStringLiteral("/home/me/my site")}));
    EXPECT_EQ(portal.title, QStringLiteral("Add repositories"));
    EXPECT_EQ(portal.options.value(QStringLiteral("directory")), QVariant(true));
    EXPECT_EQ(portal.options.value(QStringLiteral("multiple")), QVariant(true));

    portal.response = 1; // the user cancelled
    PanelResult<std::optional<QStringList>> cancelled;
    alerts.chooseDirectories(QStringLiteral("Add repositories"), nullptr, cancelled.callback());
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled.answered; }, 5000));
    EXPECT_EQ(cancelled.value, std::nullopt);
    // When the portal answers, no Qt fallback dialog is opened.
    EXPECT_EQ(visibleTopLevel<QFileDialog>(), nullptr);

    // Unregistered before the portal object is destroyed.
    bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
}

TEST(AlertsTest, WithoutAPortalFoldersAreChosenInQtsDialogWithSeveralAtOnce) {
    QTemporaryDir dir;
    PrivateSessionBus bus; // no portal on it, and none is started
    ASSERT_TRUE(bus.isValid());
    QtAlerts alerts(QtAlerts::Display::Available, bus.connect(QStringLiteral("alerts")));
    PanelResult<std::optional<QStringList>> chosen;
    alerts.chooseDirectories(QStringLiteral("Add repositories"), nullptr, chosen.callback());
    auto* dialog = waitForTopLevel<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Add repositories"));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    // The fallback must be Qt's own dialog, because a native dialog would not allow picking
    // several folders.
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"))->selectionMode(),
              QAbstractItemView::ExtendedSelection);
    // Two folders picked at once show in the name field as "api" "site".
    QDir(dir.path()).mkpath(QStringLiteral("api"));
    QDir(dir.path()).mkpath(QStringLiteral("site"));
    dialog->setDirectory(dir.path());
    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
        ->setText(QStringLiteral("\"api\" \"site\""));
    static_cast<QDialog*>(dialog)->accept(); // as the Open button does
    ASSERT_TRUE(QTest::qWaitFor([&] { return chosen.answered; }, 1000));
    EXPECT_EQ(chosen.value,
              (QStringList{dir.filePath(QStringLiteral("api")), dir.filePath(QStringLiteral("site"))}));

    PanelResult<std::optional<QStringList>> cancelled;
    alerts.chooseDirectories(QStringLiteral("again"), nullptr, cancelled.callback());
    auto* second = waitForTopLevel<QFileDialog>();
    ASSERT_NE(second, nullptr);
    // Rejecting the dialog must answer nullopt, not an empty list.
    second->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled.answered; }, 1000));
    EXPECT_EQ(cancelled.value, std::nullopt);
}

TEST(AlertsTest, ApplicationPanelOffersDesktopEntriesAndExecutables) {
    QtAlerts alerts(QtAlerts::Display::Available, QDBusConnection::sessionBus());
    PanelResult<std::optional<QString>> chosen;
    alerts.chooseApplication(QStringLiteral("Choose your git client"), {}, nullptr, chosen.callback());
    auto* dialog = waitForTopLevel<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_NE(dialog->proxyModel(), nullptr);
    // Checked only on systems where that directory exists.
    if (QFileInfo(QStringLiteral("/usr/share/applications")).isDir()) {
        EXPECT_EQ(dialog->directory().absolutePath(), QStringLiteral("/usr/share/applications"));
    }
    // An executable outside the applications directory, so choosing it shows that plain programs
    // are accepted as well as desktop entries.
    const QString program = QStringLiteral("/bin/sh");
    dialog->setDirectory(QFileInfo(program).absolutePath());
    dialog->selectFile(program);
    static_cast<QDialog*>(dialog)->accept(); // as the Open button does
    ASSERT_TRUE(QTest::qWaitFor([&] { return chosen.answered; }, 1000));
    EXPECT_EQ(chosen.value, program);
}

} // namespace

#include "AlertsTest.moc"
