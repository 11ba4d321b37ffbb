/*
 * Tests the offer to move a running AppImage into the applications folder. Each test gets its own
 * home and defaults, points APPIMAGE at an executable file it writes, scripts the alert's answer
 * and calls moveToApplicationsFolderIfNecessary through offer(). The test then checks the returned
 * Outcome, where the file ends up with its bytes and mode, APPIMAGE afterwards, the alerts shown,
 * the stored decline and the log lines. SetUp clears APPIMAGE so that a case which sets nothing
 * sees no image, and TearDown puts back what the process had.
 */
#include "platform/desktop/MoveOffer.h"

#include "platform/UserDefaults.h"
#include "support/LogCapture.h"
#include "support/ScopedXdgHome.h"
#include "support/ScriptedAlerts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

using Outcome = MoveOffer::Outcome;

// Written into every image; expectImageAt compares against it, so a moved file that is empty or
// only partly copied fails.
const QByteArray imageContents = "#!/bin/sh\necho an image\n";
// Button indices in the alert's order; the decline button is also the alert's cancel index.
constexpr int moveButton = 0;
constexpr int doNotMoveButton = 1;

// A home of its own with the standard defaults file in it, scripted alerts and APPIMAGE put back
// afterwards.
class MoveOfferTest : public ::testing::Test {
public:
    // Keeps whether APPIMAGE was set apart from its value, because qgetenv gives an empty array
    // both for an unset and for an empty variable, and TearDown must tell the two apart.
    void SetUp() override {
        m_hadImage = qEnvironmentVariableIsSet("APPIMAGE");
        m_savedImage = qgetenv("APPIMAGE");
        qunsetenv("APPIMAGE");
    }
    void TearDown() override {
        if (m_hadImage)
            qputenv("APPIMAGE", m_savedImage);
        else
            qunsetenv("APPIMAGE");
    }

    Outcome offer() { return MoveOffer::moveToApplicationsFolderIfNecessary(m_alerts, m_defaults); }

    QString home(const QString& relative) const { return m_home.path() + u'/' + relative; }
    QString applications(const QString& name) const { return MoveOffer::applicationsFolder() + u'/' + name; }

    // An executable stand-in for the image at `path`, which APPIMAGE then names.
    static void runFrom(const QString& path) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(imageContents);
        file.close();
        // Group read and execute are set deliberately: expectImageAt checks the group execute bit,
        // so a move that dropped the original mode is caught.
        ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadGroup | QFile::ExeGroup));
        qputenv("APPIMAGE", QFile::encodeName(path));
    }

    static void expectImageAt(const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        EXPECT_EQ(file.readAll(), imageContents);
        EXPECT_TRUE(QFileInfo(path).isExecutable());
        EXPECT_TRUE(file.permissions() & QFile::ExeGroup);
        // The process's own APPIMAGE must name the checked path, so after a move the variable has
        // been pointed at the new file.
        EXPECT_EQ(qEnvironmentVariable("APPIMAGE"), path);
    }

protected:
    ScopedXdgHome m_home;
    ScriptedAlerts m_alerts;
    UserDefaults m_defaults{UserDefaults::standardPath()};
    LogCapture m_log;
    bool m_hadImage = false;
    QByteArray m_savedImage;
};

// One case in which the offer must return without asking: arrange prepares the fixture, and
// expected is the outcome it must give.
struct QuietCase {
    const char* name;
    std::function<void(MoveOfferTest&)> arrange;
    Outcome expected;
};

void PrintTo(const QuietCase& quiet, std::ostream* os) {
    *os << quiet.name;
}

const QuietCase quietCases[] = {
    {"notAnAppImage", [](MoveOfferTest&) {}, Outcome::notAnAppImage},
    {"imageGone",
     [](MoveOfferTest& test) {
         // Names a file that is never created: an APPIMAGE pointing nowhere counts as not running
         // from an image.
         qputenv("APPIMAGE", QFile::encodeName(test.home(u"Downloads/gone.AppImage"_s)));
     },
     Outcome::notAnAppImage},
    {"inApplications", [](MoveOfferTest& test) { test.runFrom(test.applications(u"Trelling.AppImage"_s)); },
     Outcome::alreadyThere},
    {"inAFolderOfApplications",
     [](MoveOfferTest& test) { test.runFrom(test.applications(u"tools/Trelling.AppImage"_s)); },
     Outcome::alreadyThere},
    {"applicationsLinksToWhereItIs",
     [](MoveOfferTest& test) {
         // The image lives in an ordinary home folder, and the applications folder is then made a
         // symbolic link to that folder, so reached that way the image already lies inside it.
         test.runFrom(test.home(u"apps/Trelling.AppImage"_s));
         ASSERT_TRUE(QFile::link(test.home(u"apps"_s), MoveOffer::applicationsFolder()));
     },
     Outcome::alreadyThere},
};

class MoveOfferQuietTest : public MoveOfferTest, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(MoveOfferQuietTest, NothingIsAskedUnlessRunningFromAnImageElsewhere) {
    GetParam().arrange(*this);
    const QByteArray before = qgetenv("APPIMAGE");
    EXPECT_EQ(offer(), GetParam().expected);
    EXPECT_EQ(qgetenv("APPIMAGE"), before);
    EXPECT_TRUE(m_alerts.alerts().isEmpty());
    EXPECT_TRUE(m_log.lines().isEmpty()) << m_log.lines().join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, MoveOfferQuietTest, ::testing::ValuesIn(quietCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

// Without a way to ask, the offer returns notAsked and stores no decline, so once asking is
// possible the same image is asked about and a no gives declined, not declinedBefore.
TEST_F(MoveOfferTest, WithNobodyToAskNothingIsAskedOrRemembered) {
    runFrom(home(QStringLiteral("Downloads/Trelling-x86_64.AppImage")));
    m_alerts.setCanAsk(false);
    EXPECT_EQ(offer(), Outcome::notAsked);
    EXPECT_TRUE(m_alerts.alerts().isEmpty());
    EXPECT_EQ(m_defaults.object(MoveOffer::declinedKey), std::nullopt);
    m_alerts.setCanAsk(true);
    m_alerts.answerNextAlert(doNotMoveButton);
    EXPECT_EQ(offer(), Outcome::declined);
}

TEST_F(MoveOfferTest, ANoIsRememberedAndNotAskedAgain) {
    const QString image = home(QStringLiteral("Downloads/Trelling-x86_64.AppImage"));
    runFrom(image);
    m_alerts.answerNextAlert(doNotMoveButton);
    EXPECT_EQ(offer(), Outcome::declined);
    ASSERT_EQ(m_alerts.alerts().size(), 1);
    const Alerts::Question question = m_alerts.alerts().first();
    EXPECT_EQ(question.buttons,
              (QStringList{QStringLiteral("Move to Applications Folder"), QStringLiteral("Do Not Move")}));
    EXPECT_EQ(question.cancelIndex(), doNotMoveButton);
    EXPECT_TRUE(m_defaults.boolean(MoveOffer::declinedKey));
    expectImageAt(image);
    EXPECT_FALSE(QFileInfo::exists(MoveOffer::applicationsFolder()));

    // The stored decline is read back: declinedBefore, with no alert added to the one already
    // counted.
    EXPECT_EQ(offer(), Outcome::declinedBefore);
    EXPECT_EQ(m_alerts.alerts().size(), 1);
    expectImageAt(image);
}

TEST_F(MoveOfferTest, AYesMovesTheImageKeepsItRunnableAndReplacesAnOlderCopy) {
    const QString image = home(QStringLiteral("Downloads/Trelling-x86_64.AppImage"));
    runFrom(image);
    // An older copy already there; the move replaces it.
    ASSERT_TRUE(QDir().mkpath(MoveOffer::applicationsFolder()));
    QFile older(applications(QStringLiteral("Trelling-x86_64.AppImage")));
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.write("old");
    older.close();

    m_alerts.answerNextAlert(moveButton);
    EXPECT_EQ(offer(), Outcome::moved);
    EXPECT_FALSE(QFileInfo::exists(image));
    const QString moved = applications(QStringLiteral("Trelling-x86_64.AppImage"));
    expectImageAt(moved);
    EXPECT_EQ(m_log.lines(),
              QStringList{QStringLiteral("Moved to %1; the next start runs from there").arg(moved)});
    EXPECT_FALSE(m_defaults.boolean(MoveOffer::declinedKey));

    // The next start runs from the new place and is not asked.
    EXPECT_EQ(offer(), Outcome::alreadyThere);
    // Still one alert: APPIMAGE now names the moved file inside the applications folder, so the
    // second offer returns without asking.
    EXPECT_EQ(m_alerts.alerts().size(), 1);
}

TEST_F(MoveOfferTest, AcrossFileSystemsTheImageIsCopiedAndTheOriginalRemoved) {
    // A temporary folder on /dev/shm, which may or may not be another file system; the device
    // numbers below decide, and the test skips when they match because a rename within one file
    // system would never exercise the copy.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/trelling-move-XXXXXX"));
    struct stat homeStat {
    }, elsewhereStat{};
    if (!elsewhere.isValid() || ::stat(QFile::encodeName(m_home.path()).constData(), &homeStat) != 0 ||
        ::stat(QFile::encodeName(elsewhere.path()).constData(), &elsewhereStat) != 0 ||
        homeStat.st_dev == elsewhereStat.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";

    const QString image = elsewhere.filePath(QStringLiteral("Trelling.AppImage"));
    runFrom(image);
    m_alerts.answerNextAlert(moveButton);
    EXPECT_EQ(offer(), Outcome::moved);
    EXPECT_FALSE(QFileInfo::exists(image));
    expectImageAt(applications(QStringLiteral("Trelling.AppImage")));
    // The folder holds the image alone, hidden entries included, so no temporary or partial file
    // from the copy is left behind.
    EXPECT_EQ(QDir(MoveOffer::applicationsFolder())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Trelling.AppImage")});
}

TEST_F(MoveOfferTest, AFailedMoveLeavesTheImageAndAsksAgainNextTime) {
    const QString image = home(QStringLiteral("Downloads/Trelling.AppImage"));
    runFrom(image);
    // A file where the folder should be.
    QFile blocker(MoveOffer::applicationsFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    m_alerts.answerNextAlert(moveButton);
    EXPECT_EQ(offer(), Outcome::failed);
    expectImageAt(image);
    ASSERT_EQ(m_log.lines().size(), 1);
    EXPECT_TRUE(m_log.lines().first().startsWith(QStringLiteral("Could not move ") + image));

    // A failure stores no decline, so this offer asks again; no answer is scripted for it and its
    // outcome is not checked.
    offer();
    EXPECT_EQ(m_alerts.alerts().size(), 2);
}

} // namespace
