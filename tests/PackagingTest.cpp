/*
 * Checks the files that install and package the program. The desktop entries and AppStream
 * metadata must pass their validators with no output, and the metadata and icon must carry the
 * expected values. cmake --install must place the files where desktops look, and a Debian package
 * built by CPack must hold the programs, declare their dependencies and run. Outside tools go
 * through run(), which waits up to two minutes and merges their output, and each test skips when
 * its tool is missing.
 */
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

// The source tree's packaging folder, its path fixed at build time through TRELLING_SOURCE_DIR.
const QString packaging = QStringLiteral(TRELLING_SOURCE_DIR "/packaging");

// Result of one tool run; finished holds only for a normal exit within the time limit, so it says
// whether exitCode and output can be trusted.
struct ToolRun {
    bool finished = false;
    int exitCode = -1;
    QString output;
};

ToolRun run(const QString& program, const QStringList& arguments) {
    QProcess process;
    startWithFork(process);
    // Stdout and stderr are merged, so a warning on either stream shows up in output.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolRun result;
    // True only when the process ended within 120 seconds and exited normally; after a timeout or
    // crash, exitCode is still read from the process.
    result.finished = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.output = QString::fromUtf8(process.readAll());
    return result;
}

// The value of `key` in the [Desktop Entry] group.
QString desktopValue(const QString& file, const QString& key) {
    // An unreadable file gives an empty string, the same as a missing key, so a wrong path shows
    // up as a failed comparison.
    QFile entry(file);
    if (!entry.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // Takes the first line that begins with the key and '=', e.g. Exec=trelling %u yields
    // "trelling %u".
    const QString prefix = key + QLatin1Char('=');
    for (const QString& line : QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n')))
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    return {};
}

} // namespace

TEST(PackagingTest, DesktopEntriesAreValid) {
    // findExecutable looks the tool up on PATH; without it the test skips rather than fails.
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
    // %u hands the single URL the desktop opens to the program, which is how trelling: links reach
    // it.
    EXPECT_EQ(desktopValue(entry, QStringLiteral("Exec")), QStringLiteral("trelling %u"));
    EXPECT_TRUE(desktopValue(entry, QStringLiteral("MimeType"))
                    .split(QLatin1Char(';'))
                    .contains(QStringLiteral("x-scheme-handler/trelling")));
}

TEST(PackagingTest, AppStreamMetadataIsValid) {
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    if (validator.isEmpty())
        GTEST_SKIP() << "appstreamcli is not installed";
    // --no-net stops appstreamcli from checking links over the network, so the result does not
    // depend on network access.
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
    // Walks every element: a url of type homepage gives the homepage, and each release adds its
    // version in document order, so releases.first() is the first one listed.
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
    // A square viewBox of 256 by 256 units.
    EXPECT_EQ(xml.attributes().value(QLatin1String("viewBox")), QLatin1String("0 0 256 256"));
    // Reads to the end so that a malformed part after the root element still shows as an error.
    while (!xml.atEnd())
        xml.readNext();
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
}

TEST(PackagingTest, InstallPutsTheDesktopFilesWhereDesktopsLook) {
    const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
    if (cmake.isEmpty())
        GTEST_SKIP() << "cmake is not in PATH";
    // Installing into a temporary prefix leaves the system untouched, and the folder is removed
    // when the test ends.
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

// The Debian package, made by CPack from this build as scripts/package makes it from its own, unpacked
// into a scratch root: what it holds, what it depends on, and that its program runs from there.
TEST(PackagingTest, TheDebianPackageHoldsTheProgramsAndTheirFilesAndRuns) {
    if (TRELLING_SANITIZED)
        GTEST_SKIP() << "the package is made from the plain build only";
    const QString dpkgDeb = QStandardPaths::findExecutable(QStringLiteral("dpkg-deb"));
    const QString shlibdeps = QStandardPaths::findExecutable(QStringLiteral("dpkg-shlibdeps"));
    // Skips when dpkg-deb, dpkg-shlibdeps or the CPack program named at configure time is missing.
    if (dpkgDeb.isEmpty() || shlibdeps.isEmpty() || !QFileInfo(QStringLiteral(TRELLING_CPACK)).isExecutable())
        GTEST_SKIP() << "the packaging tools are not installed (dpkg-dev, cpack): scripts/install-deps";
    // Without help2man the manual pages checked below would not exist, so the test skips instead
    // of failing on them.
    if (QStandardPaths::findExecutable(QStringLiteral("help2man")).isEmpty())
        GTEST_SKIP() << "help2man is not installed, so this build has no manual page: scripts/install-deps";
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());

    // CPack builds the Debian package from this build's configuration, with -B putting it in the
    // scratch folder.
    const ToolRun packed =
        run(QStringLiteral(TRELLING_CPACK),
            {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
             QStringLiteral(TRELLING_BINARY_DIR "/CPackConfig.cmake"), QStringLiteral("-B"), scratch.path()});
    ASSERT_TRUE(packed.finished);
    ASSERT_EQ(packed.exitCode, 0) << packed.output.toStdString();
    // Exactly one package file must result; otherwise CPack's log is shown.
    const QStringList debs = QDir(scratch.path()).entryList({QStringLiteral("trelling_*.deb")}, QDir::Files);
    ASSERT_EQ(debs.size(), 1) << packed.output.toStdString();
    const QString deb = scratch.filePath(debs.front());
    // Debian package files are named name_version_architecture.deb, so the file name must start
    // with this build's version.
    EXPECT_TRUE(debs.front().startsWith(QStringLiteral("trelling_" TRELLING_PROJECT_VERSION "_")));

    // Derived from what the programs link: each library appears with its Debian package.
    const ToolRun depends = run(dpkgDeb, {QStringLiteral("--field"), deb, QStringLiteral("Depends")});
    ASSERT_EQ(depends.exitCode, 0) << depends.output.toStdString();
    // The trailing hyphen in libgit2- matches the library's package whatever its soname suffix.
    for (const char* library : {"libgit2-", "libsqlite3-0", "libqt6core6", "libqt6widgets6", "libqt6dbus6",
                                "libxcb1", "libc6", "libstdc++6"})
        EXPECT_TRUE(depends.output.contains(QLatin1String(library)))
            << library << " in " << depends.output.toStdString();

    const QString root = scratch.filePath(QStringLiteral("root"));
    // dpkg-deb -x unpacks only the files into root, without running package scripts or touching
    // the installed package list.
    const ToolRun unpacked = run(dpkgDeb, {QStringLiteral("-x"), deb, root});
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.output.toStdString();
    for (const char* path :
         {"usr/bin/trelling", "usr/bin/trelling-today", "usr/share/applications/trelling.desktop",
          "usr/share/applications/trelling-today.desktop",
          "usr/share/metainfo/app.trelling.Trelling.metainfo.xml", "usr/share/trelling/Acknowledgments.html",
          "usr/share/icons/hicolor/scalable/apps/trelling.svg",
          "usr/share/icons/hicolor/48x48/apps/trelling.png", "usr/share/man/man1/trelling.1.gz",
          "usr/share/man/man1/trelling-today.1.gz", "usr/share/doc/trelling/copyright",
          "usr/share/doc/trelling/changelog.gz"})
        EXPECT_TRUE(QFileInfo(root + QLatin1Char('/') + QLatin1String(path)).isFile()) << path;

    const QString program = root + QStringLiteral("/usr/bin/trelling");
    const ToolRun version = run(program, {QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    // The unpacked program must run from there and print exactly its name and this build's
    // version.
    EXPECT_EQ(version.output, QStringLiteral("Trelling " TRELLING_PROJECT_VERSION "\n"));
    const ToolRun help = run(program, {QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.output.startsWith(QStringLiteral("Usage: trelling"))) << help.output.toStdString();

    // The manual page is the program's own help: every option it lists is there.
    const ToolRun manual =
        run(QStringLiteral("gzip"),
            {QStringLiteral("-dc"), root + QStringLiteral("/usr/share/man/man1/trelling.1.gz")});
    ASSERT_EQ(manual.exitCode, 0) << manual.output.toStdString();
    // help2man writes each hyphen as \-, so each option is searched for in that form, e.g. --add
    // as \-\-add.
    for (const char* option : {"--add", "--remove", "--status", "--popup-menu", "--version"})
        EXPECT_TRUE(manual.output.contains(
            QLatin1String(option).toString().replace(QLatin1String("-"), QLatin1String("\\-"))))
            << option;
}
