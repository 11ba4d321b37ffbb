#pragma once

#include "app/RepositoriesController.h"
#include "platform/instance/InstanceReply.h"
#include "platform/instance/InstanceResponder.h"

#include <QObject>
#include <QStringList>

#include <atomic>
#include <memory>

class WorkRunner;

// `trelling --add [--discover] DIR...` in the running instance. With --discover it first finds the
// working trees below each directory, on a worker; then it registers what it has one directory per
// turn of the event loop, so the menu and the socket stay live through hundreds. One line a
// directory in the reply; progress lines while it works. Deletes itself once it has answered or its
// client has gone (what was registered by then stays).
class AddJob : public QObject {
    Q_OBJECT
public:
    // A line of progress once this many directories have been registered, when there are more.
    static constexpr int progressEvery = 50;

    AddJob(RepositoriesController& repos, WorkRunner& worker, QStringList directories, bool discover,
           InstanceResponder responder, QObject* parent = nullptr);
    ~AddJob() override;

    void start();

    // What registering one directory came to, as the reply says it.
    static QString describe(const QString& path, const RepositoriesController::Registration& registration,
                            int& exitCode);

private:
    void searchNext();
    void addNext();
    void finish();

    RepositoriesController& m_repos;
    WorkRunner& m_worker;
    QStringList m_toSearch;
    QStringList m_toAdd;
    int m_added = 0;
    bool m_answered = false;
    InstanceResponder m_responder;
    InstanceReply m_reply;
    // Read by the search on the worker, which may outlive this job.
    std::shared_ptr<std::atomic<bool>> m_cancel = std::make_shared<std::atomic<bool>>(false);
};
