/*
 * Answers the requests a second start of the program sends to the running instance, each against
 * the AppDelegate's repository registry. handle() answers at once; handleLater() takes --add,
 * whose AddJob replies through the responder; follow() keeps a connection fed with the status
 * line. Requests that need the registry go through registry(), which fills the reply with a retry
 * message and exit code 1 while the delegate has none yet. Commands that change the registry ask
 * the delegate to update afterwards.
 */
#include "app/CommandHandler.h"

#include "app/AddJob.h"
#include "app/AppDelegate.h"
#include "app/RepositoriesController.h"
#include "app/StatusLine.h"
#include "platform/Bookmark.h"
#include "platform/Log.h"
#include "platform/StatusItem.h"
#include "platform/instance/InstanceConnection.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>

CommandHandler::CommandHandler(AppDelegate& delegate, StatusItem& statusItem, bool hasDisplay)
    : m_delegate(delegate), m_statusItem(statusItem), m_hasDisplay(hasDisplay) {}

InstanceReply CommandHandler::handle(const InstanceRequest& request) {
    switch (request.command) {
    case InstanceRequest::Command::url:
        return open(request.arguments);
    case InstanceRequest::Command::add:
        // Answered later, by handleLater: its directories are looked at and built on workers.
        return {QStringLiteral("Trelling cannot add directories this way.\n"), 1};
    case InstanceRequest::Command::remove:
        return remove(request.arguments);
    case InstanceRequest::Command::status:
        // A format asks for the one status line; without one the full listing is written, as JSON
        // or as text.
        return request.format.isEmpty() ? status(request.json) : statusLine(request.format);
    case InstanceRequest::Command::popupMenu:
        return popUpMenu();
    }
    return {};
}

InstanceReply CommandHandler::open(const QStringList& urls) {
    InstanceReply reply;
    RepositoriesController* repos = m_delegate.repos();
    for (const QString& url : urls) {
        // The delegate names the repository the way it does for the desktop's URLs; a name it cannot
        // find would otherwise open nothing without a word.
        const QString name = QUrl(url, QUrl::StrictMode).fileName(QUrl::FullyDecoded);
        // An unknown name is reported, yet the URL is still passed to the delegate, so one URL can
        // add both failure lines.
        if (repos && !name.isEmpty() && !repos->repository(name)) {
            reply.output += QStringLiteral("No repository named %1\n").arg(name);
            reply.exitCode = 1;
        }
        if (const Workspace::Launch launch = m_delegate.handleEvent(url); !launch) {
            reply.output += QStringLiteral("Cannot open %1: %2\n").arg(Log::escaped(name), launch.failure);
            reply.exitCode = 1;
        }
    }
    return reply;
}

InstanceReply CommandHandler::popUpMenu() {
    if (!m_hasDisplay) {
        // Without a display the menu would open offscreen, where nobody sees it.
        return {QStringLiteral("Trelling runs without a display: there is no menu to show.\n"), 1};
    }
    m_statusItem.popUpMenu();
    return {};
}

bool CommandHandler::handleLater(const InstanceRequest& request, const InstanceResponder& responder) {
    if (request.command != InstanceRequest::Command::add)
        return false;
    InstanceReply refusal;
    RepositoriesController* repos = registry(refusal);
    // While the registry is not ready the refusal is sent at once; true still tells the caller the
    // request was answered.
    if (!repos) {
        responder.reply(refusal);
        return true;
    }
    auto* job = new AddJob(*repos, *m_delegate.services().worker, request.arguments, request.discover,
                           responder, &m_delegate);
    // The job reports through `responder`; once it is destroyed the delegate updates, after
    // however many additions it made.
    QObject::connect(job, &QObject::destroyed, &m_delegate, [this] { m_delegate.update(); });
    job->start();
    return true;
}

RepositoriesController* CommandHandler::registry(InstanceReply& reply) const {
    RepositoriesController* repos = m_delegate.repos();
    if (!repos) {
        reply.output = QStringLiteral("Trelling is still starting; try again.\n");
        reply.exitCode = 1;
    }
    return repos;
}

InstanceReply CommandHandler::remove(const QStringList& names) {
    InstanceReply reply;
    RepositoriesController* repos = registry(reply);
    if (!repos)
        return reply;
    for (const QString& name : names) {
        const auto repository = repos->repository(name);
        // Each name is looked up on its own: an unknown one sets exit code 1, but the other names
        // are still removed.
        if (!repository) {
            reply.output += QStringLiteral("No repository named %1\n").arg(Log::escaped(name));
            reply.exitCode = 1;
            continue;
        }
        // Deletion and the report use the registry's own name of the repository found, not the
        // argument as typed.
        repos->deleteWithName(repository->name());
        reply.output += QStringLiteral("Removed %1\n").arg(Log::escaped(repository->name()));
    }
    m_delegate.update();
    return reply;
}

InstanceReply CommandHandler::statusLine(const QString& format) const {
    InstanceReply reply;
    const RepositoriesController* repos = registry(reply);
    const auto chosen = StatusLine::format(format);
    // Output comes only when both the registry and a known format exist; an unknown format leaves
    // the reply empty.
    if (repos && chosen)
        reply.output = StatusLine::of(*repos).text(*chosen) + QLatin1Char('\n');
    return reply;
}

bool CommandHandler::follow(const InstanceRequest& request, InstanceConnection& connection) {
    const auto format = StatusLine::format(request.format);
    // An unknown format returns false, leaving the request to the caller.
    if (!format)
        return false;
    // Captures the connection by reference; the connect calls below use the connection as context,
    // so these lambdas are dropped along with it.
    const auto push = [this, format, &connection] {
        if (const RepositoriesController* repos = m_delegate.repos())
            connection.push({StatusLine::of(*repos).text(*format), 0});
    };
    // A check cycle makes several status updates a turn of the event loop; the line is made once per
    // turn, and the connection writes it only when it differs from the last.
    const auto scheduled = std::make_shared<bool>(false);
    // Three statusChanged signals in one turn set the flag once and queue one zero-delay timer,
    // which clears the flag and pushes a single line.
    QObject::connect(&m_delegate, &AppDelegate::statusChanged, &connection, [scheduled, push, &connection] {
        if (*scheduled)
            return;
        *scheduled = true;
        QTimer::singleShot(0, &connection, [scheduled, push] {
            *scheduled = false;
            push();
        });
    });
    push();
    return true;
}

InstanceReply CommandHandler::status(bool json) const {
    InstanceReply reply;
    RepositoriesController* repos = m_delegate.repos();
    QList<RepositoriesController::RepositoryPtr> list;
    // Without a registry the list stays empty, so the reply is empty with exit code 0 rather than
    // the not-ready message.
    if (repos)
        list = repos->repos().values();
    // Sorted by lowercased name in plain UTF-16 order, for both the JSON and the text output.
    std::sort(list.begin(), list.end(),
              [](const auto& a, const auto& b) { return a->name().toLower() < b->name().toLower(); });
    if (json) {
        QJsonArray array;
        for (const auto& repository : list) {
            QJsonObject object;
            object.insert(QStringLiteral("name"), repository->name());
            object.insert(QStringLiteral("path"), repository->url().value_or(QString()));
            // An absent branch is JSON null; lastModified is written in UTC here, while the text
            // form below uses local time.
            object.insert(QStringLiteral("branch"),
                          repository->branch() ? QJsonValue(*repository->branch()) : QJsonValue());
            object.insert(QStringLiteral("status"), toString(repository->status()));
            object.insert(QStringLiteral("age"), toString(repository->age()));
            object.insert(QStringLiteral("lastModified"),
                          repository->lastModified().toUTC().toString(Qt::ISODate));
            array.append(object);
        }
        reply.output = QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
        return reply;
    }
    // Fields are tab-separated, one repository a line: a tab or newline in a name or branch is
    // written escaped so it cannot split a field or a line.
    const auto field = [](const QString& text) {
        return Log::escaped(text, true);
    };
    for (const auto& repository : list) {
        reply.output +=
            QStringLiteral("%1\t%2\t%3\t%4\t%5\n")
                .arg(field(repository->name()), field(repository->branch().value_or(QStringLiteral("-"))),
                     toString(repository->status()), toString(repository->age()),
                     repository->lastModified().toLocalTime().toString(Qt::ISODate));
    }
    return reply;
}
