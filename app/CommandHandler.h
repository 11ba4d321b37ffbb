#pragma once

#include "platform/instance/InstanceReply.h"
#include "platform/instance/InstanceRequest.h"
#include "platform/instance/InstanceResponder.h"

class InstanceConnection;
class AppDelegate;
class RepositoriesController;
class StatusItem;

// What the running instance does for a second start of the program: a trelling: URL, --add,
// --remove, --status and --popup-menu. Main thread only.
class CommandHandler {
public:
    // `hasDisplay`: whether the program runs with a display, where a menu can be shown.
    CommandHandler(AppDelegate& delegate, StatusItem& statusItem, bool hasDisplay);

    InstanceReply handle(const InstanceRequest& request);
    // Takes what is answered later, with progress lines: --add, which may search folders or register
    // hundreds of directories. False leaves the request to handle().
    bool handleLater(const InstanceRequest& request, const InstanceResponder& responder);
    // --status --format --follow: pushes the status line to `connection` now and on every change
    // of it, for as long as the connection lasts.
    bool follow(const InstanceRequest& request, InstanceConnection& connection);

private:
    // The registry, or nothing with the reply saying it is not ready yet.
    RepositoriesController* registry(InstanceReply& reply) const;
    InstanceReply open(const QStringList& urls);
    InstanceReply remove(const QStringList& names);
    InstanceReply status(bool json) const;
    InstanceReply popUpMenu();
    InstanceReply statusLine(const QString& format) const;

    AppDelegate& m_delegate;
    StatusItem& m_statusItem;
    bool m_hasDisplay;
};
