#include "support/QtPrinters.h"

#include "platform/Version.h"
#include "shared/Deployment.h"
#include "support/ForkedProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

const QString packaging = QStringLiteral(TRELLING_SOURCE_DIR "/packaging");

struct ToolRun {
    bool finished = false;
    int exitCode = -1;
    QString output;
};

ToolRun run(const QString& program, const QStringList& arguments) {
    QProcess process;
    startWithFork(process);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolRun result;
    result.finished = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.output = QString::fromUtf8(process.readAll());
    return result;
}

// The value of `key` in the [Desktop Entry] group.
QString desktopValue(const QString& file, const QString& key) {
    QFile entry(file);
    if (!entry.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QString prefix = key + QLatin1Char('=');
    for (const QString& line : QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n')))
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    return {};
}

} // namespace

TEST(PackagingTest, DesktopEntriesAreValid) {
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed";
    for (const QString& name :
         {QStringLiteral("trelling.desktop"), QStringLiteral("trelling-today.desktop")}) {
        const ToolRun result = run(validator, {packaging + QLatin1Char('/') + name});
        EXPECT_TRUE(result.finished) << name.toStdString();
        EXPECT_EQ(result.exitCode, 0) << name.toStdString() << ": " << result.output.toStdString();
        // Warnings and hints do not fail the tool; none is wanted.
        EXPECT_EQ(result.output, QString()) << name.toStdString();
    }
}

TEST(PackagingTest, MainEntryHandsTrellingUrlsToTheProgram) {
    const QString entry = packaging + QStringLiteral("/trelling.desktop");
    EXPECT_EQ(desktopValue(entry, QStringLiteral("Exec")), QStringLiteral("trelling %u"));
    EXPECT_TRUE(desktopValue(entry, QStringLiteral("MimeType"))
                    .split(QLatin1Char(';'))
                    .contains(QStringLiteral("x-scheme-handler/trelling")));
}

TEST(PackagingTest, AppStreamMetadataIsValid) {
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    if (validator.isEmpty())
        GTEST_SKIP() << "appstreamcli is not installed";
    const ToolRun result =
        run(validator, {QStringLiteral("validate"), QStringLiteral("--no-net"),
                        packaging + QStringLiteral("/app.trelling.Trelling.metainfo.xml")});
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
}

// The software centres show the metadata's newest release and homepage: they must be this build's.
TEST(PackagingTest, AppStreamMetadataNamesThisVersionAndTheWebsite) {
    QFile file(packaging + QStringLiteral("/app.trelling.Trelling.metainfo.xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QString homepage;
    QStringList releases;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("url") &&
            xml.attributes().value(QLatin1String("type")) == QLatin1String("homepage"))
            homepage = xml.readElementText();
        else if (xml.name() == QLatin1String("release"))
            releases << xml.attributes().value(QLatin1String("version")).toString();
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(homepage, Deployment::website);
    ASSERT_FALSE(releases.isEmpty());
    // Releases are listed newest first.
    EXPECT_EQ(releases.first(), QLatin1String(Version::number));
}

TEST(PackagingTest, IconIsASquareScalableDrawing) {
    QFile file(packaging + QStringLiteral("/icons/trelling.svg"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    ASSERT_TRUE(xml.readNextStartElement());
    EXPECT_EQ(xml.name(), QLatin1String("svg"));
    EXPECT_EQ(xml.attributes().value(QLatin1String("viewBox")), QLatin1String("0 0 256 256"));
    while (!xml.atEnd())
        xml.readNext();
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
}

TEST(PackagingTest, InstallPutsTheDesktopFilesWhereDesktopsLook) {
    const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
    if (cmake.isEmpty())
        GTEST_SKIP() << "cmake is not in PATH";
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    const ToolRun result = run(cmake, {QStringLiteral("--install"), QStringLiteral(TRELLING_BINARY_DIR),
                                       QStringLiteral("--prefix"), prefix.path()});
    ASSERT_TRUE(result.finished);
    ASSERT_EQ(result.exitCode, 0) << result.output.toStdString();
    for (const char* path :
         {"share/applications/trelling.desktop", "share/applications/trelling-today.desktop",
          "share/metainfo/app.trelling.Trelling.metainfo.xml", "share/trelling/Acknowledgments.html",
          "share/icons/hicolor/scalable/apps/trelling.svg"})
        EXPECT_TRUE(QFileInfo(prefix.filePath(QString::fromLatin1(path))).isFile()) << path;
}
