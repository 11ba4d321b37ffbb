#include "app/AppDelegate.h"
#include "app/AppPlatform.h"
#include "app/CommandHandler.h"
#include "app/RepositoriesController.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/SystemClock.h"
#include "platform/Version.h"
#include "platform/desktop/DisplayPresence.h"
#include "platform/desktop/TrayStatusItem.h"
#include "platform/instance/CommandLine.h"
#include "platform/instance/InstanceChannel.h"

#include <QApplication>
#include <QDir>
#include <QProcessEnvironment>
#include <QTimer>

#include <cstdio>

namespace {

void print(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine line = CommandLine::parse(arguments);
    switch (line.action()) {
    case CommandLine::Action::help:
    case CommandLine::Action::version:
        print(stdout, line.message());
        return 0;
    case CommandLine::Action::error:
        print(stderr, line.message());
        return line.exitCode();
    default:
        break;
    }
    const std::optional<InstanceRequest> request = line.request(QDir::currentPath());

    // One instance per user: a second start hands its request to the running one and ends, without
    // ever touching the display.
    SystemClock clock;
    InstanceChannel channel(clock);
    if (channel.claim() == InstanceChannel::Role::secondary) {
        if (!request) {
            print(stdout, QStringLiteral("Trelling is already running.\n"));
            return 0;
        }
        const auto reply = InstanceChannel::send(*request);
        if (!reply) {
            print(stderr, QStringLiteral("trelling: the running instance did not answer\n"));
            return 1;
        }
        print(stdout, reply->output);
        return reply->exitCode;
    }

    // Without a display Trelling still watches, checks and reminds; its windows and menu live
    // offscreen and its questions are answered with their cancelling choice.
    const bool headless = !DisplayPresence::hasDisplay(QProcessEnvironment::systemEnvironment());
    if (headless && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trelling"));
    QApplication::setApplicationVersion(QLatin1String(Version::number));
    QApplication::setDesktopFileName(QStringLiteral("trelling"));
    // Closing an alert, the only window a tray application has, must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    MainThread::initialize();

    // The services outlive everything that uses them, and go before the application object.
    const AppPlatform platform(clock, !headless);
    TrayStatusItem statusItem;
    AppDelegate delegate(statusItem, RepositoryServices{platform.services(), {}});
    CommandHandler handler(delegate, statusItem);
    channel.setHandler([&handler](const InstanceRequest& r) { return handler.handle(r); });
    channel.listen();

    delegate.applicationDidFinishLaunching();
    if (headless)
        Log::line(QStringLiteral("No display: running without a tray icon."));
    else
        statusItem.show();

    if (request) {
        // A first start with a request handles it once the stored repositories are in.
        QObject::connect(
            delegate.repos(), &RepositoriesController::repositoriesLoaded, &delegate,
            [&handler, request] { print(stdout, handler.handle(*request).output); },
            Qt::SingleShotConnection);
    }
    return QApplication::exec();
}
