#include "app/AppDelegate.h"
#include "app/AppPlatform.h"
#include "app/CommandHandler.h"
#include "app/RepositoriesController.h"
#include "app/StatusLine.h"
#include "platform/BoundedGitAccess.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/SystemClock.h"
#include "platform/UserNotification.h"
#include "platform/UserNotificationCenter.h"
#include "platform/Version.h"
#include "platform/desktop/AutostartLoginItem.h"
#include "platform/desktop/DisplayPresence.h"
#include "platform/desktop/GlobalShortcutLoader.h"
#include "platform/desktop/SessionBusWatch.h"
#include "platform/desktop/TrayStatusItem.h"
#include "platform/instance/CommandLine.h"
#include "platform/instance/InstanceChannel.h"
#include "platform/instance/InstanceWatch.h"
#include "shared/Deployment.h"

#include <QApplication>
#include <QDir>
#include <QProcessEnvironment>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

void print(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// One line of progress of long work, apart from the reply.
void printProgress(const QString& text) {
    print(stderr, text + QLatin1Char('\n'));
}

// The reply of the running instance, or why there is none; the status to exit with.
int printDelivery(const InstanceChannel::Delivery& delivery) {
    if (delivery.reply) {
        print(stdout, delivery.reply->output);
        return delivery.reply->exitCode;
    }
    print(stderr, InstanceChannel::describe(delivery));
    return 1;
}

// --status --format --follow: prints the line the instance pushes on each change, once per change;
// while no instance runs, the not-running line, waiting for one to start. Ends only on an error.
int followStatus(const InstanceRequest& request, StatusLine::Format format) {
    // Standard output is the panel's: diagnostics go to standard error.
    Log::setSink([](const QString& line) { print(stderr, line + QLatin1Char('\n')); });
    std::optional<QString> last;
    const auto show = [&last](const QString& text) {
        if (text == last)
            return;
        print(stdout, text + QLatin1Char('\n'));
        // The panel that read us is gone (with SIGPIPE ignored, writing only fails): so is our job.
        if (std::ferror(stdout))
            std::exit(0);
        last = text;
    };
    // Set before looking, so an instance that starts in between is seen.
    InstanceWatch watch;
    for (;;) {
        const InstanceChannel::Delivery delivery =
            InstanceChannel::follow(request, [&show](const InstanceReply& reply) {
                if (reply.exitCode == 0)
                    show(reply.output);
            });
        using Outcome = InstanceChannel::Delivery::Outcome;
        if (delivery.reply && delivery.reply->exitCode != 0) {
            print(stderr, delivery.reply->output);
            return delivery.reply->exitCode;
        }
        if (delivery.outcome == Outcome::refused || delivery.outcome == Outcome::unreachable) {
            print(stderr, InstanceChannel::describe(delivery));
            return 1;
        }
        // Not running, gone, or not answering yet: the panel shows it stopped until one answers.
        show(StatusLine().text(format));
        watch.wait();
    }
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

    // A query asks the running instance and never becomes one.
    const bool query =
        line.action() == CommandLine::Action::status || line.action() == CommandLine::Action::popupMenu;
    if (line.follow() && request)
        return followStatus(*request, *StatusLine::format(line.format()));
    if (query && request)
        return printDelivery(InstanceChannel::deliver(*request));

    // One instance per user: a second start hands its request to the running one and ends, without
    // ever touching the display.
    SystemClock clock;
    std::unique_ptr<InstanceChannel> channel;
    // An instance that ends just as we find it holding the lock leaves the place free: try again.
    for (int attempt = 0;; ++attempt) {
        channel = std::make_unique<InstanceChannel>(clock);
        const InstanceChannel::Role role = channel->claim();
        if (role == InstanceChannel::Role::instance)
            break;
        if (role == InstanceChannel::Role::unavailable) {
            print(stderr, QStringLiteral("trelling: cannot make sure only one Trelling runs: %1\n")
                              .arg(channel->problem()));
            return 1;
        }
        if (!request) {
            print(stdout, QStringLiteral("Trelling is already running.\n"));
            return 0;
        }
        // Long work (a search, hundreds of directories) shows progress on standard error.
        const InstanceChannel::Delivery delivery = InstanceChannel::deliver(
            *request, InstanceChannel::sendTimeout, InstanceChannel::replyTimeout, printProgress);
        if (delivery.outcome != InstanceChannel::Delivery::Outcome::notRunning || attempt == 2)
            return printDelivery(delivery);
    }

    // Without a display Trelling still watches, checks and reminds; its windows and menu live
    // offscreen, and questions whose answer would be kept wait for a start with a display.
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
    AutostartLoginItem loginItem(Deployment::loginHelperIdentifier, AutostartLoginItem::runningProgram());
    RepositoryServices repositoryServices{platform.services(), {}, {}};
    // A store that fails ends the program; the commands waiting on it and the desktop hear why
    // first, each within a second.
    repositoryServices.storeFailed = [&channel, notifications = platform.services().userNotifications](
                                         const QString& message) {
        constexpr std::chrono::milliseconds bound{1000};
        channel->answerBeforeEnding({QStringLiteral("Trelling has to quit: %1\n").arg(message), 1}, bound);
        UserNotification notification;
        notification.setTitle(QStringLiteral("Trelling has to quit"));
        notification.setInformativeText(message);
        notification.setHasActionButton(false);
        notifications->deliverBeforeEnding(notification, bound);
    };
    AppDelegate delegate(statusItem, loginItem, repositoryServices);
    const std::unique_ptr<GlobalShortcut> shortcut = GlobalShortcutLoader::create();
    delegate.setGlobalShortcut(shortcut.get());
    CommandHandler handler(delegate, statusItem, !headless);
    channel->setHandler([&handler](const InstanceRequest& r) { return handler.handle(r); });
    channel->setLaterHandler([&handler](const InstanceRequest& r, const InstanceResponder& responder) {
        return handler.handleLater(r, responder);
    });
    channel->setFollower([&handler](const InstanceRequest& r, InstanceConnection& connection) {
        return handler.follow(r, connection);
    });
    channel->listen();

    // Logging out ends the session bus; the program ends with it (a start without a bus goes on).
    SessionBusWatch sessionBus;
    QObject::connect(&sessionBus, &SessionBusWatch::gone, &app, [] {
        Log::line(QStringLiteral("The session bus is gone: quitting."));
        QApplication::quit();
    });

    delegate.applicationDidFinishLaunching();
    if (headless)
        Log::line(QStringLiteral("No display: running without a tray icon."));
    else
        statusItem.show();

    if (request) {
        // A first start with a request handles it once the stored repositories are in.
        QObject::connect(
            delegate.repos(), &RepositoriesController::repositoriesLoaded, &delegate,
            [&handler, request] {
                // Answered here as it would be to a second start, with progress on standard error.
                const InstanceResponder printing{
                    printProgress, [](const InstanceReply& reply) { print(stdout, reply.output); },
                    [](QObject*, const std::function<void()>&) {
                    }};
                if (!handler.handleLater(*request, printing))
                    print(stdout, handler.handle(*request).output);
            },
            Qt::SingleShotConnection);
    }
    // Quitting never waits on git: calls in progress give up, and a call stuck in the kernel (a
    // dead mount) is left behind with the process rather than joined. Everything is saved already.
    BoundedGitAccess& git = platform.git();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&git] { git.stopWaiting(); });
    const int code = QApplication::exec();
    if (git.stuckCalls() > 0) {
        Log::line(QStringLiteral("Quitting with %1 git calls not answering").arg(git.stuckCalls()));
        channel.reset();
        std::fflush(stdout);
        std::_Exit(code);
    }
    return code;
}
