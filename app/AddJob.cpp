/*
 * Runs one add request from a client in the running instance. With discovery on, the given folders
 * are searched one after another on the worker, and what they hold is queued; otherwise the
 * directories are queued as given. The queue is then registered one directory at a time, each
 * started on a fresh turn of the event loop once the previous one has answered, with a result line
 * per directory gathered into one reply. Any failure sets the reply's exit code to 1, and it stays
 * so. The job deletes itself after replying or when its client closes, and its destructor raises
 * the shared cancel flag so a running search can stop.
 */
#include "app/AddJob.h"

#include "app/RepositoriesController.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/WorkRunner.h"
#include "platform/files/RepositoryDiscovery.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

using namespace Qt::StringLiterals;

AddJob::AddJob(RepositoriesController& repos, WorkRunner& worker, QStringList directories, bool discover,
               InstanceResponder responder, QObject* parent)
    : QObject(parent), m_repos(repos), m_worker(worker), m_responder(std::move(responder)) {
    (discover ? m_toSearch : m_toAdd) = std::move(directories);
    // The client gone (Ctrl-C), nobody waits for the rest.
    m_responder.whenClosed(this, [this] {
        // finish sets m_answered before replying, so only a close that comes before the reply is
        // logged as an interruption.
        if (!m_answered)
            Log::line(u"Stopped adding: the command was interrupted"_s);
        deleteLater();
    });
}

AddJob::~AddJob() {
    // The flag is shared with the search on the worker, so setting it here lets a search still
    // running stop after this job is gone.
    m_cancel->store(true);
}

void AddJob::start() {
    if (!m_toSearch.isEmpty())
        searchNext();
    else
        addNext();
}

void AddJob::searchNext() {
    if (m_toSearch.isEmpty()) {
        addNext();
        return;
    }
    // Cleaned so the messages and the search see one form of the path: "a//b/" becomes "a/b".
    const QString folder = QDir::cleanPath(m_toSearch.takeFirst());
    if (!QFileInfo(folder).isDir()) {
        m_reply.output += u"Not a directory: %1\n"_s.arg(Log::escaped(folder));
        m_reply.exitCode = 1;
        // A missing folder fails only its own line; the remaining folders are still searched.
        searchNext();
        return;
    }
    // The progress callback runs on the worker: its lines reach the client through the main thread,
    // and only while this job is there to send them.
    const QPointer<AddJob> self(this);
    auto found = std::make_shared<RepositoryDiscovery::Result>();
    m_worker.run(
        this,
        [found, folder, self, cancel = m_cancel] {
            *found = RepositoryDiscovery::find(folder, *cancel, [&](const RepositoryDiscovery::Progress& p) {
                // The progress value is copied into the posted call, since the callback's argument
                // does not live past the callback.
                MainThread::post([self, folder, p] {
                    if (self)
                        self->m_responder.progress(u"Searching %1: %2 folders, %3 repositories found"_s.arg(
                            Log::escaped(folder), QString::number(p.directories), QString::number(p.found)));
                });
            });
        },
        [this, found, folder] {
            if (found->repositories.isEmpty()) {
                m_reply.output += u"No repositories found below %1\n"_s.arg(Log::escaped(folder));
                m_reply.exitCode = 1;
            }
            if (!found->unreadable.isEmpty())
                m_reply.output += u"Could not look into %1 folders below %2, such as %3\n"_s.arg(
                    QString::number(found->unreadable.size()), Log::escaped(folder),
                    Log::escaped(found->unreadable.front()));
            // Found repositories join the queue in the order the folders were given; adding starts
            // only once every folder has been searched.
            m_toAdd += found->repositories;
            searchNext();
        });
}

QString AddJob::describe(const QString& path, const RepositoriesController::Registration& registration,
                         int& exitCode) {
    using Outcome = RepositoriesController::Registration::Outcome;
    switch (registration.outcome) {
    case Outcome::added:
        return u"Watching %1 (%2)\n"_s.arg(Log::escaped(registration.name), Log::escaped(path));
    case Outcome::already:
        return u"Already watching %1\n"_s.arg(Log::escaped(registration.name));
    case Outcome::notADirectory:
        // Failures only ever raise the exit code to 1; an added or already-watched directory
        // leaves it as it was.
        exitCode = 1;
        return u"Not a directory: %1\n"_s.arg(Log::escaped(path));
    case Outcome::notAnswering:
        exitCode = 1;
        return u"Cannot watch %1: it is not answering\n"_s.arg(Log::escaped(path));
    }
    return {};
}

void AddJob::addNext() {
    if (m_added == m_toAdd.size()) {
        finish();
        return;
    }
    const QString path = QDir::cleanPath(m_toAdd.at(m_added));
    const auto next = [this] {
        ++m_added;
        // With 120 directories, progress lines come after the 50th and the 100th; with 50 or
        // fewer, none come.
        if (m_toAdd.size() > progressEvery && m_added % progressEvery == 0)
            m_responder.progress(
                u"Added %1 of %2"_s.arg(QString::number(m_added), QString::number(m_toAdd.size())));
        // Deferred to the next turn of the event loop, so other events are served between
        // directories and the chain of calls never deepens the stack.
        QTimer::singleShot(0, this, &AddJob::addNext);
    };
    // The root directory has no name to keep it under.
    if (QFileInfo(path).fileName().isEmpty()) {
        m_reply.exitCode = 1;
        m_reply.output += u"Cannot watch %1: it has no name\n"_s.arg(Log::escaped(path));
        next();
        return;
    }
    // Looked at and built on a worker; one at a time, since the names depend on the ones before.
    const QPointer<AddJob> self(this);
    m_repos.addDirectory(path, [self, path, next](const RepositoriesController::Registration& registration) {
        if (!self)
            return;
        // The line names the cleaned path, not the one the client gave.
        self->m_reply.output += describe(path, registration, self->m_reply.exitCode);
        next();
    });
}

void AddJob::finish() {
    m_answered = true;
    m_responder.reply(m_reply);
    deleteLater();
}
