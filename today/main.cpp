#include "platform/MainThread.h"
#include "platform/Version.h"
#include "today/TodayPlatform.h"
#include "today/TodayWindow.h"

#include <QApplication>

// The list of repositories that need attention, in a window of its own: an ordinary top-level window,
// so the window manager gives it a frame to move and close it by, and a place in the task switcher.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trelling"));
    QApplication::setApplicationVersion(QLatin1String(Version::number));
    QApplication::setDesktopFileName(QStringLiteral("trelling-today"));
    MainThread::initialize();

    const TodayPlatform platform;
    TodayWindow window(platform.services());
    window.start();
    window.resize(window.sizeHint());
    window.show();
    return QApplication::exec();
}
