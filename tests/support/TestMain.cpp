#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

// Every test process gets its own home and XDG directories, so no test ever reads or writes the
// user's real configuration, and git commits made by tests have a fixed identity.
int main(int argc, char** argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/trelling-test-home-XXXXXX"));
    if (!home.isValid())
        return 3;
    const QByteArray root = home.path().toUtf8();
    const auto set = [&](const char* name, const QByteArray& sub) {
        QDir().mkpath(QString::fromUtf8(root + sub));
        qputenv(name, root + sub);
    };
    set("HOME", "");
    set("XDG_CONFIG_HOME", "/config");
    set("XDG_DATA_HOME", "/data");
    set("XDG_CACHE_HOME", "/cache");
    set("XDG_STATE_HOME", "/state");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        set("XDG_RUNTIME_DIR", "/runtime");
        QFile::setPermissions(QString::fromUtf8(root + "/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("GIT_CONFIG_NOSYSTEM", "1");
    qputenv("GIT_AUTHOR_NAME", "Test");
    qputenv("GIT_AUTHOR_EMAIL", "test@example.invalid");
    qputenv("GIT_COMMITTER_NAME", "Test");
    qputenv("GIT_COMMITTER_EMAIL", "test@example.invalid");
    // A test that needs a real display platform asks for it; without an X server it runs offscreen
    // and skips what needs one.
    if (!qEnvironmentVariableIsEmpty("TRELLING_TEST_QPA") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", qgetenv("TRELLING_TEST_QPA"));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
