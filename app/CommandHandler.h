#pragma once

#include "platform/instance/InstanceReply.h"
#include "platform/instance/InstanceRequest.h"

#include <QPointer>

#include <functional>
#include <memory>

class InstanceConnection;
class AppDelegate;
class RepositoriesController;
class StatusItem;

// What the running instance does for a second start of the program: a trelling: URL, --add,
// --remove, --status and --popup-menu. Main thread only.
class CommandHandler {
public:
    CommandHandler(AppDelegate& delegate, StatusItem& statusItem);

    using Respond = std::function<void(const InstanceReply&)>;

    // Answers through `respond`: at once, or for --add once its directories are in (each is looked at
    // and built on a worker, so the main thread goes on meanwhile).
    void handle(const InstanceRequest& request, Respond respond);
    // --status --format --follow: pushes the status line to `connection` now and on every change
    // of it, for as long as the connection lasts.
    bool follow(const InstanceRequest& request, InstanceConnection& connection);

private:
    // The registry, or nothing with the reply saying it is not ready yet.
    RepositoriesController* registry(InstanceReply& reply) const;
    InstanceReply open(const QStringList& urls);
    struct Adding;
    void add(const QStringList& directories, Respond respond);
    // Registers the next directory of `adding`, then the one after it, then answers.
    void addNext(const std::shared_ptr<Adding>& adding);
    InstanceReply remove(const QStringList& names);
    InstanceReply status(bool json) const;
    InstanceReply statusLine(const QString& format) const;

    AppDelegate& m_delegate;
    StatusItem& m_statusItem;
};
